// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's life as a caller sees it, where real LVM is needed: callers
// that ignore SIGCHLD, limit the size of files or break lvm.conf (the table
// and its fixture: support/lifecycle_table.h), and callers that end the tool
// while its LVM run waits on a group's lock.  A failure is never an answer,
// and no LVM run outlives the tool.
#include "lifecycle_table.h"
#include "wait.h"

#include "lvm_report/failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

const Limit LIMITS[] = {
    {.what = "list_sigchld_ignored_real_lvm", .args = {"list"}, .caller = Caller::IgnoresSigchld, .status = 0,
     .answers = true},
    {.what = "list_file_size_limit", .args = {"list"}, .caller = Caller::SmallFileLimit, .status = 2,
     .answers = false, .err = failure_line(Failure::LvmKilled, "SIGXFSZ")},
    {.what = "show_file_size_limit", .args = {"show", "@VG@"}, .caller = Caller::SmallFileLimit, .status = 2,
     .answers = false, .err = failure_line(Failure::LvmKilled, "SIGXFSZ")},
    {.what = "list_lvm_conf_syntax_error", .args = {"list"}, .caller = Caller::Plain, .breaks_lvm_conf = true,
     .status = 2, .answers = false, .err = ""},
    {.what = "show_lvm_conf_syntax_error", .args = {"show", "@VG@"}, .caller = Caller::Plain,
     .breaks_lvm_conf = true, .status = 2, .answers = false, .err = ""},
};

class CallerLimits : public CallerLimitTable {
protected:
    CallerLimits() : CallerLimitTable(Lvm::Real) {}
};

TEST_P(CallerLimits, FailureIsNeverAnAnswer)
{
    failure_is_never_an_answer();
}

INSTANTIATE_TEST_SUITE_P(Table, CallerLimits, ::testing::ValuesIn(LIMITS),
                         [](const auto &info) { return std::string(info.param.what); });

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

// Whether it has a handler of its own for SIGTERM.
bool catches_sigterm(pid_t pid)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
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

using test_support::PrintTo;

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
        ASSERT_TRUE(wait_until([&] { return process_state(lvm_pid) == 'T'; }, "LVM stopped"));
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
