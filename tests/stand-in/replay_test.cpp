// SPDX-License-Identifier: GPL-2.0-or-later
// Real LVM runs replayed, without root and without LVM: each captured run
// (its standard output, exit status and standard error) is answered by the
// stand-in LVM program, and the tool's answer in both forms must be the one
// it gave on the real run.
//
// - tests/captures/scenarios/: the tool's own LVM run for each group of the
//   real-LVM tests (recaptured by tests/scenarios/recapture); the answers are
//   tests/expected/scenarios/NAME.txt, and a run LVM failed opens no group.
// - tests/captures/lvm-VERSION/: one thin group and the name list
//   on LVM 2.03.11, 2.03.16 and 2.03.31 (with its json_std form, and that
//   form with the "log" member LVM adds by default); every version's answer
//   must be 2.03.16's.
// - tests/captures/damaged/lvm-VERSION/: list and show on damaged and
//   changing storage, on the same three versions (made by the capture script
//   there); each state's answer is the same on every version, however LVM
//   words it.
// - tests/captures/show-all/lvm-VERSION/: show-all's one fullreport of
//   groups of several kinds, and show's of each group it reported, on the
//   same three versions; each element of show-all's answer is its group's
//   show answer, in the report's order.
#include "fake_lvm.h"
#include "values.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

using test_support::PrintTo;

struct Capture {
    std::string what;
    std::string report;  // the path of NAME.json; NAME.status and NAME.stderr beside it
    std::vector<std::string> args;
    std::string reference = {};  // the capture whose answer it must give, if any
};

std::string base_of(const std::string &json_path)
{
    return json_path.substr(0, json_path.size() - std::string(".json").size());
}

std::vector<std::string> json_files(const std::string &dir)
{
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(source_path(dir)))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// A capture's name as a test name: letters, digits and "_".
std::string test_name(std::string name)
{
    std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
    return name;
}

struct Answer {
    ProgramRun text, binary;
};

class Replay : public FakeLvmTest, public ::testing::WithParamInterface<Capture> {
protected:
    // The tool's answer in both forms, LVM answering with the capture.
    Answer replay(const std::string &report, const std::vector<std::string> &args)
    {
        const std::string base = base_of(report);
        std::string status = read_file(base + ".status");
        std::string err = read_file(base + ".stderr");
        // LVM prints some lines on its standard output (log_print), between
        // the warnings on its standard error; the capture holds both in
        // LVM's order, as the tool's one pipe for them does.  From the first
        // such line on, the stand-in prints them on its standard output: the
        // tool's passing on keeps LVM's order, and a report taken from
        // there would hold them.
        std::string prints;
        const std::size_t printed = err.find("Retrying metadata scan.\n");
        if (printed != std::string::npos && (printed == 0 || err[printed - 1] == '\n')) {
            prints = err.substr(printed);
            err.erase(printed);
        }
        // The stand-in ends what it prints with a newline.
        for (std::string *text : {&err, &prints})
            if (!text->empty() && text->back() == '\n')
                text->pop_back();
        EnvChanges env = {{"FAKE_LVM_STATUS", status.substr(0, status.find('\n'))},
                          {"FAKE_LVM_STDERR", err}, {"FAKE_LVM_PRINTS", prints}};
        Answer answer;
        answer.text = run_with_answer_file(args, report, env);
        std::vector<std::string> binary_args{"-b"};
        binary_args.insert(binary_args.end(), args.begin(), args.end());
        answer.binary = run_with_answer_file(binary_args, report, env);
        return answer;
    }

    // The parameter's capture replayed.  LVM's messages reach the user as
    // LVM wrote them; the binary form is the same value as the text.
    Answer replayed()
    {
        const Capture &capture = GetParam();
        Answer answer = replay(capture.report, capture.args);
        const std::string err = read_file(base_of(capture.report) + ".stderr");
        EXPECT_EQ(answer.text.err, err);
        EXPECT_EQ(answer.binary.err, err);
        EXPECT_EQ(answer.binary.exit_status, answer.text.exit_status);
        if (answer.text.exited(0)) {
            const char *type = capture.args[0] == "list"       ? "as"
                               : capture.args[0] == "show-all" ? "aa{sv}"
                                                               : "a{sv}";
            EXPECT_EQ(print_serialised(answer.binary.out, type), answer.text.out);
        } else {
            EXPECT_EQ(answer.binary.out, "");
        }
        return answer;
    }
};

