// SPDX-License-Identifier: GPL-2.0-or-later
// How the LVM program is run, seen from a stand-in that records its
// arguments, environment and descriptors, and what its answers make.
#include "fake_lvm.h"

#include "lvm_query/lvm_query.h"
#include "lvm_report/failure.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

using LvmProcess = FakeLvmTest;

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
    ProgramRun result = run_with_answer({"list"}, TWO_GROUPS,
                            {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"},
                             {"LVM_OUT_FD", "1"}, {"LVM_ERR_FD", "2"}, {"LVM_REPORT_FD", "1"},
                             {"LVM_SYSTEM_DIR", std::nullopt}, {"KEEP_ME", "yes"}});
    EXPECT_TRUE(result.exited(0));
    EXPECT_EQ(logged_env("LC_ALL"), "C");
    EXPECT_EQ(logged_env("KEEP_ME"), "yes");
    EXPECT_EQ(logged_env("LVM_OUT_FD"), std::nullopt);
    EXPECT_EQ(logged_env("LVM_ERR_FD"), std::nullopt);
    // The report's own descriptor, whatever the caller said.
    EXPECT_EQ(logged_env("LVM_REPORT_FD"), "3");
    EXPECT_EQ(logged_env("LVM_SYSTEM_DIR"), std::nullopt);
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
        {{"-f", "list"}, std::nullopt, KESTRO_FAKE_NOLOCKING_CONFIG_DIR},
        {{"list"}, "/somewhere", "/somewhere"},
        {{"-f", "list"}, "/somewhere", "/somewhere"},
        // An empty directory is none.
        {{"list"}, "", std::nullopt},
        {{"-f", "list"}, "", KESTRO_FAKE_NOLOCKING_CONFIG_DIR},
    };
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

// -f without its configuration fails rather than run LVM on its built-in
// defaults, which take and wait for locks; a directory the caller chose
// still wins.
TEST_F(LvmProcess, NoLockingWithoutItsConfigurationFails)
{
    const std::string missing = failure_line(
        Failure::NoLockingConfigMissing,
        KESTRO_MISSING_NOLOCKING_CONFIG_DIR "/lvm.conf: No such file or directory");
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> callers_dir;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"-f", "list"}, std::nullopt, 2, missing},
        {{"-f", "show", "vg0"}, std::nullopt, 2, missing},
        {{"-f", "-b", "list"}, "", 2, missing},
        {{"-f", "list"}, "/somewhere", 0, ""},
        {{"list"}, std::nullopt, 0, ""},
    };
    for (const Case &c : cases) {
        unlink(dir.path("log").c_str());
        EnvChanges env{{"FAKE_LVM_LOG", dir.path("log")}, {"FAKE_LVM_OUTPUT", dir.write("answer", TWO_GROUPS)},
                       {"LVM_SYSTEM_DIR", c.callers_dir}};
        ProgramRun result = run_program(tool_command(KESTRO_NO_CONFIG_TOOL, c.args), with_env(env));
        EXPECT_TRUE(result.exited(c.status)) << c.args[1];
        EXPECT_EQ(result.err, c.err) << c.args[1];
        EXPECT_EQ(lvm_ran(), c.status == 0) << c.args[1];
        if (c.status != 0) {
            EXPECT_EQ(result.out, "") << c.args[1];
        }
    }
}

// What LVM writes to standard error, and what it prints to standard output
// beside the report (LVM's log_print, when a device's metadata cannot be
// read), reaches the caller's standard error as LVM wrote it, in its order;
// the report is read whole.
TEST_F(LvmProcess, LvmsMessagesPassThroughUntouched)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"list"}, {"show", "vg0"}}) {
        ProgramRun result = run_with_answer_file(args, source_path(args[0] == "list" ? "captures/lvm-2.03.16/list.json"
                                                                                  : "captures/show-vg0.json"),
                                                 {{"FAKE_LVM_STDERR", "  WARNING: something odd"},
                                                  {"FAKE_LVM_PRINTS", "  Retrying metadata scan."}});
        EXPECT_TRUE(result.exited(0)) << args[0] << ": " << result.err;
        EXPECT_NE(result.out, "") << args[0];
        EXPECT_EQ(result.err, "  WARNING: something odd\n  Retrying metadata scan.\n") << args[0];
    }
}

