// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's life as a caller sees it, one row each: callers whose limits or
// signal settings get in the way of running LVM, and callers that end the
// tool while its LVM run waits on a group's lock.  A failure is never an
// answer, and no LVM run outlives the tool.
#include "lvm_sandbox.h"
#include "wait.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

// What the caller has done to the process the tool starts in, before exec.
enum class Caller {
    Plain,
    IgnoresSigchld,   // as daemons do to have their children reaped
    FewDescriptors,   // ulimit -n 4
    SmallFileLimit,   // ulimit -f: no file may grow past 32 bytes
    RefusesMemfd,     // a seccomp filter that refuses memfd_create
    SmallStack,       // ulimit -s 512: arguments and environment may take
                      // no more than the kernel's floor, 128 KiB
    SmallAddressSpace,  // ulimit -v 200000: too little to answer a report
                        // whose device path alone takes 64 MiB
    IgnoresSigterm,   // children inherit SIGTERM ignored
};

void refuse_memfd()
{
#ifdef __x86_64__
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(99);
#else
    _exit(98);  // the row skips on other machines before it gets here
#endif
}

void set_up_caller(Caller caller)
{
    rlimit limit{};
    switch (caller) {
    case Caller::Plain:
        break;
    case Caller::IgnoresSigchld:
        signal(SIGCHLD, SIG_IGN);
        break;
    case Caller::FewDescriptors:
        limit = {4, 4};
        setrlimit(RLIMIT_NOFILE, &limit);
        break;
    case Caller::SmallFileLimit:
        limit = {32, 32};
        setrlimit(RLIMIT_FSIZE, &limit);
        break;
    case Caller::RefusesMemfd:
        refuse_memfd();
        break;
    case Caller::SmallStack:
        limit = {512 << 10, 512 << 10};
        setrlimit(RLIMIT_STACK, &limit);
        break;
    case Caller::SmallAddressSpace:
        limit = {200000 << 10, 200000 << 10};
        setrlimit(RLIMIT_AS, &limit);
        break;
    case Caller::IgnoresSigterm:
        signal(SIGTERM, SIG_IGN);
        break;
    }
}

RunOptions as_caller(const EnvChanges &env, Caller caller, Reader reader = Reader::Whole)
{
    RunOptions options = with_env(env);
    options.caller_setup = [caller] { set_up_caller(caller); };
    options.reader = reader;
    return options;
}

// ---------------------------------------------------------------------------
// Callers in the way: each run ends with its status and, where the failure is
// the tool's own, the tool's one line on standard error.

enum class Lvm { Fake, Real };

struct Limit {
    const char *what;
    Lvm lvm;
    std::vector<std::string> args;  // "@VG@": the sandbox's group
    Caller caller;
    bool breaks_lvm_conf = false;  // the sandbox's lvm.conf gets a syntax error
    int status;
    // Expected standard output: the plain run's, when true; else nothing.
    bool answers;
    // The tool's own lines on standard error: this one; "" for none, where
    // LVM's words (which must then say something) are all; nullopt where it
    // is not checked.
    std::optional<std::string> err = std::nullopt;
};

using test_support::PrintTo;

const std::string TWO_GROUPS = R"({"report":[{"vg":[{"vg_name":"zeta"},{"vg_name":"alpha"}]}]})";