std::vector<Capture> scenario_captures()
{
    std::vector<Capture> captures;
    for (const std::string &report : json_files("captures/scenarios")) {
        std::string name = std::filesystem::path(report).stem().string();
        std::vector<std::string> args = name == "list" ? std::vector<std::string>{"list"}
                                                       : std::vector<std::string>{"show", "kt_" + name};
        captures.push_back({test_name(name), report, args});
    }
    return captures;
}

class ScenarioReplay : public Replay {};

// The answer on the real run, with the group's name as @VG@.
TEST_P(ScenarioReplay, GivesTheRealRunsAnswer)
{
    const Capture &capture = GetParam();
    Answer answer = replayed();
    const std::string expected = source_path("expected/scenarios/" +
                                             std::filesystem::path(capture.report).stem().string() + ".txt");
    const bool lvm_failed = read_file(base_of(capture.report) + ".status") != "0\n";
    if (lvm_failed && capture.args[0] == "show") {
        EXPECT_TRUE(answer.text.exited(2)) << answer.text.err;
        EXPECT_EQ(answer.text.out, "");
        EXPECT_FALSE(std::filesystem::exists(expected)) << "an answer for a group LVM failed on";
        return;
    }
    ASSERT_TRUE(answer.text.exited(0)) << answer.text.err;
    std::string text = answer.text.out;
    if (capture.args[0] == "show")
        text = replace_all(text, capture.args[1], "@VG@");
    EXPECT_EQ(text, read_file(expected));
}

INSTANTIATE_TEST_SUITE_P(Captured, ScenarioReplay, ::testing::ValuesIn(scenario_captures()),
                         [](const auto &info) { return info.param.what; });

// Every capture of each LVM version, and the same capture of 2.03.16.
std::vector<Capture> version_captures()
{
    std::vector<Capture> captures;
    for (const char *version : {"2.03.11", "2.03.16", "2.03.31"}) {
        for (const std::string &report : json_files(std::string("captures/lvm-") + version)) {
            std::string name = std::filesystem::path(report).stem().string();
            bool list = name == "list";
            captures.push_back({test_name(std::string("lvm_") + version + "_" + name), report,
                                list ? std::vector<std::string>{"list"}
                                     : std::vector<std::string>{"show", "rvg_thin"},
                                source_path(std::string("captures/lvm-2.03.16/") +
                                            (list ? "list" : "show-rvg_thin") + ".json")});
        }
    }
    return captures;
}

class VersionReplay : public Replay {};

TEST_P(VersionReplay, GivesTheAnswerOf2_03_16)
{
    Answer answer = replayed();
    Answer expected = replay(GetParam().reference, GetParam().args);
    ASSERT_TRUE(expected.text.exited(0)) << expected.text.err;
    ASSERT_NE(expected.text.out, "");
    EXPECT_TRUE(answer.text.exited(0)) << answer.text.err;
    EXPECT_EQ(answer.text.out, expected.text.out);
    EXPECT_EQ(answer.binary.out, expected.binary.out);
}

INSTANTIATE_TEST_SUITE_P(Lvm, VersionReplay, ::testing::ValuesIn(version_captures()),
                         [](const auto &info) { return info.param.what; });

// What the tool answers to each state of tests/captures/damaged/, whichever
// LVM version's run it is.
struct DamagedState {
    std::vector<std::string> args;
    int status;
    std::string out;
    int reads;  // LVM runs, each of whose messages the tool passes on
};

const std::map<std::string, DamagedState> DAMAGED_STATES = {
    // LVM leaves the group out of its report and warns that reading it
    // failed: it is listed all the same, after the others.
    {"list-unknown_flag", {{"list"}, 0, "['kt_good', 'kt_unknown_flag']\n", 1}},
    {"show-unknown_flag", {{"show", "kt_unknown_flag"}, 2, "", 1}},
    // LVM no longer knows the group; its retry message is no part of the
    // report.
    {"list-metadata_text", {{"list"}, 0, "['kt_good']\n", 1}},
    // LVM lost the renamed group in a read, here in every one: after the
    // last read, no answer rather than a short one.
    {"list-lost_in_rename", {{"list"}, 2, "", 5}},
};

std::vector<Capture> damaged_captures()
{
    std::vector<Capture> captures;
    for (const auto &entry : std::filesystem::directory_iterator(source_path("captures/damaged"))) {
        if (!entry.is_directory())
            continue;
        const std::string version = entry.path().filename().string();
        for (const std::string &report : json_files("captures/damaged/" + version)) {
            const std::string name = std::filesystem::path(report).stem().string();
            captures.push_back({test_name(version + "_" + name), report,
                                DAMAGED_STATES.contains(name) ? DAMAGED_STATES.at(name).args
                                                              : std::vector<std::string>{}});
        }
    }
    std::sort(captures.begin(), captures.end(), [](const Capture &a, const Capture &b) { return a.what < b.what; });
    return captures;
}