// Names LVM did report stand even when it fails on another group.  A failed
// run that named no group, an answer that is not a report, or a run that did
// not end is no answer at all: status 2, and where LVM has not said why, the
// tool says so.
TEST_F(LvmProcess, ListAnswersOnlyFromWhatLvmSaid)
{
    // The line says which command and where its report stopped being read.
    auto unreadable = [](const std::string &where) { return failure_line(Failure::UnreadableReport, "vgs, " + where); };
    const std::string no_groups = R"({"report":[{"vg":[]}]})";
    // Run by another user, LVM passes over the devices it may not open.
    const bool as_root = getuid() == 0 && geteuid() == 0;
    struct Case {
        const char *what;
        std::string output;
        EnvChanges env;
        int status;
        const char *out;
        std::string err;
    };
    const Case cases[] = {
        {"exit_5_with_names", TWO_GROUPS, {{"FAKE_LVM_STATUS", "5"}}, 0, "['zeta', 'alpha']\n", ""},
        {"exit_0_no_groups", no_groups, {}, as_root ? 0 : 2, as_root ? "[]\n" : "",
         as_root ? "" : failure_line(Failure::EmptyListWithoutRoot)},
        {"exit_5_no_groups", no_groups, {{"FAKE_LVM_STATUS", "5"}}, 2, "", ""},
        {"exit_4_nothing", "", {{"FAKE_LVM_STATUS", "4"}}, 2, "", ""},
        {"exit_1_not_json", "  No volume groups found\n", {{"FAKE_LVM_STATUS", "1"}}, 2, "", ""},
        {"killed", TWO_GROUPS, {{"FAKE_LVM_SIGNAL", "KILL"}}, 2, "",
         failure_line(Failure::LvmKilled, "SIGKILL")},
        {"nothing", "", {}, 2, "", unreadable("at byte 0")},
        {"not_json", "  No volume groups found\n", {}, 2, "", unreadable("at byte 2")},
        {"truncated", std::string(TWO_GROUPS, 30), {}, 2, "", unreadable("at byte 30")},
        {"wrong_shape", R"({"report":[{"vg":[{"name":"zeta"}]}]})", {}, 2, "",
         unreadable("at byte 33: a row of \"vg\" without \"vg_name\"")},
        {"nul_after_the_report", std::string(TWO_GROUPS) + '\0' + "x", {}, 2, "",
         unreadable("at byte " + std::to_string(std::string_view(TWO_GROUPS).size()) + ": a NUL")},
        {"duplicate_names_kept", R"({"report":[{"vg":[{"vg_name":"a"},{"vg_name":"a"}]}]})", {}, 0,
         "['a', 'a']\n", ""},
    };
    for (const Case &c : cases) {
        ProgramRun result = run_with_answer({"list"}, c.output, c.env);
        EXPECT_TRUE(result.exited(c.status)) << c.what;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
    }
}

