// How the LVM program is run, seen from a stand-in that records its
// arguments, environment and descriptors, and what its answers make.
#include "fake_lvm.h"

#include "lvm_query/lvm_query.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

using LvmProcess = FakeLvmTest;

// The names are not in alphabetical order, so a tool that sorted them would fail the tests that
// expect zeta first.
const char TWO_GROUPS[] = R"({"report":[{"vg":[{"vg_name":"zeta"},{"vg_name":"alpha"}]}]})";

TEST_F(LvmProcess, ListRunsOneVgsReportOfNamesInLvmsOrder)
{
    ProgramRun result = run_with_answer({"list"}, TWO_GROUPS);
    EXPECT_TRUE(result.exited(0));
    EXPECT_EQ(result.out, "['zeta', 'alpha']\n");
    EXPECT_EQ(logged("arg"), expected_lvm_args("list"));
}

TEST_F(LvmProcess, ChildEnvironmentAndDescriptors)
{
    // A variable set to `std::nullopt` is removed from the tool's environment. The three
    // descriptor variables would make LVM write its output, errors or report to descriptors of the
    // caller's choosing, so none of them may reach it.
    ProgramRun result = run_with_answer({"list"}, TWO_GROUPS,
                            {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"},
                             {"LVM_OUT_FD", "1"}, {"LVM_ERR_FD", "2"}, {"LVM_REPORT_FD", "1"},
                             {"LVM_SYSTEM_DIR", std::nullopt}, {"KEEP_ME", "yes"}});
    EXPECT_TRUE(result.exited(0));
    // LVM runs in the C locale whatever the caller's is, while variables that do not concern it,
    // such as KEEP_ME, pass through.
    EXPECT_EQ(logged_env("LC_ALL"), "C");
    EXPECT_EQ(logged_env("KEEP_ME"), "yes");
    EXPECT_EQ(logged_env("LVM_OUT_FD"), std::nullopt);
    EXPECT_EQ(logged_env("LVM_ERR_FD"), std::nullopt);
    EXPECT_EQ(logged_env("LVM_REPORT_FD"), std::nullopt);
    EXPECT_EQ(logged_env("LVM_SYSTEM_DIR"), std::nullopt);
    // LVM gets no input from the caller, so it can neither consume it nor wait on it.
    EXPECT_EQ(logged("stdin"), std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(logged("fd7"), std::vector<std::string>{"closed"});
}

// -f changes the directory LVM reads its configuration from, and nothing
// else; a directory the caller already chose is never overridden.
TEST_F(LvmProcess, NoLockingSelectsItsConfigurationDirectory)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> callers_dir;
        std::optional<std::string> lvm_sees;
    };
    const Case cases[] = {
        {{"list"}, std::nullopt, std::nullopt},
        {{"-f", "list"}, std::nullopt, NOLOCKING_CONFIG_DIR},
        {{"list"}, "/somewhere", "/somewhere"},
        {{"-f", "list"}, "/somewhere", "/somewhere"},
    };
    // Holds the arguments of the first case, which must stay the one without `-f`: the later runs
    // are compared with it, so an option that `-f` added to LVM's command line would show.
    std::vector<std::string> plain_args;
    for (const Case &c : cases) {
        ProgramRun result = run_with_answer(c.args, TWO_GROUPS, {{"LVM_SYSTEM_DIR", c.callers_dir}});
        EXPECT_TRUE(result.exited(0));
        EXPECT_EQ(result.out, "['zeta', 'alpha']\n");
        EXPECT_EQ(logged_env("LVM_SYSTEM_DIR"), c.lvm_sees) << c.args[0];
        if (plain_args.empty())
            plain_args = logged("arg");
        EXPECT_EQ(logged("arg"), plain_args);
    }
}

TEST_F(LvmProcess, LvmsMessagesPassThroughUntouched)
{
    ProgramRun result = run_with_answer({"list"}, TWO_GROUPS, {{"FAKE_LVM_STDERR", "  WARNING: something odd"}});
    EXPECT_TRUE(result.exited(0));
    EXPECT_EQ(result.err, "  WARNING: something odd\n");
}

// Names LVM did report stand even when it fails on another group; an
// answer that is not a report, or a run that did not end, gives no names.
TEST_F(LvmProcess, ListAnswersFromWhatLvmSaid)
{
    struct Case {
        const char *what;
        std::string output;
        EnvChanges env;
        const char *out;
    };
    // The tool exits 0 in every case, and only the list differs. The same report counts after exit
    // status 5 but not after a signal. The first 30 bytes of TWO_GROUPS end at the quote that
    // opens "zeta", so no name is complete. The NUL case needs a `std::string`, which keeps the
    // bytes after the NUL; a reader that stopped there would see a whole report and accept it.
    const Case cases[] = {
        {"exit_5_with_names", TWO_GROUPS, {{"FAKE_LVM_STATUS", "5"}}, "['zeta', 'alpha']\n"},
        {"exit_4_nothing", "", {{"FAKE_LVM_STATUS", "4"}}, "[]\n"},
        {"killed", TWO_GROUPS, {{"FAKE_LVM_SIGNAL", "KILL"}}, "[]\n"},
        {"not_json", "  No volume groups found\n", {}, "[]\n"},
        {"truncated", std::string(TWO_GROUPS, 30), {}, "[]\n"},
        {"wrong_shape", R"({"report":[{"vg":[{"name":"zeta"}]}]})", {}, "[]\n"},
        {"nul_after_the_report", std::string(TWO_GROUPS) + '\0' + "x", {}, "[]\n"},
        {"duplicate_names_kept", R"({"report":[{"vg":[{"vg_name":"a"},{"vg_name":"a"}]}]})", {}, "['a', 'a']\n"},
    };
    for (const Case &c : cases) {
        ProgramRun result = run_with_answer({"list"}, c.output, c.env);
        EXPECT_TRUE(result.exited(0)) << c.what;
        EXPECT_EQ(result.out, c.out) << c.what;
    }
}

TEST(LvmProgram, MissingProgramGivesAnEmptyList)
{
    std::vector<std::string> argv{KESTRO_NO_LVM_TOOL, "list"};
    ProgramRun result = run_program(argv);
    EXPECT_TRUE(result.exited(0));
    EXPECT_EQ(result.out, "[]\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
