// SPDX-License-Identifier: GPL-2.0-or-later
// The fault table's rows that the stand-in LVM plays (the table and its
// fixture: support/fault_table.h): LVM failing, huge, unreadable or
// non-UTF-8 reports, readers that leave early or late on a non-blocking
// pipe, and the callers other than root that need no real LVM.
#include "fault_table.h"
#include "values.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string vg0_report()
{
    return read_file(source_path("captures/show-vg0.json"));
}

std::string vg0_text()
{
    return read_file(source_path("expected/show-vg0.txt"));
}

// A `vgs` report of `count` names of 120 bytes, and the list value the tool
// must make of it; made once for each count.
struct ManyNames {
    std::string report;
    std::string text;
    std::string bytes;
};

const ManyNames &many_names(std::size_t count)
{
    static std::map<std::size_t, ManyNames> made;
    auto [it, is_new] = made.try_emplace(count);
    if (!is_new)
        return it->second;
    ManyNames &names = it->second;
    names.report = "{\"report\":[{\"vg\":[";
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "vg" + std::to_string(i);
        name.resize(120, 'x');
        names.report += (i ? "," : "") + std::string("{\"vg_name\":\"") + name + "\"}";
        g_variant_builder_add(&list, "s", name.c_str());
    }
    names.report += "]}]}\n";
    GVariant *value = g_variant_ref_sink(g_variant_builder_end(&list));
    names.text = take_text(g_variant_print(value, FALSE)) + "\n";
    names.bytes = normal_form_bytes(value);
    g_variant_unref(value);
    return names;
}

constexpr std::size_t HUNDRED_MIB = std::size_t(100) << 20;
// Names enough for a report of 100 MiB.
constexpr std::size_t HUGE_COUNT = HUNDRED_MIB / 135 + 1;
// Names enough to fill any pipe many times over.
constexpr std::size_t PIPE_COUNT = 20000;
// What a reader that leaves early takes first.
const std::size_t TAKEN = RunOptions{}.taken;

// The vg0 report with a "log" member of 100 MiB beside it, as later LVM
// versions print one: it is passed over, however large.
std::string vg0_report_with_huge_log()
{
    std::string entry = R"({"log_seq_num":1,"log_type":"status","log_message":")" +
                        std::string(1000, 'm') + R"(","log_errno":0,"log_ret_code":1})";
    std::string log;
    log.reserve(HUNDRED_MIB + entry.size());
    while (log.size() < HUNDRED_MIB)
        log += (log.empty() ? "" : ",") + entry;
    std::string report = vg0_report();
    return report.replace(report.rfind('}'), 1, ",\"log\":[" + log + "]}");
}

// The vg0 report with its "vg" sub-report only.
std::string vg0_report_vg_only()
{
    std::string report = vg0_report();
    return report.substr(0, report.rfind(',', report.find("\"pv\""))) + "}]}\n";
}

const char WARNING[] = "  WARNING: Device /dev/sdz has size of 0 sectors.";