const Limit LIMITS[] = {
    {.what = "list_sigchld_ignored", .lvm = Lvm::Fake, .args = {"list"}, .caller = Caller::IgnoresSigchld,
     .status = 0, .answers = true, .err = std::string()},
    {.what = "show_sigchld_ignored", .lvm = Lvm::Fake, .args = {"show", "vg0"},
     .caller = Caller::IgnoresSigchld, .status = 0, .answers = true, .err = std::string()},
    {.what = "list_sigchld_ignored_real_lvm", .lvm = Lvm::Real, .args = {"list"},
     .caller = Caller::IgnoresSigchld, .status = 0, .answers = true},
    {.what = "list_memfd_refused", .lvm = Lvm::Fake, .args = {"list"}, .caller = Caller::RefusesMemfd,
     .status = 2, .answers = false, .err = failure_line(Failure::CannotKeepReport, "Operation not permitted")},
    {.what = "show_memfd_refused", .lvm = Lvm::Fake, .args = {"show", "vg0"}, .caller = Caller::RefusesMemfd,
     .status = 2, .answers = false, .err = failure_line(Failure::CannotKeepReport, "Operation not permitted")},
    {.what = "list_four_descriptors", .lvm = Lvm::Fake, .args = {"list"}, .caller = Caller::FewDescriptors,
     .status = 2, .answers = false},
    {.what = "show_four_descriptors", .lvm = Lvm::Fake, .args = {"show", "vg0"},
     .caller = Caller::FewDescriptors, .status = 2, .answers = false},
    {.what = "list_file_size_limit", .lvm = Lvm::Real, .args = {"list"}, .caller = Caller::SmallFileLimit,
     .status = 2, .answers = false, .err = failure_line(Failure::LvmKilled, "SIGXFSZ")},
    {.what = "show_file_size_limit", .lvm = Lvm::Real, .args = {"show", "@VG@"},
     .caller = Caller::SmallFileLimit, .status = 2, .answers = false,
     .err = failure_line(Failure::LvmKilled, "SIGXFSZ")},
    // The heap runs out: one line says so, and there is no core.
    {.what = "show_address_space_limit", .lvm = Lvm::Fake, .args = {"show", "vg0"},
     .caller = Caller::SmallAddressSpace, .status = 2, .answers = false, .err = "kestro-lvm: out of memory\n"},
    {.what = "list_lvm_conf_syntax_error", .lvm = Lvm::Real, .args = {"list"}, .caller = Caller::Plain,
     .breaks_lvm_conf = true, .status = 2, .answers = false, .err = ""},
    {.what = "show_lvm_conf_syntax_error", .lvm = Lvm::Real, .args = {"show", "@VG@"}, .caller = Caller::Plain,
     .breaks_lvm_conf = true, .status = 2, .answers = false, .err = ""},
};

class CallerLimits : public ::testing::TestWithParam<Limit> {
protected:
    void SetUp() override
    {
        if (GetParam().caller == Caller::RefusesMemfd) {
#ifndef __x86_64__
            GTEST_SKIP() << "the seccomp filter is written for x86-64";
#endif
        }
        if (GetParam().caller == Caller::SmallAddressSpace && SANITIZED_BUILD)
            GTEST_SKIP() << "AddressSanitizer cannot start in a small address space";
        if (GetParam().lvm == Lvm::Real) {
            KESTRO_NEED_LVM_SANDBOX();
            sandbox_ = std::make_unique<LvmSandbox>();
            vg_ = sandbox_->unique_vg_name("limits");
            sandbox_->lvm({"vgcreate", vg_, sandbox_->add_device()});
            sandbox_->lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lv0", vg_});
        }
    }

    ProgramRun run(Caller caller)
    {
        std::vector<std::string> args;
        for (const std::string &arg : GetParam().args)
            args.push_back(arg == "@VG@" ? vg_ : arg);
        EnvChanges env;
        std::string tool = KESTRO_TOOL;
        if (sandbox_) {
            env = sandbox_->tool_options().env;
        } else {
            tool = KESTRO_FAKE_LVM_TOOL;
            env["FAKE_LVM_OUTPUT"] = args[0] == "list" ? dir_.write("vgs.json", TWO_GROUPS)
                                     : GetParam().caller == Caller::SmallAddressSpace
                                         ? huge_device_path_report()
                                         : source_path("captures/show-vg0.json");
        }
        return run_program(tool_command(tool, args), as_caller(env, caller));
    }

    // show-vg0.json with a PV whose path is 64 MiB long.
    std::string huge_device_path_report()
    {
        std::string report = read_file(source_path("captures/show-vg0.json"));
        const std::string path = "\"/dev/sdb\"";
        report.replace(report.find(path), path.size(), "\"/dev/" + std::string(64 << 20, 'x') + "\"");
        return dir_.write("huge.json", report);
    }

    TempDir dir_;
    std::unique_ptr<LvmSandbox> sandbox_;
    std::string vg_;
};

