// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_sandbox.h"

#include <glib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

const RunOptions QUIET_LVM = with_env({{"LVM_SUPPRESS_FD_WARNINGS", "1"}});

void check(const ProgramRun &run, const std::vector<std::string> &argv)
{
    if (run.exited(0))
        return;
    std::string command;
    for (const std::string &a : argv)
        command += a + " ";
    throw std::runtime_error("failed (" + std::to_string(run.exit_status) + "): " + command +
                             "\n" + run.err);
}

}  // namespace

std::string LvmSandbox::unavailable_reason()
{
    // A package build says so: it must not touch the machine's devices, even
    // as root and where CI=true.
    if (getenv("KESTRO_SKIP_ROOT_TESTS"))
        return "KESTRO_SKIP_ROOT_TESTS is set";
    if (geteuid() != 0)
        return "LVM tests need root";
    if (access("/dev/loop-control", R_OK | W_OK) != 0)
        return "LVM tests need loop devices (/dev/loop-control)";
    if (access(KESTRO_LVM_PROGRAM, X_OK) != 0)
        return std::string("LVM tests need ") + KESTRO_LVM_PROGRAM;
    return "";
}

LvmSandbox::LvmSandbox(Locks locks) : locks_(locks)
{
    system_dir_ = root_.path("etc");
    g_mkdir_with_parents(root_.path("lock").c_str(), 0700);
    g_mkdir_with_parents(system_dir_.c_str(), 0700);
    write_config();
}

LvmSandbox::~LvmSandbox()
{
    for (const std::string &device : devices_)
        run_program({"losetup", "-d", device});
}

std::string LvmSandbox::add_device(const std::string &size)
{
    std::string file = root_.path("disk" + std::to_string(devices_.size()));
    std::vector<std::string> truncate{"truncate", "-s", size, file};
    check(run_program(truncate), truncate);
    std::vector<std::string> attach{"losetup", "--find", "--show", file};
    ProgramRun run = run_program(attach);
    check(run, attach);
    std::string device = run.out.substr(0, run.out.find('\n'));
    devices_.push_back(device);
    write_config();
    return device;
}

std::string LvmSandbox::unique_vg_name(const std::string &base)
{
    static std::atomic<int> counter{0};
    return "kt" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + base;
}

void LvmSandbox::write_config()
{
    std::vector<std::string> argv{source_path("support/lvm-sandbox-config")};
    if (locks_ == Locks::Private)
        argv.insert(argv.end(), {"--lock-dir", locking_dir()});
    argv.insert(argv.end(), devices_.begin(), devices_.end());
    ProgramRun run = run_program(argv);
    check(run, argv);
    std::ofstream(system_dir_ + "/lvm.conf") << run.out;
}

std::string LvmSandbox::locking_dir() const
{
    return locks_ == Locks::Private ? root_.path("lock") : "/run/lock/lvm";
}

ProgramRun LvmSandbox::try_lvm(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{KESTRO_LVM_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options = tool_options();
    return run_program(argv, options);
}

void LvmSandbox::lvm(const std::vector<std::string> &args)
{
    check(try_lvm(args), args);
}

RunOptions LvmSandbox::tool_options() const
{
    RunOptions options = QUIET_LVM;
    options.env["LVM_SYSTEM_DIR"] = system_dir_;
    return options;
}

void LvmSandbox::load_scenario(const std::string &name, const std::string &vg,
                               const std::vector<std::string> &devices)
{
    std::vector<std::string> argv{source_path("support/lvm-load-metadata"), "--lvm",
                                  KESTRO_LVM_PROGRAM, source_path("scenarios/" + name + ".vg"), vg};
    argv.insert(argv.end(), devices.begin(), devices.end());
    check(run_program(argv, tool_options()), argv);
}

void LvmSandbox::let_other_users_read_config()
{
    for (const std::string &dir : {root_.path("."), system_dir_})
        if (chmod(dir.c_str(), 0755) != 0)
            throw std::runtime_error("cannot open " + dir + " to other users");
}

void LvmSandbox::wipe_device(const std::string &device)
{
    std::vector<std::string> dd{"dd", "if=/dev/zero", "of=" + device, "bs=1M", "count=1",
                                "conv=fsync", "status=none"};
    check(run_program(dd), dd);
}

bool LvmSandbox::required()
{
    const char *ci = getenv("CI");
    return ci && std::string(ci) == "true" && !getenv("KESTRO_SKIP_ROOT_TESTS");
}

pid_t child_of(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

GroupLockHolder::GroupLockHolder(const LvmSandbox &sandbox, const std::string &vg, int seconds)
{
    const std::string lock = sandbox.locking_dir() + "/V_" + vg;
    const std::string duration = std::to_string(seconds);
    flock_pid_ = fork();
    if (flock_pid_ < 0)
        throw std::runtime_error("cannot fork");
    if (flock_pid_ == 0) {
        execlp("flock", "flock", "-x", lock.c_str(), "sleep", duration.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // flock has the lock once it has started sleep.
    while (!held()) {
        if (waitpid(flock_pid_, nullptr, WNOHANG) != 0)
            throw std::runtime_error("flock failed on " + lock);
        g_usleep(5000);
    }
}

GroupLockHolder::~GroupLockHolder()
{
    if (pid_t sleeper = child_of(flock_pid_))
        kill(sleeper, SIGKILL);
    kill(flock_pid_, SIGKILL);
    waitpid(flock_pid_, nullptr, 0);
}

bool GroupLockHolder::held() const
{
    return child_of(flock_pid_) != 0;
}

void LvmTest::SetUp()
{
    KESTRO_NEED_LVM_SANDBOX();
    sandbox = std::make_unique<LvmSandbox>(locks);
}

}  // namespace test_support
