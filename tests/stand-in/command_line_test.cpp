// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line scan: what is refused with the usage text, and what
// reaches a command.  The tool here runs a stand-in LVM program that reports
// no volume groups, so a command that runs answers quickly and predictably.
#include "fake_lvm.h"
#include "run_program.h"

#include "lvm_report/failure.h"

#include <gtest/gtest.h>

#include <algorithm>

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
                      Case{"options_then_show_without_group", {"-f", "-b", "show"}},
                      // show-all is one word, spelt exactly; its options as the others'.
                      Case{"show_all_unjoined", {"showall"}}, Case{"show_all_underscore", {"show_all"}},
                      Case{"show_all_capitalised", {"Show-All"}}, Case{"show_all_cut_short", {"show-al"}},
                      Case{"show_all_overlong", {"show-all-"}}, Case{"show_dash", {"show-"}},
                      Case{"show_all_as_long_option", {"--show-all"}},
                      Case{"joined_options_before_show_all", {"-bf", "show-all"}},
                      Case{"unknown_option_before_show_all", {"-b", "-x", "show-all"}}),
    [](const auto &info) { return std::string(info.param.what); });

// The stand-in LVM program's answers: one group, vg0, for `vgs` and for
// show-all's fullreport (an empty answer is refused to users other than
// root, who may run these tests too).
const char ONE_GROUP[] = R"({"report":[{"vg":[{"vg_name":"vg0"}]}]})";
const std::string VG0_REPORT = source_path("captures/show-vg0.json");

struct Accepted {
    const char *what;
    std::vector<std::string> args;
    const char *runs = "list";  // the command whose LVM run it makes
};

class Reaches : public FakeLvmTest, public ::testing::WithParamInterface<Accepted> {};

// The command's answer, read back from the bytes where -b asked for them.
TEST_P(Reaches, TheCommand)
{
    const Accepted &c = GetParam();
    const bool show_all = std::string(c.runs) == "show-all";
    ProgramRun run = show_all ? run_with_answer_file(c.args, VG0_REPORT) : run_with_answer(c.args, ONE_GROUP);
    EXPECT_TRUE(run.exited(0)) << run.err;
    std::string vg0 = read_file(source_path("expected/show-vg0.txt"));
    vg0.pop_back();
    const std::string text = show_all ? "[" + vg0 + "]\n" : "['vg0']\n";
    const bool binary = std::ranges::find(c.args, "-b") < std::ranges::find(c.args, std::string(c.runs));
    EXPECT_EQ(binary ? print_serialised(run.out, show_all ? "aa{sv}" : "as").value_or("not one value") : run.out, text);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(logged("arg"), expected_lvm_args(c.runs));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Reaches,
    ::testing::Values(Accepted{"plain", {"list"}},
                      Accepted{"binary", {"-b", "list"}},
                      Accepted{"no_locking", {"-f", "list"}},
                      Accepted{"both_in_order", {"-b", "-f", "list"}},
                      Accepted{"both_reversed", {"-f", "-b", "list"}},
                      Accepted{"repeated", {"-b", "-b", "-f", "-f", "list"}},
                      Accepted{"extra_arguments_ignored", {"list", "extra", "more"}},
                      Accepted{"option_after_command_is_an_argument", {"list", "-b"}},
                      Accepted{"bad_option_after_command_ignored", {"list", "-x"}},
                      Accepted{"show_all", {"show-all"}, "show-all"},
                      Accepted{"show_all_binary", {"-b", "show-all"}, "show-all"},
                      Accepted{"show_all_no_locking", {"-f", "show-all"}, "show-all"},
                      Accepted{"show_all_both_in_order", {"-b", "-f", "show-all"}, "show-all"},
                      Accepted{"show_all_both_reversed", {"-f", "-b", "show-all"}, "show-all"},
                      Accepted{"show_all_extra_arguments_ignored", {"show-all", "vg0", "more"}, "show-all"},
                      Accepted{"show_all_option_after_command_is_an_argument", {"show-all", "-b"}, "show-all"},
                      Accepted{"show_all_after_list_is_an_argument", {"list", "show-all"}}),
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
        {{"show", "-all"}, failure_line(Failure::InvalidVgName, "\"-all\"")},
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
