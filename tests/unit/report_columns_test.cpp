// SPDX-License-Identifier: GPL-2.0-or-later
// The layer's column tables (lvm_report/lvm_commands.h) against the places
// that must follow them: the properties the builders ask for, and the fuzz
// dictionary.
#include "lvm_query/lvm_query.h"
#include "lvm_report/lvm_app_from_report.h"
#include "lvm_report/process/lvm_commands.h"

#include "fullreport.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

using namespace lvm_report;
using namespace test_support;

namespace {

// A report of group "1" with one row in each sub-report, every cell "1":
// every LV property the layer answers then has a value.
std::string report_with_every_cell_set()
{
    auto every_cell = [](VgReportSection section) {
        nlohmann::json cells;
        for (const char *column : VG_REPORT[section].columns)
            cells[column] = "1";
        return cells;
    };
    return fullreport({.vg = every_cell(VG_SECTION),
                       .pvs = {every_cell(PV_SECTION)},
                       .lvs = {every_cell(LV_SECTION)},
                       .segs = {every_cell(SEG_SECTION)}});
}

// The builders ask for exactly the properties the layer answers: a name it
// does not answer would leave a key out of every LV, silently.
TEST(ReportColumns, BuildersAskForEveryAnsweredProperty)
{
    std::unique_ptr<lvm, void (*)(lvm_t)> handle(handle_without_lvm(), lvm_quit);
    vg_t vg = open_vg_from_report(handle.get(), report_with_every_cell_set(), "1");
    ASSERT_NE(vg, nullptr);
    lv_t lv = dm_list_item<lvm_lv_list>(lvm_vg_list_lvs(vg)->n)->lv;
    std::set<std::string> answered;
    for (const char *column : LV_COLUMNS)
        if (lvm_lv_get_property(lv, column).is_valid)
            answered.insert(column);
    const std::set<std::string> asked(std::begin(LV_REPORT_PROPERTIES), std::end(LV_REPORT_PROPERTIES));
    EXPECT_EQ(asked, answered);
    EXPECT_EQ(asked.size(), std::size(LV_REPORT_PROPERTIES)) << "a property asked for twice";
}

// libFuzzer's dictionary holds every sub-report and column name the layer
// reads, as the JSON keys they are.
TEST(ReportColumns, FuzzDictionaryHoldsEveryName)
{
    std::ifstream dict(source_path("../fuzz/report.dict"));
    ASSERT_TRUE(dict) << "no fuzz/report.dict";
    std::set<std::string> words;
    for (std::string line; std::getline(dict, line);)
        words.insert(line);
    for (const auto *report : {&VG_NAMES_REPORT, &VG_REPORT})
        for (const ReportSection &section : *report) {
            EXPECT_TRUE(words.contains("\"\\\"" + std::string(section.name) + "\\\"\"")) << section.name;
            for (const char *column : section.columns)
                EXPECT_TRUE(words.contains("\"\\\"" + std::string(column) + "\\\"\"")) << column;
        }
}

}  // namespace