class DamagedReplay : public Replay {};

TEST_P(DamagedReplay, GivesTheStatesAnswer)
{
    const Capture &capture = GetParam();
    const std::string name = std::filesystem::path(capture.report).stem().string();
    ASSERT_TRUE(DAMAGED_STATES.contains(name)) << "no answer for the state " << name;
    const DamagedState &state = DAMAGED_STATES.at(name);
    const Answer answer = replay(capture.report, capture.args);
    std::string err;
    for (int read = 0; read < state.reads; ++read)
        err += read_file(base_of(capture.report) + ".stderr");
    for (const ProgramRun *run : {&answer.text, &answer.binary}) {
        SCOPED_TRACE(run == &answer.text ? "text" : "binary");
        EXPECT_TRUE(run->exited(state.status)) << run->exit_status << ": " << run->err;
        EXPECT_EQ(run == &answer.binary && state.status == 0 ? print_serialised(run->out, "as") : run->out,
                  state.out);
        EXPECT_EQ(run->err, answer.text.err);
    }
    if (name == "list-lost_in_rename") {
        // The group LVM lost, under whichever name its scan met it.
        auto gave_up = [&state](const std::string &vg) {
            return failure_line(Failure::GroupLostInEveryRead, vg + " (" + std::to_string(state.reads) + " reads)");
        };
        EXPECT_TRUE(answer.text.err == err + gave_up("kt_renamed") || answer.text.err == err + gave_up("kt_renamed2"))
            << answer.text.err;
    } else {
        EXPECT_EQ(answer.text.err, err);
    }
}

INSTANTIATE_TEST_SUITE_P(Lvm, DamagedReplay, ::testing::ValuesIn(damaged_captures()),
                         [](const auto &info) { return info.param.what; });

// show-all's capture on each LVM version, beside show's of each group.
std::vector<Capture> show_all_captures()
{
    std::vector<Capture> captures;
    for (const char *version : {"2.03.11", "2.03.16", "2.03.31"})
        captures.push_back({test_name(std::string("lvm_") + version),
                            source_path(std::string("captures/show-all/lvm-") + version + "/show-all.json"),
                            {"show-all"}});
    return captures;
}

class ShowAllReplay : public Replay {};

// Each element byte for byte, in both forms, what show answers on its
// group's own capture, in the order of the groups in LVM's report.  LVM
// passed over another host's group, saying so, and the shared one: the
// answer is whole.
TEST_P(ShowAllReplay, EachElementIsItsGroupsShowAnswer)
{
    const Capture &capture = GetParam();
    const std::string dir = std::filesystem::path(capture.report).parent_path().string();
    const Answer all = replayed();
    ASSERT_TRUE(all.text.exited(0)) << all.text.exit_status << ": " << all.text.err;
    EXPECT_EQ(tool_lines(all.text.err), "");
    EXPECT_NE(read_file(base_of(capture.report) + ".stderr")
                  .find("Cannot access VG kt_foreign with system ID otherhost with unknown local system ID."),
              std::string::npos);

    std::vector<std::string> order;
    const nlohmann::json report = nlohmann::json::parse(read_file(capture.report));
    for (const nlohmann::json &object : report.at("report"))
        order.push_back(object.at("vg").at(0).at("vg_name").get<std::string>());
    std::vector<std::string> kinds = order;
    std::sort(kinds.begin(), kinds.end());
    ASSERT_EQ(kinds, (std::vector<std::string>{"kt_exported", "kt_linear", "kt_missing_pv", "kt_raid1",
                                               "kt_snapshot", "kt_thin"}));

    const std::optional<std::vector<std::string>> got = element_bytes(all.binary.out);
    ASSERT_TRUE(got) << "the -b answer is not in normal form";
    ASSERT_EQ(got->size(), order.size()) << all.text.out;
    std::string expected_text = "[";
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const Answer shown = replay(dir + "/show-" + order[i] + ".json", {"show", order[i]});
        ASSERT_TRUE(shown.text.exited(0) && shown.binary.exited(0)) << shown.text.err;
        EXPECT_EQ((*got)[i], shown.binary.out);
        expected_text += (i ? ", " : "") + shown.text.out.substr(0, shown.text.out.size() - 1);
    }
    EXPECT_EQ(all.text.out, expected_text + "]\n");
}

INSTANTIATE_TEST_SUITE_P(Lvm, ShowAllReplay, ::testing::ValuesIn(show_all_captures()),
                         [](const auto &info) { return info.param.what; });

}  // namespace
