// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's life as a caller sees it, where the stand-in LVM is enough:
// callers that ignore SIGCHLD, refuse memfd_create, limit descriptors, the
// heap or the environment's room (the table and its fixture:
// support/lifecycle_table.h), and a tool ended before its LVM run is tied to
// its life.  A failure is never an answer, and no LVM run outlives the tool.
#include "lifecycle_table.h"
#include "wait.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

const Limit LIMITS[] = {
    {.what = "list_sigchld_ignored", .args = {"list"}, .caller = Caller::IgnoresSigchld, .status = 0,
     .answers = true, .err = std::string()},
    {.what = "show_sigchld_ignored", .args = {"show", "vg0"}, .caller = Caller::IgnoresSigchld, .status = 0,
     .answers = true, .err = std::string()},
    {.what = "list_memfd_refused", .args = {"list"}, .caller = Caller::RefusesMemfd, .status = 2,
     .answers = false, .err = failure_line(Failure::CannotKeepReport, "Operation not permitted")},
    {.what = "show_memfd_refused", .args = {"show", "vg0"}, .caller = Caller::RefusesMemfd, .status = 2,
     .answers = false, .err = failure_line(Failure::CannotKeepReport, "Operation not permitted")},
    {.what = "list_four_descriptors", .args = {"list"}, .caller = Caller::FewDescriptors, .status = 2,
     .answers = false},
    {.what = "show_four_descriptors", .args = {"show", "vg0"}, .caller = Caller::FewDescriptors, .status = 2,
     .answers = false},
    // The heap runs out: one line says so, and there is no core; also where
    // every allocation fails from then on, as a line made on the heap would.
    {.what = "show_address_space_limit", .args = {"show", "vg0"}, .caller = Caller::SmallAddressSpace,
     .status = 2, .answers = false, .err = "kestro-lvm: out of memory\n"},
    {.what = "show_heap_spent", .args = {"show", "vg0"}, .caller = Caller::HeapSpent, .status = 2,
     .answers = false, .err = "kestro-lvm: out of memory\n"},
};

class CallerLimits : public CallerLimitTable {
protected:
    CallerLimits() : CallerLimitTable(Lvm::Fake) {}
};

TEST_P(CallerLimits, FailureIsNeverAnAnswer)
{
    failure_is_never_an_answer();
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
    ProgramRun run = run_program(tool_command(KESTRO_FAKE_LVM_TOOL, {"list"}), as_caller(env, Caller::FewDescriptors));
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
    ASSERT_TRUE(wait_until([&] { return tool.ended() || ((child = child_of(tool.pid())) != 0 && process_state(child) == 'T'); },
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

}  // namespace
