// SPDX-License-Identifier: GPL-2.0-or-later
// The LV properties answered from a report row, as the old library answered
// them, including states only a machine with device-mapper reaches (active
// pools and volumes, syncing raids, merging snapshots).
#include "lvm_query/lvm_query.h"
#include "lvm_report/lvm_app_from_report.h"
#include "lvm_report/model/group.h"

#include "fake_lvm.h"
#include "fullreport.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace {

using test_support::PrintTo;
using test_support::read_file;
using test_support::source_path;

// One line of lv_properties.table: an LV's report row and the properties the
// old library gave for it.
struct Row {
    // Also the test's name in gtest, see the name function below, so it must be unique in the
    // table and hold only ASCII letters, digits and underscores.
    std::string what;
    std::map<std::string, std::string> cells;             // column -> the row's text
    std::vector<std::pair<std::string, uint64_t>> segments; // segtype, stripes
    std::map<std::string, std::string> expected;           // property -> its answer
};

// The table is split at white space, so an empty value can't be written as nothing; it stands as
// two quote characters and becomes the empty string here. Other cells pass through unchanged.
std::string cell_text(const std::string &cell)
{
    return cell == "\"\"" ? "" : cell;
}

// The table's header names its columns: "lv", then "segments" and the
// report's "lv" columns up to "|", then the properties.
std::vector<Row> table_rows()
{
    std::istringstream table(read_file(source_path("unit/lv_properties.table")));
    const std::set<std::string> properties(std::begin(LV_REPORT_PROPERTIES), std::end(LV_REPORT_PROPERTIES));
    std::vector<std::string> header;
    std::size_t bar = 0;
    std::vector<Row> rows;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::vector<std::string> cells{std::istream_iterator<std::string>(words), {}};
        if (header.empty()) {
            auto at_bar = std::find(cells.begin(), cells.end(), "|");
            if (cells.empty() || cells[0] != "lv" || std::count(cells.begin(), at_bar, "segments") != 1 ||
                at_bar == cells.end())
                throw std::runtime_error("lv_properties.table: not a header: " + line);
            bar = static_cast<std::size_t>(at_bar - cells.begin());
            for (std::size_t i = bar + 1; i < cells.size(); ++i)
                if (!properties.contains(cells[i]))
                    throw std::runtime_error("lv_properties.table: not a property: " + cells[i]);
            header = std::move(cells);
            continue;
        }
        if (cells.size() != header.size() || cells[bar] != "|")
            throw std::runtime_error("lv_properties.table: not " + std::to_string(header.size()) +
                                     " columns: " + line);
        Row row{cells[0], {}, {}, {}};
        for (std::size_t i = 1; i < bar; ++i) {
            if (header[i] != "segments") {
                row.cells[header[i]] = cell_text(cells[i]);
                continue;
            }
            std::istringstream segments(cells[i] == "none" ? "" : cells[i]);
            for (std::string segment; std::getline(segments, segment, ',');)
                row.segments.emplace_back(segment.substr(0, segment.find(':')),
                                          std::stoull(segment.substr(segment.find(':') + 1)));
        }
        for (std::size_t i = bar + 1; i < cells.size(); ++i)
            row.expected[header[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

// A one-LV group with 4 MiB extents; each segment is 2 extents.
std::string report_for(const Row &row)
{
    test_support::GroupRows rows;
    rows.vg = {{"vg_name", "vg"}, {"vg_uuid", "U"}, {"vg_size", "100"}, {"vg_free", "0"},
               {"vg_extent_size", "4194304"}};
    nlohmann::json lv = {{"lv_uuid", "L"}, {"lv_name", "lv"}, {"seg_count", std::to_string(row.segments.size())}};
    for (const auto &[column, text] : row.cells)
        lv[column] = text;
    rows.lvs = {lv};
    for (const auto &[segtype, stripes] : row.segments)
        rows.segs.push_back({{"lv_uuid", "L"}, {"seg_size_pe", "2"}, {"stripes", std::to_string(stripes)},
                             {"segtype", segtype}});
    return test_support::fullreport(rows);
}

// The one LV of a row's group, opened as the queries open it.
struct OpenedLv {
    std::unique_ptr<lvm, void (*)(lvm_t)> handle{lvm_report::handle_without_lvm(), lvm_quit};
    lv_t lv = nullptr;

    explicit OpenedLv(const Row &row)
    {
        if (vg_t vg = lvm_report::open_vg_from_report(handle.get(), report_for(row), "vg"))
            lv = dm_list_item<lvm_lv_list>(lvm_vg_list_lvs(vg)->n)->lv;
    }
};

// A property's answer through the old library's call, as the table writes it.
std::string answer(lv_t lv, const char *name)
{
    lvm_property_value v = lvm_lv_get_property(lv, name);
    if (!v.is_valid)
        return "none";
    if (v.is_string)
        return *v.value.string ? v.value.string : "\"\"";
    if (v.value.integer == lvm_report::PERCENT_NOT_APPLICABLE.millionths)
        return "INV";
    if (v.value.integer == lvm_report::PERCENT_MERGE_FAILED.millionths)
        return "INV-1";
    return std::to_string(v.value.integer);
}

class LvProperties : public ::testing::TestWithParam<Row> {};

// Each property by the builders' own name, and by a copy of it, which is
// found by its text rather than its address.
TEST_P(LvProperties, AreTheOldLibrarysAnswers)
{
    OpenedLv opened(GetParam());
    ASSERT_NE(opened.lv, nullptr);
    for (const char *name : LV_REPORT_PROPERTIES) {
        auto expected = GetParam().expected.find(name);
        ASSERT_NE(expected, GetParam().expected.end()) << "no column for " << name;
        EXPECT_EQ(answer(opened.lv, name), expected->second) << name;
        EXPECT_EQ(answer(opened.lv, std::string(name).c_str()), expected->second) << name << " as a copy";
    }
}

// gtest calls table_rows while it registers the tests, so an exception from a bad table comes
// before any test has run.
INSTANTIATE_TEST_SUITE_P(Table, LvProperties, ::testing::ValuesIn(table_rows()),
                         [](const auto &info) { return info.param.what; });

// Any other name has no value: names one letter off, shorter or longer, in
// another case, of the LV's own columns that are no property; the
// properties they are near have one.
TEST(LvReport, OtherNamesHaveNoValue)
{
    OpenedLv opened(Row{"", {{"lv_attr", "-wi-a-----"}, {"lv_path", "/dev/vg/lv"}, {"data_percent", "1.00"},
                             {"lv_metadata_size", "4096"}},
                        {{"linear", 1}}, {}});
    ASSERT_NE(opened.lv, nullptr);
    for (const char *near : {"lv_attr", "lv_path", "data_percent", "lv_metadata_size"})
        ASSERT_NE(answer(opened.lv, near), "none") << near;
    for (const char *other : {"lv_size", "", "l", "lv_", "lv_a", "lv_attx", "lv_attr_", "lv_atr", "LV_ATTR",
                              "lv_pat", "data_percents", "lv_metadata_siz", "lv_uuid", "lv_name", "seg_count"})
        EXPECT_EQ(answer(opened.lv, other), "none") << other;
}

// Sizes come from the segments, joined to their LVs however the segment rows
// are ordered; numbers may be JSON numbers; the lists keep the report's order.
TEST(LvReport, GroupFromReport)
{
    test_support::GroupRows rows;
    rows.vg = {{"vg_name", "vg"}, {"vg_uuid", "VU"}, {"vg_size", 125829120}, {"vg_free", 4194304},
               {"vg_extent_size", 4194304}};
    rows.pvs = {{{"pv_name", "/dev/b"}, {"pv_uuid", "PB"}, {"pv_size", "62914560"}, {"pv_free", "0"}},
                {{"pv_name", "[unknown]"}, {"pv_uuid", "PA"}, {"pv_size", "62914560"}, {"pv_free", "4194304"}}};
    // json_std prints null where older LVM prints "".
    for (const auto &[uuid, name, segments] : {std::tuple{"Z", "zz", 2}, {"A", "aa", 1}, {"E", "empty", 0}})
        rows.lvs.push_back({{"lv_uuid", uuid}, {"lv_name", name}, {"lv_attr", "-wi-XX----"},
                            {"lv_path", std::string("/dev/vg/") + name}, {"data_percent", nullptr},
                            {"metadata_percent", nullptr}, {"copy_percent", nullptr}, {"lv_metadata_size", nullptr},
                            {"seg_count", segments}});
    rows.segs = {{{"lv_uuid", "A"}, {"seg_size_pe", 7}, {"stripes", 1}, {"segtype", "linear"}},
                 {{"lv_uuid", "Z"}, {"seg_size_pe", 3}, {"stripes", 1}, {"segtype", "linear"}},
                 {{"lv_uuid", "Z"}, {"seg_size_pe", 5}, {"stripes", 2}, {"segtype", "striped"}}};
    // LVM 2.03.26 and later print a "log" beside the report.
    std::string json = test_support::fullreport(rows);
    json.insert(json.size() - 1,
                R"(,"log":[{"log_seq_num":1,"log_type":"status","log_context":"processing","log_object_type":"cmd",)"
                R"("log_object_name":"","log_object_id":"","log_object_group":"","log_object_group_id":"",)"
                R"("log_message":"","log_errno":0,"log_ret_code":1}])");
    std::optional<lvm_report::Group> group = lvm_report::group_from_json(json, "vg");
    ASSERT_TRUE(group);
    lvm_report::set_lv_properties(*group);
    EXPECT_EQ(group->name, "vg");
    EXPECT_EQ(group->uuid, "VU");
    EXPECT_EQ(group->size, 125829120u);
    EXPECT_EQ(group->free, 4194304u);
    EXPECT_EQ(group->extent_size, 4194304u);

    std::vector<std::pair<std::string, uint64_t>> lvs;
    for (const lvm_report::LogicalVolume &lv : group->lvs)
        lvs.emplace_back(lv.report.name, lv.size);
    EXPECT_EQ(lvs, (std::vector<std::pair<std::string, uint64_t>>{
                       {"zz", 8 * 4194304u}, {"aa", 7 * 4194304u}, {"empty", 0}}));
    EXPECT_EQ(group->lvs[0].properties.copy_percent, lvm_report::PERCENT_NOT_APPLICABLE);

    std::vector<std::string> pvs;
    for (const lvm_report::PhysicalVolume &pv : group->pvs)
        pvs.push_back(std::string(pv.name) + " " + std::string(pv.uuid) + " " + std::to_string(pv.size) + " " +
                      std::to_string(pv.free));
    EXPECT_EQ(pvs, (std::vector<std::string>{"/dev/b PB 62914560 0", "[unknown] PA 62914560 4194304"}));
}

// The group opens only when the report is whole and holds just that group.
TEST(LvReport, GroupNotOpened)
{
    const std::string vg_row = R"({"vg_name":"vg","vg_uuid":"U","vg_size":"8","vg_free":"0","vg_extent_size":"4"})";
    const std::string rest = R"("pv":[],"lv":[],"seg":[])";
    // A group of one LV of two segments, each `extents` 4-byte extents.
    auto lv_of_extents = [](const char *extents) {
        test_support::GroupRows rows;
        rows.vg = {{"vg_name", "vg"}, {"vg_uuid", "U"}, {"vg_size", "8"}, {"vg_free", "0"}, {"vg_extent_size", "4"}};
        rows.lvs = {{{"lv_uuid", "L"}, {"lv_name", "lv"}, {"lv_attr", "-wi-------"}, {"seg_count", "2"}}};
        for (int s = 0; s < 2; ++s)
            rows.segs.push_back({{"lv_uuid", "L"}, {"seg_size_pe", extents}, {"stripes", "1"}, {"segtype", "linear"}});
        return test_support::fullreport(rows);
    };
    struct Case {
        const char *what;
        std::string json;
    };
    const Case cases[] = {
        {"no_group", R"({"report":[]})"},
        {"other_group", R"({"report":[{"vg":[{"vg_name":"vg2","vg_uuid":"U","vg_size":"8","vg_free":"0","vg_extent_size":"4"}],)" + rest + "}]}"},
        {"two_groups", R"({"report":[{"vg":[)" + vg_row + "," + vg_row + "]," + rest + "}]}"},
        {"truncated", R"({"report":[{"vg":[)" + vg_row + "]," + rest},
        {"size_not_a_number", R"({"report":[{"vg":[{"vg_name":"vg","vg_uuid":"U","vg_size":"8B","vg_free":"0","vg_extent_size":"4"}],)" + rest + "}]}"},
        {"size_undefined", R"({"report":[{"vg":[{"vg_name":"vg","vg_uuid":"U","vg_size":"","vg_free":"0","vg_extent_size":"4"}],)" + rest + "}]}"},
        {"no_lv_section_columns", R"({"report":[{"vg":[)" + vg_row + R"(],"pv":[],"lv":[{"lv_name":"x"}],"seg":[]}]})"},
        {"only_the_vg_section", R"({"report":[{"vg":[)" + vg_row + "]}]}"},
        {"no_seg_section", R"({"report":[{"vg":[)" + vg_row + R"(],"pv":[],"lv":[]}]})"},
        // An LV's size beyond 64 bits: its extents times 4-byte extents, and
        // the sum of its segments' extents.
        {"lv_size_overflows", lv_of_extents("2305843009213693952")},
        {"lv_extents_overflow", lv_of_extents("9223372036854775808")},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(lvm_report::group_from_json(c.json, "vg")) << c.what;
}

TEST(LvReport, VolumeGroupNames)
{
    const std::string longest(127, 'v');
    // Names of 127 characters are still accepted. A hyphen is refused just at the start, and dots
    // just when the whole name is "." or "..", so "..." and "a.." pass.
    for (const char *good : {"vg0", "a", "VG_1.2-3+4", "...", "a..", longest.c_str()})
        EXPECT_TRUE(lvm_report::is_valid_vg_name(good)) << good;
    const std::string too_long(128, 'v');
    // One character past the longest name is refused, and so are a trailing newline and letters
    // outside ASCII, here the two UTF-8 bytes c3 a9.
    for (const char *bad : {"", "-b", "-", ".", "..", "/dev/vg0", "vg0/lv", "@tag", "a b", "vg0;id",
                            "vg\xc3\xa9", "vg\n", "$vg", too_long.c_str()})
        EXPECT_FALSE(lvm_report::is_valid_vg_name(bad)) << bad;
}

}  // namespace
