// SPDX-License-Identifier: GPL-2.0-or-later
// show-all against the stand-in LVM: one fullreport of every group, each
// element the very value show answers for its group, in text and in bytes,
// in LVM's order; and every way the run can fail or leave a group out.
#include "fake_lvm.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

using nlohmann::json;

class ShowAllProcess : public FakeLvmTest {};

// A group's report object from one show capture (a fullreport of it alone).
json report_object(const std::string &capture)
{
    return json::parse(read_file(capture)).at("report").at(0);
}

json machine(const std::vector<json> &objects)
{
    return {{"report", objects}};
}

// The groups of the real-LVM scenarios that show answered, one fullreport
// of them all: each element is what show answers on that group's capture.
TEST_F(ShowAllProcess, EachElementIsItsGroupsShowValue)
{
    std::vector<std::string> captures;
    for (const auto &entry : std::filesystem::directory_iterator(source_path("captures/scenarios"))) {
        const std::string base = entry.path().string().substr(0, entry.path().string().size() - 5);
        if (entry.path().extension() == ".json" && entry.path().stem() != "list" &&
            read_file(base + ".status") == "0\n")
            captures.push_back(entry.path().string());
    }
    std::sort(captures.begin(), captures.end());
    ASSERT_GE(captures.size(), 8u);
    std::vector<json> objects;
    for (const std::string &capture : captures)
        objects.push_back(report_object(capture));
    const std::string all = dir.write("all.json", as_lvm_prints(machine(objects)));

    ProgramRun text = run_with_answer_file({"show-all"}, all);
    ASSERT_TRUE(text.exited(0)) << text.err;
    ProgramRun binary = run_with_answer_file({"-b", "show-all"}, all);
    ASSERT_TRUE(binary.exited(0)) << binary.err;
    EXPECT_EQ(logged("arg"), expected_lvm_args("show-all"));

    GBytes *bytes = g_bytes_new(binary.out.data(), binary.out.size());
    GVariant *value = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("aa{sv}"), bytes, FALSE));
    g_bytes_unref(bytes);
    ASSERT_TRUE(g_variant_is_normal_form(value));
    ASSERT_EQ(g_variant_n_children(value), captures.size());
    std::string expected_text = "[";
    for (std::size_t i = 0; i < captures.size(); ++i) {
        SCOPED_TRACE(captures[i]);
        const std::string vg = "kt_" + std::filesystem::path(captures[i]).stem().string();
        ProgramRun shown = run_with_answer_file({"show", vg}, captures[i]);
        ProgramRun shown_bytes = run_with_answer_file({"-b", "show", vg}, captures[i]);
        ASSERT_TRUE(shown.exited(0) && shown_bytes.exited(0)) << shown.err;
        expected_text += (i ? ", " : "") + shown.out.substr(0, shown.out.size() - 1);
        GVariant *element = g_variant_get_child_value(value, i);
        EXPECT_EQ(std::string(static_cast<const char *>(g_variant_get_data(element)), g_variant_get_size(element)),
                  shown_bytes.out);
        g_variant_unref(element);
    }
    g_variant_unref(value);
    EXPECT_EQ(text.out, expected_text + "]\n");
}

// Each LVM release's own report of one group, as show-all reads it.
TEST_F(ShowAllProcess, EveryLvmReleasesReport)
{
    for (const char *version : {"2.03.11", "2.03.16", "2.03.31"}) {
        const std::string capture = source_path(std::string("captures/lvm-") + version + "/show-rvg_thin.json");
        ProgramRun shown = run_with_answer_file({"show", "rvg_thin"}, capture);
        ProgramRun all = run_with_answer_file({"show-all"}, capture);
        ASSERT_TRUE(shown.exited(0)) << version << shown.err;
        EXPECT_TRUE(all.exited(0)) << version << all.err;
        EXPECT_EQ(all.out, "[" + shown.out.substr(0, shown.out.size() - 1) + "]\n") << version;
    }
}