// A lockless read of the names can meet a group renamed between LVM's scan
// and its reading of it, and pass it over, saying so: list reads again
// until the answer holds every group, under one of its names, and gives no
// answer rather than a short one.
TEST_F(LvmProcess, ListReadsAgainWhenLvmLostAGroup)
{
    const std::string lost = "VG info not found after rescan of other2";
    const std::string renamed = "WARNING: lookup found duplicate VGID abc for VGs other and other2.";
    const std::string without = dir.write("without", TWO_GROUPS);
    const std::string with = dir.write("with", R"({"report":[{"vg":[{"vg_name":"zeta"},{"vg_name":"other"}]}]})");
    struct Case {
        const char *what;
        EnvChanges env;
        int runs, status;
        const char *out;
    };
    const Case cases[] = {
        {"lost_then_found", {{"FAKE_LVM_STDERR_1", lost}, {"FAKE_LVM_OUTPUT_1", without}, {"FAKE_LVM_OUTPUT", with}},
         2, 0, "['zeta', 'other']\n"},
        {"lost_in_every_read", {{"FAKE_LVM_STDERR", lost}, {"FAKE_LVM_OUTPUT", without}}, 5, 2, ""},
        {"lost_and_listed_under_its_other_name",
         {{"FAKE_LVM_STDERR", renamed + "\n" + lost}, {"FAKE_LVM_OUTPUT", with}}, 1, 0, "['zeta', 'other']\n"},
        // LVM 2.03.11's words for the same.
        {"lost_and_listed_under_its_other_name_2_03_11",
         {{"FAKE_LVM_STDERR", "Internal error: vginfo_lookup vgid abc has two names other2 other\n" + lost},
          {"FAKE_LVM_OUTPUT", with}}, 1, 0, "['zeta', 'other']\n"},
        {"lost_and_listed_under_that_name", {{"FAKE_LVM_STDERR", "VG info not found after rescan of other"},
                                              {"FAKE_LVM_OUTPUT", with}}, 1, 0, "['zeta', 'other']\n"},
        {"renamed_not_lost", {{"FAKE_LVM_STDERR", renamed}, {"FAKE_LVM_OUTPUT", without}}, 1, 0,
         "['zeta', 'alpha']\n"},
    };
    for (const Case &c : cases) {
        ProgramRun result = run_with_runs({"list"}, c.env);
        EXPECT_EQ(runs(), c.runs) << c.what;
        EXPECT_TRUE(result.exited(c.status)) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.what;
        // Every read's messages, and the tool's line where it gave up.
        const std::string &said = c.env.count("FAKE_LVM_STDERR") ? *c.env.at("FAKE_LVM_STDERR") : lost;
        EXPECT_EQ(result.err.find(said), 0u) << c.what << ": " << result.err;
        EXPECT_EQ(tool_lines(result.err),
                  c.status ? failure_line(Failure::GroupLostInEveryRead, "other2 (5 reads)") : "")
            << c.what;
    }
}

// A group whose metadata LVM cannot read is not in its report; the name its
// scan found, which it says it could not read, is listed after the others,
// once.
TEST_F(LvmProcess, ListNamesAGroupLvmCouldNotRead)
{
    struct Case {
        const char *what;
        std::string said;
        const char *out;
    };
    const Case cases[] = {
        {"one_unread", "  WARNING: Reading VG odd on /dev/loop2 failed.", "['zeta', 'alpha', 'odd']\n"},
        {"two_copies_unread",
         "WARNING: Reading VG odd on /dev/loop2 failed.\nWARNING: Reading VG odd on /dev/loop3 failed.",
         "['zeta', 'alpha', 'odd']\n"},
        // One copy of a group LVM read from another copy.
        {"a_listed_group's_copy", "WARNING: Reading VG alpha on /dev/loop2 failed.", "['zeta', 'alpha']\n"},
        {"precommitted_metadata", "WARNING: Reading VG odd precommit on /dev/loop2 failed.",
         "['zeta', 'alpha']\n"},
        {"other_words", "WARNING: Reading VG odd on /dev/loop2 failed", "['zeta', 'alpha']\n"},
    };
    for (const Case &c : cases) {
        ProgramRun result = run_with_answer({"list"}, TWO_GROUPS, {{"FAKE_LVM_STDERR", c.said}});
        EXPECT_TRUE(result.exited(0)) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.said + "\n") << c.what;
    }
}

