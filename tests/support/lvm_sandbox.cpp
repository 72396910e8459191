// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_sandbox.h"

#include <glib.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

const std::string SANDBOX_TOOL = source_path("support/lvm-sandbox");

// Throws where a gtest assertion would merely return, so a test does not go on with a half-made
// sandbox. `argv` is used for the message alone.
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

// The first reason that applies, or "" where the sandbox can be made.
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

LvmSandbox::LvmSandbox(Locks locks) : dir_(root_.path("sandbox"))
{
    std::vector<std::string> make{SANDBOX_TOOL, "make"};
    if (locks == Locks::Host)
        make.push_back("--host-locks");
    make.push_back(dir_);
    ProgramRun run = run_program(make);
    check(run, make);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::size_t equals = line.find('=');
        // Split at the first "=", so a value may hold more of them: "A=b=c" sets A to "b=c".
        environment_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // at() throws if the script did not print LVM_SYSTEM_DIR.
    system_dir_ = *environment_.at("LVM_SYSTEM_DIR");
    locking_dir_ = read_file(dir_ + "/locking-dir");
    locking_dir_.pop_back();  // its newline
}

LvmSandbox::~LvmSandbox()
{
    // The result is not checked: check() throws, and an exception leaving a destructor ends the
    // program.
    run_program({SANDBOX_TOOL, "remove", dir_});
}

std::string LvmSandbox::add_device(const std::string &size)
{
    std::vector<std::string> add{SANDBOX_TOOL, "add-device", dir_, size};
    ProgramRun run = run_program(add);
    check(run, add);
    // The script's first line of output is the device's path.
    std::string device = run.out.substr(0, run.out.find('\n'));
    devices_.push_back(device);
    return device;
}

std::string LvmSandbox::unique_vg_name(const std::string &base)
{
    static std::atomic<int> counter{0};
    // The process id keeps apart test programs running at once, the counter the groups of one
    // program: in process 4321 the first call with "faults" gives "kt4321_0_faults".
    return "kt" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + base;
}

ProgramRun LvmSandbox::try_lvm(const std::vector<std::string> &args)
{
    // A failed command is returned for the caller to judge; lvm() is the same run with failure
    // thrown.
    std::vector<std::string> argv{KESTRO_LVM_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options = tool_options();
    return run_program(argv, options);
}

void LvmSandbox::lvm(const std::vector<std::string> &args)
{
    check(try_lvm(args), args);
}

std::vector<std::string> LvmSandbox::lvms_order_around(const std::function<void()> &runs)
{
    auto unsorted_names = [this] {
        // The empty sort key leaves the groups in LVM's own order, and the empty prefix takes away
        // the indentation of its lines.
        ProgramRun vgs = try_lvm({"vgs", "--noheadings", "-o", "vg_name", "-O", "", "--config", "log{prefix=\"\"}"});
        EXPECT_TRUE(vgs.exited(0)) << vgs.err;
        std::vector<std::string> names;
        std::istringstream lines(vgs.out);
        for (std::string name; lines >> name;)
            names.push_back(name);
        return names;
    };
    const int tries = 3;
    std::vector<std::string> before, after;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // The order is listed on both sides of runs(): if both lists agree, what runs() saw can be
        // compared with them. Groups made or removed meanwhile by others cause another try, so
        // runs() may be called up to three times and must bear repeating.
        before = unsorted_names();
        runs();
        after = unsorted_names();
        if (before == after)
            return before;
    }
    ADD_FAILURE() << "LVM's order of the groups changed during each of " << tries << " tries";
    return after;
}

RunOptions LvmSandbox::tool_options() const
{
    return with_env(environment_);
}

void LvmSandbox::load_scenario(const std::string &name, const std::string &vg,
                               const std::vector<std::string> &devices)
{
    std::vector<std::string> argv{source_path("support/lvm-load-metadata"), "--lvm",
                                  KESTRO_LVM_PROGRAM, source_path("scenarios/" + name + ".vg"), vg};
    argv.insert(argv.end(), devices.begin(), devices.end());
    // Run in the sandbox's environment, so that the LVM started by the script works on the
    // sandbox's devices.
    check(run_program(argv, tool_options()), argv);
}

void LvmSandbox::let_other_users_read_config()
{
    // 0755 lets other users enter and list both directories, while writing stays with the owner.
    for (const std::string &dir : {root_.path("."), system_dir_})
        if (chmod(dir.c_str(), 0755) != 0)
            throw std::runtime_error("cannot open " + dir + " to other users");
}

void LvmSandbox::wipe_device(const std::string &device)
{
    // LVM keeps its label, and by default its metadata, in the first MiB. With conv=fsync, dd ends
    // after the zeros have been written out, not while they are still cached.
    std::vector<std::string> dd{"dd", "if=/dev/zero", "of=" + device, "bs=1M", "count=1",
                                "conv=fsync", "status=none"};
    check(run_program(dd), dd);
}

void LvmSandbox::damage_metadata(const std::string &device, const std::vector<std::string> &how)
{
    std::vector<std::string> argv{source_path("support/lvm-damage-metadata"), device};
    argv.insert(argv.end(), how.begin(), how.end());
    check(run_program(argv), argv);
}