// What a run answers where LVM leaves groups out, fails, or its report is
// not one: a group show would not answer is left out with a line and status
// 3; one show never opens by design (another host's) leaves the answer
// whole; a run that gave no report is status 2 and nothing.
TEST_F(ShowAllProcess, GroupsLeftOutAndFailures)
{
    const json linear = report_object(source_path("captures/scenarios/linear.json"));
    const json thin = report_object(source_path("captures/scenarios/thin.json"));
    json overflowing = linear;
    overflowing["vg"][0]["vg_name"] = "big";
    overflowing["seg"][0]["seg_size_pe"] = "18446744073709551615";
    json twin = linear;
    twin["vg"][0]["vg_uuid"] = "Twin00-0000-0000-0000-0000-0000-000000";
    const std::string both = as_lvm_prints(machine({linear, thin}));
    ProgramRun alone = run_with_answer_file({"show", "kt_linear"}, source_path("captures/scenarios/linear.json"));
    ASSERT_TRUE(alone.exited(0));
    const std::string linear_text = alone.out.substr(0, alone.out.size() - 1);
    const std::string left_out = failure_line(Failure::GroupLeftOut);
    // Run by another user, LVM passes over the devices it may not open.
    const bool as_root = getuid() == 0 && geteuid() == 0;

    struct Case {
        const char *what;
        std::string report;
        EnvChanges env;
        int status;
        std::string out_starts;  // the answer's first bytes; "" for no answer
        std::string tool_says;
    };
    const Case cases[] = {
        {"no_groups", R"({"report": []})", {}, as_root ? 0 : 2, as_root ? "[]\n" : "",
         as_root ? "" : failure_line(Failure::EmptyListWithoutRoot)},
        {"unread_group", both, {{"FAKE_LVM_STDERR", "  WARNING: Reading VG odd on /dev/loop2 failed."}}, 3,
         "[" + linear_text + ", {", failure_line(Failure::GroupLeftOut, "odd: LVM could not read its metadata")},
        {"unread_twice",
         both, {{"FAKE_LVM_STDERR", "WARNING: Reading VG odd on /dev/a failed.\nWARNING: Reading VG odd on /dev/b failed."}},
         3, "[" + linear_text, failure_line(Failure::GroupLeftOut, "odd: LVM could not read its metadata")},
        // One copy of a group that LVM read from another.
        {"unread_copy_of_a_reported_group", both,
         {{"FAKE_LVM_STDERR", "WARNING: Reading VG kt_thin on /dev/loop2 failed."}}, 0, "[" + linear_text, ""},
        {"numbers_beyond_64_bits", as_lvm_prints(machine({linear, overflowing})), {}, 3, "[" + linear_text + "]\n",
         failure_line(Failure::GroupLeftOut, "big: the size of LV \"lv0\" beyond 64 bits")},
        {"another_hosts_group", both,
         {{"FAKE_LVM_STDERR", "  Cannot access VG frn with system ID otherhost with local system ID here."}}, 0,
         "[" + linear_text, ""},
        {"two_groups_of_one_name", as_lvm_prints(machine({linear, twin})), {}, 0,
         "[" + linear_text + ", {'name': <'kt_linear'>, 'uuid': <'Twin00", ""},
        {"lvm_failed_on_a_group_it_reported_others", both, {{"FAKE_LVM_STATUS", "5"}}, 3, "[" + linear_text,
         failure_line(Failure::GroupLeftOut, "one LVM did not name: it ended with status 5")},
        {"lvm_failed_reporting_none", R"({"report": []})", {{"FAKE_LVM_STATUS", "5"}}, 2, "", ""},
        {"lvm_killed", both, {{"FAKE_LVM_SIGNAL", "KILL"}}, 2, "", failure_line(Failure::LvmKilled, "SIGKILL")},
        {"not_json", "  Volume group not found\n", {}, 2, "",
         failure_line(Failure::UnreadableReport, "fullreport, at byte 2")},
        {"a_sub_report_missing", R"({"report":[{"vg":[]}]})", {}, 2, "",
         failure_line(Failure::UnreadableReport, "fullreport, at byte 20: no \"pv\" sub-report")},
    };
    for (const Case &c : cases) {
        ProgramRun run = run_with_answer({"show-all"}, c.report, c.env);
        EXPECT_TRUE(run.exited(c.status)) << c.what << ": " << run.err;
        if (c.out_starts.empty()) {
            EXPECT_EQ(run.out, "") << c.what;
        } else {
            EXPECT_EQ(run.out.substr(0, c.out_starts.size()), c.out_starts) << c.what;
        }
        EXPECT_EQ(tool_lines(run.err), c.tool_says) << c.what;
        if (c.status == 3) {
            EXPECT_EQ(tool_lines(run.err).rfind(left_out.substr(0, left_out.size() - 1), 0), 0u) << c.what;
        }
    }
    ProgramRun missing = run_program(tool_command(KESTRO_NO_LVM_TOOL, {"show-all"}));
    EXPECT_TRUE(missing.exited(2));
    EXPECT_EQ(missing.out, "");
}

// Under -f a fullreport of every group that met the host's own group
// without the host's system ID (LVM exits 0, passing over it) is made again
// with the ID, as show's is; only that run's messages reach the caller.
TEST_F(ShowAllProcess, NoLockingReadsTheHostsGroupsWithTheHostsSystemId)
{
    const std::string linear = source_path("captures/scenarios/linear.json");
    ProgramRun result = run_with_runs(
        {"-f", "show-all"},
        {{"LVM_SYSTEM_DIR", std::nullopt},
         {"FAKE_LVM_STDERR_1", "  Cannot access VG kt_linear with system ID p4host with unknown local system ID."},
         {"FAKE_LVM_OUTPUT_1", dir.write("none.json", R"({"report": []})")},
         {"FAKE_LVM_PRINTS_2", "  system ID: p4host"},
         {"FAKE_LVM_OUTPUT_2", ""},
         {"FAKE_LVM_STDERR_3", "  third run"},
         {"FAKE_LVM_OUTPUT", linear}});
    EXPECT_EQ(runs(), 3);
    ASSERT_TRUE(result.exited(0)) << result.err;
    EXPECT_EQ(result.out.rfind("[{'name': <'kt_linear'>", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "  third run\n");
    const std::vector<std::string> retried = logged("arg", 3);
    ASSERT_GT(retried.size(), 7u);
    EXPECT_EQ(retried[6], "--config");
    EXPECT_NE(retried[7].find("local{system_id=\"p4host\"}"), std::string::npos) << retried[7];
}

}  // namespace
