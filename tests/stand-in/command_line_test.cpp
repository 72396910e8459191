// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line scan: what is refused with the usage text, and what
// reaches a command.  The tool here runs a stand-in LVM program that reports
// no volume groups, so a command that runs answers quickly and predictably.
#include "run_program.h"

#include "lvm_report/failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

const char USAGE[] =
    "Usage: kestro-lvm [-b] [-f] list\n"
    "       kestro-lvm [-b] [-f] show VG\n";

using test_support::PrintTo;

struct Case {
    const char *what;
    std::vector<std::string> args;
};

class Rejected : public ::testing::TestWithParam<Case> {};

TEST_P(Rejected, WritesUsageAndExitsOne)
{
    ProgramRun run = run_fake_tool(GetParam().args);
    EXPECT_TRUE(run.exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, USAGE);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Rejected,
    ::testing::Values(Case{"no_arguments", {}}, Case{"only_b", {"-b"}}, Case{"only_f", {"-f"}},
                      Case{"both_options", {"-b", "-f"}}, Case{"joined_options", {"-bf"}},
                      Case{"joined_options_before_list", {"-bf", "list"}},
                      Case{"unknown_option", {"-x", "list"}}, Case{"lone_dash", {"-", "list"}},
                      Case{"double_dash", {"--", "list"}},
                      Case{"long_option", {"--binary", "list"}},
                      Case{"bad_option_after_good", {"-b", "-q", "list"}},
                      Case{"capitalised_command", {"List"}}, Case{"unknown_command", {"lst"}},
                      Case{"empty_command", {""}}, Case{"show_without_group", {"show"}},
                      Case{"options_then_show_without_group", {"-f", "-b", "show"}}),
    [](const auto &info) { return std::string(info.param.what); });

// The stand-in LVM program's answer for `vgs`: no groups.
const std::string NO_GROUPS = source_path("captures/vgs-none.json");

struct Accepted {
    const char *what;
    std::vector<std::string> args;
    const char *out;  // what reaches standard output
};

class Reaches : public ::testing::TestWithParam<Accepted> {};

TEST_P(Reaches, TheListCommand)
{
    ProgramRun run = run_fake_tool(GetParam().args, with_env({{"FAKE_LVM_OUTPUT", NO_GROUPS}}));
    EXPECT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Reaches,
    ::testing::Values(Accepted{"plain", {"list"}, "[]\n"},
                      Accepted{"binary", {"-b", "list"}, ""},
                      Accepted{"no_locking", {"-f", "list"}, "[]\n"},
                      Accepted{"both_in_order", {"-b", "-f", "list"}, ""},
                      Accepted{"both_reversed", {"-f", "-b", "list"}, ""},
                      Accepted{"repeated", {"-b", "-b", "-f", "-f", "list"}, ""},
                      Accepted{"extra_arguments_ignored", {"list", "extra", "more"}, "[]\n"},
                      Accepted{"option_after_command_is_an_argument", {"list", "-b"}, "[]\n"},
                      Accepted{"bad_option_after_command_ignored", {"list", "-x"}, "[]\n"}),
    [](const auto &info) { return std::string(info.param.what); });

// After "show", the next argument is the group's name whatever it looks like;
// here it is no group, so the run ends with status 2 and prints nothing.
TEST(CommandLine, ShowTakesTheNextArgumentAsTheGroupName)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;  // LVM's "not found" is its own to say
    };
    const Case cases[] = {
        {{"show", "-b"}, failure_line(Failure::InvalidVgName, "\"-b\"")},
        {{"show", "nosuchvg", "other"}, ""},
        {{"-b", "show", "x"}, ""},
    };
    for (const Case &c : cases) {
        ProgramRun run = run_fake_tool(c.args, with_env({{"FAKE_LVM_STATUS", "5"}}));
        EXPECT_TRUE(run.exited(2)) << c.args[1];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