// Under -f LVM reads -f's configuration alone, with no system ID of the
// host's: a group the host owns is foreign to it.  Where LVM says so, the
// group is read again with the ID the host's own configuration gives (lvm
// systemid, run without -f's directory); only that read's messages reach
// the caller.
TEST_F(LvmProcess, NoLockingReadsTheHostsGroupWithTheHostsSystemId)
{
    const std::string foreign = "  Cannot access VG vg0 with system ID p4host with unknown local system ID.";
    const std::string report = source_path("captures/show-vg0.json");
    const ProgramRun plain = run_with_answer_file({"show", "vg0"}, report);
    ASSERT_TRUE(plain.exited(0)) << plain.err;
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string host_says;
        EnvChanges env;
        int runs;
        bool answered;
    };
    const Case cases[] = {
        {"host_has_an_id", {"-f", "show", "vg0"}, "  system ID: p4host", {}, 3, true},
        {"host_has_none", {"-f", "show", "vg0"}, "  system ID: ", {}, 2, false},
        {"an_id_lvm_never_prints", {"-f", "show", "vg0"}, "  system ID: p4\"host", {}, 2, false},
        {"callers_own_directory", {"-f", "show", "vg0"}, "  system ID: p4host",
         {{"LVM_SYSTEM_DIR", dir.path("")}}, 1, false},
        {"without_f", {"show", "vg0"}, "  system ID: p4host", {}, 1, false},
    };
    for (const Case &c : cases) {
        EnvChanges env = c.env;
        env.insert({{"LVM_SYSTEM_DIR", std::nullopt}, {"FAKE_LVM_STATUS_1", "5"}, {"FAKE_LVM_STDERR_1", foreign},
                    {"FAKE_LVM_PRINTS_2", c.host_says}, {"FAKE_LVM_STDERR_3", "  third run"},
                    {"FAKE_LVM_OUTPUT", report}, {"FAKE_LVM_OUTPUT_2", ""}});
        ProgramRun result = run_with_runs(c.args, env);
        EXPECT_EQ(runs(), c.runs) << c.what;
        if (!c.answered) {
            EXPECT_TRUE(result.exited(2)) << c.what;
            EXPECT_EQ(result.out, "") << c.what;
            EXPECT_EQ(result.err, foreign + "\n") << c.what;
            continue;
        }
        EXPECT_TRUE(result.exited(0)) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, plain.out) << c.what;
        EXPECT_EQ(result.err, "  third run\n") << c.what;
        EXPECT_EQ(logged("arg", 2), (std::vector<std::string>{"systemid", "--config", "log{command_names=0 prefix=\"\"}"}));
        EXPECT_EQ(logged_env("LVM_SYSTEM_DIR", 2), std::nullopt) << "the host's own configuration";
        EXPECT_EQ(logged_env("LVM_SYSTEM_DIR", 3), KESTRO_FAKE_NOLOCKING_CONFIG_DIR);
        std::vector<std::string> retried = logged("arg", 3);
        std::vector<std::string> first = logged("arg", 1);
        ASSERT_EQ(retried.size(), first.size());
        const auto config = std::ranges::find(first, "--config") - first.begin() + 1;
        EXPECT_EQ(retried[config], first[config] + " global{system_id_source=\"lvmlocal\"} local{system_id=\"p4host\"}");
        retried[config] = first[config];
        EXPECT_EQ(retried, first) << "nothing else changes";
    }
}

TEST(LvmProgram, MissingProgramIsAFailure)
{
    const std::string err = failure_line(
        Failure::CannotStartLvm, "/nonexistent/sbin/lvm: No such file or directory");
    for (const char *command : {"list", "show"}) {
        ProgramRun result = run_program(tool_command(KESTRO_NO_LVM_TOOL, {command, "vg0"}));
        EXPECT_TRUE(result.exited(2)) << command;
        EXPECT_EQ(result.out, "") << command;
        EXPECT_EQ(result.err, err) << command;
    }
}

}  // namespace