const Fault FAULTS[] = {
    // LVM's own failures: no answer.  Where LVM failed it says why; where it
    // exited 0 without a report, or died, the tool says so.
    {.what = "list_lvm_exits_3", .args = {"list"}, .env = {{"FAKE_LVM_STATUS", "3"}},
     .status = exits(2), .out = literally(""), .err = ""},
    {.what = "show_lvm_exits_3_after_a_report", .args = {"show", "vg0"},
     .lvm_prints = vg0_report, .env = {{"FAKE_LVM_STATUS", "3"}}, .status = exits(2), .out = literally(""),
     .err = ""},
    {.what = "list_lvm_prints_nothing", .args = {"list"}, .status = exits(2),
     .out = literally(""), .err = failure_line(Failure::UnreadableReport, "vgs, at byte 0")},
    {.what = "list_lvm_interrupted_with_an_empty_list", .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[]}]})"); }, .env = {{"FAKE_LVM_STATUS", "5"}},
     .status = exits(2), .out = literally(""), .err = ""},
    {.what = "list_lvm_segfaults", .args = {"list"},
     .env = {{"FAKE_LVM_SIGNAL", "SEGV"}}, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::LvmKilled, "SIGSEGV")},
    {.what = "show_lvm_segfaults_after_a_report", .args = {"show", "vg0"},
     .lvm_prints = vg0_report, .env = {{"FAKE_LVM_SIGNAL", "SEGV"}}, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::LvmKilled, "SIGSEGV")},
    {.what = "list_name_not_utf8", .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[{"vg_name":"vg)") + "\xff\"}]}]}"; },
     .status = exits(0), .out = literally("['vg\xef\xbf\xbd']\n"), .err = ""},
    {.what = "show_lv_name_not_utf8", .args = {"show", "vg0"},
     .lvm_prints = [] { return replaced(vg0_report(), "\"lv_name\":\"root\"", "\"lv_name\":\"ro\xc3ot\""); },
     .status = exits(0),
     .out = [](FaultContext &) { return replaced(vg0_text(), "'name': <'root'>", "'name': <'ro\xef\xbf\xbdot'>"); },
     .err = ""},
    {.what = "show_lvm_warns_while_succeeding", .args = {"show", "vg0"},
     .lvm_prints = vg0_report, .env = {{"FAKE_LVM_STDERR", WARNING}}, .status = exits(0),
     .out = [](FaultContext &) { return vg0_text(); }, .err = std::string(WARNING) + "\n"},
    {.what = "list_huge_report", .args = {"list"},
     .lvm_prints = [] { return many_names(HUGE_COUNT).report; }, .status = exits(0),
     .out = [](FaultContext &) { return many_names(HUGE_COUNT).text; }, .err = ""},
    {.what = "show_huge_report", .args = {"show", "vg0"},
     .lvm_prints = vg0_report_with_huge_log, .status = exits(0), .out = [](FaultContext &) { return vg0_text(); },
     .err = ""},
    // LVM prints every sub-report asked for, an empty one too: a report
    // without one is not a machine without groups or a group without LVs.
    {.what = "list_report_without_report_objects", .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[]})"); }, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::UnreadableReport, "vgs, at byte 13: no report object")},
    {.what = "list_report_object_without_vg", .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{}]})"); }, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::UnreadableReport, "vgs, at byte 13: no \"vg\" sub-report")},
    {.what = "show_report_with_only_vg", .args = {"show", "vg0"},
     .lvm_prints = vg0_report_vg_only, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::UnreadableReport, "fullreport, at byte 234: no \"pv\" sub-report")},
    // Numbers that do not fit in 64 bits once scaled are unreadable, never
    // wrapped: 2^42 extents of 4 MiB (an LV of 0 bytes, wrapped) make the
    // group unreadable; a percentage beyond them is no value.
    {.what = "show_lv_size_beyond_64_bits", .args = {"show", "vg0"},
     .lvm_prints =
         [] { return replaced(vg0_report(), "\"seg_size_pe\":\"10\"", "\"seg_size_pe\":\"4398046511104\""); },
     .status = exits(2), .out = literally(""), .err = failure_line(Failure::UnreadableReport, "fullreport: the size of LV \"root\" beyond 64 bits")},
    {.what = "show_percent_beyond_64_bits", .args = {"show", "vg0"},
     .lvm_prints =
         [] {
             return replaced(vg0_report(), "\"data_percent\":\"12.34\"",
                             "\"data_percent\":\"18446744073709551615\"");
         },
     .status = exits(0),
     .out = [](FaultContext &) { return replaced(vg0_text(), "'data_percent': <uint64 12340000>, ", ""); },
     .err = ""},
    // Run by a user other than root, LVM opens none of the group's devices
    // (root/fault_test.cpp); the names it does list stand.  An effective
    // user other than root is enough for LVM's warning, and for the list's
    // failure.
    {.what = "list_as_nobody_names_stand", .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[{"vg_name":"zeta"}]}]})"); },
     .status = exits(0), .out = literally("['zeta']\n"), .err = "", .caller = Caller::Nobody},
    {.what = "list_as_effective_user_nobody", .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[]}]})"); }, .status = exits(2),
     .out = literally(""), .err = failure_line(Failure::EmptyListWithoutRoot),
     .caller = Caller::EffectiveNobody},

    // Readers of standard output.
    {.what = "text_read_one_byte_at_a_time", .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::OneByteAtATime,
     .status = exits(0), .out = [](FaultContext &) { return many_names(PIPE_COUNT).text; }, .err = ""},
    {.what = "binary_read_one_byte_at_a_time", .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::OneByteAtATime,
     .status = exits(0), .out = [](FaultContext &) { return many_names(PIPE_COUNT).bytes; }, .err = ""},
    // Standard output non-blocking, its reader late: the tool waits for it.
    {.what = "text_non_blocking_read_late", .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::NonBlockingLate,
     .status = exits(0), .out = [](FaultContext &) { return many_names(PIPE_COUNT).text; }, .err = ""},
    {.what = "binary_non_blocking_read_late", .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::NonBlockingLate,
     .status = exits(0), .out = [](FaultContext &) { return many_names(PIPE_COUNT).bytes; }, .err = ""},
    // The reader has gone: the tool ends as command-line tools do, by
    // SIGPIPE, having written nothing but the start of the value.
    {.what = "text_reader_leaves_early", .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .status = killed_by(SIGPIPE),
     .out = [](FaultContext &) { return many_names(PIPE_COUNT).text.substr(0, TAKEN); }, .err = ""},
    {.what = "binary_reader_leaves_early", .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .status = killed_by(SIGPIPE),
     .out = [](FaultContext &) { return many_names(PIPE_COUNT).bytes.substr(0, TAKEN); }, .err = ""},
    // A caller that ignores SIGPIPE sees the failed write instead.
    {.what = "text_reader_leaves_early_sigpipe_ignored", .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .sigpipe_ignored = true, .status = exits(1),
     .out = [](FaultContext &) { return many_names(PIPE_COUNT).text.substr(0, TAKEN); },
     .err = "Write error: Broken pipe\n"},
    {.what = "binary_reader_leaves_early_sigpipe_ignored", .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .sigpipe_ignored = true, .status = exits(1),
     .out = [](FaultContext &) { return many_names(PIPE_COUNT).bytes.substr(0, TAKEN); },
     .err = "Write error: Broken pipe\n"},
};

class Faults : public FaultTable {
protected:
    Faults() : FaultTable(Lvm::Fake) {}
};

TEST_P(Faults, EndAsTheyMust)
{
    end_as_they_must();
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(FAULTS),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