TEST_P(CallerLimits, FailureIsNeverAnAnswer)
{
    const Limit &row = GetParam();
    ProgramRun plain = run(Caller::Plain);
    ASSERT_TRUE(plain.exited(0)) << plain.err;
    ASSERT_FALSE(plain.out.empty());
    if (row.breaks_lvm_conf)
        std::ofstream(sandbox_->system_dir() + "/lvm.conf", std::ios::app) << "global {\n";

    ProgramRun result = run(row.caller);
    EXPECT_TRUE(result.exited(row.status)) << result.exit_status << " " << result.signal << ": " << result.err;
    EXPECT_EQ(result.out, row.answers ? plain.out : "");
    if (!row.err)
        return;
    EXPECT_EQ(tool_lines(result.err), *row.err) << result.err;
    if (row.status != 0) {
        EXPECT_NE(result.err, "") << "nothing says why";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CallerLimits, ::testing::ValuesIn(LIMITS),
                         [](const auto &info) { return std::string(info.param.what); });

// Whether standard error starts with the tool's line for `failure`, whatever
// its detail (the system's own words).
bool starts_with_failure(const std::string &err, Failure failure)
{
    const std::string line = failure_line(failure, "-");
    return err.rfind(line.substr(0, line.size() - 2), 0) == 0;
}

// Descriptors run out before LVM can be started: the tool says so in its
// own words, whichever call ran out.
TEST(CallerLimitsMessage, FourDescriptorsSayWhy)
{
    TempDir dir;
    EnvChanges env{{"FAKE_LVM_OUTPUT", dir.write("vgs.json", TWO_GROUPS)}};
    ProgramRun run = run_program(tool_command(KESTRO_FAKE_LVM_TOOL, {"list"}),
                                 as_caller(env, Caller::FewDescriptors));
    EXPECT_TRUE(run.exited(2));
    EXPECT_TRUE(starts_with_failure(run.err, Failure::CannotStartLvm)) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// An environment just small enough for the tool to start in, and so too
// large for LVM, whose command line is longer than the tool's (E2BIG): the
// tool says it cannot run LVM, and answers nothing.
TEST(CallerLimitsMessage, EnvironmentTooLargeForLvm)
{
    const std::vector<std::string> argv = tool_command(KESTRO_FAKE_LVM_TOOL, {"show", "vg0"});
    // Two variables, as one string may not pass 128 KiB.
    auto caller = [](std::size_t size) {
        return as_caller({{"FAKE_LVM_OUTPUT", source_path("captures/show-vg0.json")},
                          {"KESTRO_FILLER_A", std::string(size / 2, 'a')},
                          {"KESTRO_FILLER_B", std::string(size - size / 2, 'b')}},
                         Caller::SmallStack);
    };
    // The largest filler the tool itself starts with.
    std::size_t fits = 0;
    std::size_t too_large = 256 << 10;
    while (too_large - fits > 1) {
        std::size_t middle = (fits + too_large) / 2;
        try {
            run_program(argv, caller(middle));
            fits = middle;
        } catch (const std::runtime_error &) {
            too_large = middle;
        }
    }
    ASSERT_GT(fits, 0u);
    ProgramRun run = run_program(argv, caller(fits));
    EXPECT_TRUE(run.exited(2)) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(starts_with_failure(run.err, Failure::CannotStartLvm)) << run.err;
    EXPECT_NE(run.err.find("Argument list too long"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// Callers that end the tool while its LVM run has started: the run ends too.

// What /proc says of a process.
std::string command_of(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Its state letter: 'T' when stopped.
char state_of(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Whether it has a handler of its own for SIGTERM.
bool catches_sigterm(pid_t pid)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A tool whose child is stopped before it is tied to the tool's life: the
// tool ends before the tie is made, and the child, let go, finds its parent
// gone and never runs LVM.
TEST(ToolGoneBeforeTie, LvmNeverRuns)
{
    // Orphans come to this process, so that it can let the child go on.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempDir dir;
    const std::string log = dir.path("lvm.log");
    StartedProgram tool(tool_command(KESTRO_STOPS_CHILD_TOOL, {"list"}),
                        as_caller({{"FAKE_LVM_OUTPUT", dir.write("vgs.json", TWO_GROUPS)}, {"FAKE_LVM_LOG", log}},
                                  Caller::Plain, Reader::None));
    pid_t child = 0;
    ASSERT_TRUE(wait_until([&] { return tool.ended() || ((child = child_of(tool.pid())) != 0 && state_of(child) == 'T'); },
                           "the tool's child stopped before the tie"));
    ASSERT_FALSE(tool.ended()) << "the tool ended early";
    kill(tool.pid(), SIGKILL);
    EXPECT_EQ(tool.finish().signal, SIGKILL);
    kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << "wait status " << status;
    EXPECT_FALSE(g_file_test(log.c_str(), G_FILE_TEST_EXISTS)) << "LVM ran for a tool that was gone";
}

// Where LVM is when the caller ends the tool.
enum class LvmState {
    // Blocked on the held lock.  LVM catches SIGTERM while it waits, and then
    // gives up; anywhere else it is either not yet waiting or, between
    // setting its handler and calling flock, would take the signal and still
    // wait: the caller must not end the tool before LVM is there.
    WaitingOnLock,
    // Started, not yet at the lock, with the signal dispositions it was
    // started with (held stopped there while the tool ends).
    Starting,
};

// How the caller ends the run.
struct Ending {
    const char *what;
    int signal;            // sent to the tool once its LVM run is in that state
    bool reads_to_the_end;  // then reads both pipes to their end, as a caller
                            // with a timeout does after killing its child
    LvmState lvm = LvmState::WaitingOnLock;
    Caller caller = Caller::Plain;
};

const Ending ENDINGS[] = {
    {.what = "sigterm", .signal = SIGTERM, .reads_to_the_end = false},
    {.what = "sigint", .signal = SIGINT, .reads_to_the_end = false},
    {.what = "sighup", .signal = SIGHUP, .reads_to_the_end = false},
    {.what = "sigkill", .signal = SIGKILL, .reads_to_the_end = false},
    {.what = "timeout_then_kill", .signal = SIGKILL, .reads_to_the_end = true},
    // LVM would keep an ignored SIGTERM until it waits on the lock, and then
    // wait on: the death signal must find the default disposition.
    {.what = "sigkill_while_lvm_starts_sigterm_ignored", .signal = SIGKILL, .reads_to_the_end = false,
     .lvm = LvmState::Starting, .caller = Caller::IgnoresSigterm},
};

class HeldLockEndings : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override
    {
        KESTRO_NEED_LVM_SANDBOX();
        sandbox_ = std::make_unique<LvmSandbox>();
        vg_ = sandbox_->unique_vg_name("ended");
        sandbox_->lvm({"vgcreate", vg_, sandbox_->add_device()});
        // Orphans come to this process, so that it can tell when they end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        lock_ = std::make_unique<GroupLockHolder>(*sandbox_, vg_);
    }

    void TearDown() override
    {
        lock_.reset();
        sandbox_.reset();
    }

    bool lvm_waits(pid_t lvm_pid) const { return std::ranges::count(lock_->waiters(), lvm_pid) == 1; }

    std::unique_ptr<LvmSandbox> sandbox_;
    std::string vg_;
    std::unique_ptr<GroupLockHolder> lock_;
};

TEST_P(HeldLockEndings, LeaveNoLvmRunBehind)
{
    const Ending &row = GetParam();
    // A caller that reads to the end reads both pipes; one that does not
    // only waits for the tool.
    StartedProgram tool(tool_command(KESTRO_TOOL, {"show", vg_}),
                        as_caller(sandbox_->tool_options().env, row.caller,
                                  row.reads_to_the_end ? Reader::Whole : Reader::None));
    // The tool's LVM run has started (exec done).
    pid_t lvm_pid = 0;
    ASSERT_TRUE(wait_until([&] { return tool.ended() || ((lvm_pid = child_of(tool.pid())) != 0 && command_of(lvm_pid) == "lvm"); },
                           "the tool's LVM run started"));
    ASSERT_FALSE(tool.ended()) << "the tool ended early";
    bool stopped = false;
    if (row.lvm == LvmState::Starting) {
        kill(lvm_pid, SIGSTOP);
        ASSERT_TRUE(wait_until([&] { return state_of(lvm_pid) == 'T'; }, "LVM stopped"));
        // On a busy machine LVM may have reached its lock first: then it is
        // ended there, as in the other rows, and must still end.
        stopped = !catches_sigterm(lvm_pid);
        if (!stopped)
            kill(lvm_pid, SIGCONT);
    }
    if (!stopped) {
        ASSERT_TRUE(wait_until([&] { return tool.ended() || lvm_waits(lvm_pid); }, "LVM waiting on the held lock"));
        ASSERT_FALSE(tool.ended()) << "the tool ended early";
    }
    kill(tool.pid(), row.signal);

    // Where both pipes are read, they reach their end only when nothing
    // holds them: nothing the tool started may keep them.  The lock stays
    // held until they have, or until the test gives up on them.
    auto finished = std::async(std::launch::async, [&tool] { return tool.finish(); });
    EXPECT_TRUE(wait_until([&] { return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           "the caller's reads ending while the lock is held"));
    if (stopped)
        kill(lvm_pid, SIGCONT);

    // The LVM run, now this process's child, ends while the lock is held.
    int status = 0;
    pid_t ended = 0;
    EXPECT_TRUE(wait_until([&] { return (ended = waitpid(lvm_pid, &status, WNOHANG)) != 0; },
                           "LVM ending after the tool, the lock still held"));
    if (ended == 0) {
        kill(lvm_pid, SIGKILL);
        waitpid(lvm_pid, nullptr, 0);
    }
    lock_->release();
    ProgramRun run = finished.get();
    EXPECT_EQ(run.exit_status, -1);
    EXPECT_EQ(run.signal, row.signal);
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, HeldLockEndings, ::testing::ValuesIn(ENDINGS),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