void LvmSandbox::prefer_names(const std::string &regex)
{
    const std::vector<std::string> argv{SANDBOX_TOOL, "prefer-names", dir_, regex};
    check(run_program(argv), argv);
}

void LvmSandbox::use_device(const std::string &path)
{
    const std::vector<std::string> argv{SANDBOX_TOOL, "use-device", dir_, path};
    check(run_program(argv), argv);
}

void LvmSandbox::detach_device(const std::string &device)
{
    const std::vector<std::string> argv{SANDBOX_TOOL, "detach-device", dir_, device};
    check(run_program(argv), argv);
    // Reached after a successful detach; if the script fails, check() throws and the list keeps
    // the device.
    std::erase(devices_, device);
}

bool LvmSandbox::required()
{
    const char *ci = getenv("CI");
    // KESTRO_SKIP_ROOT_TESTS wins over CI=true here, as it comes first in unavailable_reason().
    return ci && std::string(ci) == "true" && !getenv("KESTRO_SKIP_ROOT_TESTS");
}

pid_t child_of(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    // Stays 0 where the process has no child or is gone; of several children the first is taken.
    pid_t child = 0;
    children >> child;
    return child;
}

GroupLockHolder::GroupLockHolder(const LvmSandbox &sandbox, const std::string &vg)
{
    int held_pipe[2];
    // Close-on-exec shuts both pipe ends in the script; the copy that dup2() puts on its standard
    // output does not inherit the flag and stays open.
    if (pipe2(held_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    flock_pid_ = fork();
    if (flock_pid_ < 0)
        throw std::runtime_error("cannot fork");
    if (flock_pid_ == 0) {
        dup2(held_pipe[1], STDOUT_FILENO);
        execl(SANDBOX_TOOL.c_str(), SANDBOX_TOOL.c_str(), "hold-lock", sandbox.dir().c_str(), vg.c_str(),
              static_cast<char *>(nullptr));
        // Reached if execl() fails. _exit() leaves out the exit handlers and buffered output
        // copied from the test program; the parent then reads end of file and throws below.
        _exit(127);
    }
    // While the parent held this end open, read() would never report end of file, and a script
    // that fails silently would hang the test.
    close(held_pipe[1]);
    // "held FILE" once it has the lock, and nothing if it fails.
    std::string said;
    char piece[256];
    for (ssize_t got; said.find('\n') == std::string::npos && (got = read(held_pipe[0], piece, sizeof piece)) > 0;)
        said.append(piece, static_cast<std::size_t>(got));
    close(held_pipe[0]);
    // rfind() at 0 is a test for the prefix. It also guards back(): an empty answer fails the
    // first test, so back() is not called on it.
    if (said.rfind("held /", 0) != 0 || said.back() != '\n') {
        waitpid(flock_pid_, nullptr, 0);
        throw std::runtime_error("lvm-sandbox hold-lock failed on " + vg);
    }
    // Drops the 5 bytes of "held " and the newline: "held /a/b\n" has 10 bytes, and substr(5, 4)
    // is "/a/b".
    path_ = said.substr(5, said.size() - 6);
}

GroupLockHolder::~GroupLockHolder()
{
    release();
}

void GroupLockHolder::release()
{
    // 0 means released already, so the destructor may follow an explicit release().
    if (flock_pid_ == 0)
        return;
    // The name goes while the lock is still held, so no other process can have gained the lock
    // under it by then.
    unlink(path_.c_str());
    // A flock lasts until the last process sharing the open file lets go, so a child that
    // inherited it must die too. It is looked up before its parent is killed, after which /proc no
    // longer links the two.
    if (pid_t sleeper = child_of(flock_pid_))
        kill(sleeper, SIGKILL);
    kill(flock_pid_, SIGKILL);
    waitpid(flock_pid_, nullptr, 0);
    flock_pid_ = 0;
}

std::vector<pid_t> GroupLockHolder::waiters() const
{
    std::vector<pid_t> pids;
    struct stat file {};
    if (flock_pid_ == 0 || stat(path_.c_str(), &file) != 0)
        return pids;
    // A blocked request: "N: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF".
    char id[64];
    // The kernel's own notation, device numbers in hex and inode in decimal: inode 42 on device
    // 8:1 is "08:01:42".
    snprintf(id, sizeof id, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
             static_cast<unsigned long>(file.st_ino));
    std::istringstream locks(read_file("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, mode, where;
        pid_t pid = 0;
        // A held lock's line has no arrow: its second word is "FLOCK", so the holder itself is not
        // counted among the waiters.
        if (words >> number >> arrow >> kind >> advisory >> mode >> pid >> where && arrow == "->" &&
            kind == "FLOCK" && where == id)
            pids.push_back(pid);
    }
    return pids;
}

void LvmTest::SetUp()
{
    KESTRO_NEED_LVM_SANDBOX();
    // `locks` is read here, so a fixture that wants another value must set it before SetUp() runs.
    sandbox = std::make_unique<LvmSandbox>(locks);
}

}  // namespace test_support
