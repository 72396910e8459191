// SPDX-License-Identifier: GPL-2.0-or-later
// The LV properties answered from a report row, as the old library answered
// them, including states only a machine with device-mapper reaches (active
// pools and volumes, syncing raids, merging snapshots).
#include "lvm_query/lvm_query.h"
#include "lvm_report/lvm_app_from_report.h"
#include "lvm_report/model/group.h"

#include "fake_lvm.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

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

// The table's columns, left and right of "|", and the report column or
// property each names.
const std::vector<std::string> HEADER = {
    "lv",   "attr", "segments", "data%", "meta%", "copy%", "md_size", "path", "move", "pool",
    "origin", "|", "attr", "path", "move", "pool", "origin", "data%", "meta%", "copy%", "md_size"};
// Both sides of the table are looked up here with at(), so a header name without an entry throws
// std::out_of_range. "lv", "segments" and "|" have none, which is why the loops in table_rows step
// around them.
const std::map<std::string, std::string> REPORT_COLUMN = {
    {"attr", "lv_attr"},       {"data%", "data_percent"},     {"meta%", "metadata_percent"},
    {"copy%", "copy_percent"}, {"md_size", "lv_metadata_size"}, {"path", "lv_path"},
    {"move", "move_pv"},       {"pool", "pool_lv"},           {"origin", "origin"}};

// The table is split at white space, so an empty value can't be written as nothing; it stands as
// two quote characters and becomes the empty string here. Other cells pass through unchanged.
std::string cell_text(const std::string &cell)
{
    return cell == "\"\"" ? "" : cell;
}

std::vector<Row> table_rows()
{
    // Throws on a malformed line rather than skipping it, so that a typing slip in the table can't
    // silently drop a case.
    std::istringstream table(read_file(source_path("unit/lv_properties.table")));
    std::vector<Row> rows;
    bool header_read = false;
    for (std::string line; std::getline(table, line);) {
        // Just a "#" in the first column marks a comment. A line of blanks alone isn't skipped: it
        // splits into no cells and fails the checks below.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        // A run of blanks counts as one separator, so the table's columns may be padded to line
        // up.
        std::vector<std::string> cells{std::istream_iterator<std::string>(words), {}};
        if (!header_read) {
            // The code below takes cells by position, so the header must match HEADER name for
            // name and in order; a moved column would otherwise be read as another property.
            if (cells != HEADER)
                throw std::runtime_error("lv_properties.table: unexpected header: " + line);
            header_read = true;
            continue;
        }
        // The size is tested first, so cells[11] is there to be read. A row has 21 cells: the LV's
        // name and ten inputs at 0 to 10, the bar at 11, nine answers at 12 to 20.
        if (cells.size() != HEADER.size() || cells[11] != "|")
            throw std::runtime_error("lv_properties.table: not " + std::to_string(HEADER.size()) +
                                     " columns: " + line);
        Row row{cells[0], {}, {}, {}};
        // Left of the bar: for example cell 5, under "copy%", becomes the report column
        // copy_percent. The segments cell is a list and is taken apart below.
        for (std::size_t i = 1; i < 11; ++i)
            if (HEADER[i] != "segments")
                row.cells[REPORT_COLUMN.at(HEADER[i])] = cell_text(cells[i]);
        // "linear:1,striped:2" gives the pairs (linear, 1) and (striped, 2), and "none" gives no
        // segment. Without a colon, find returns npos, npos + 1 wraps to 0, and stoull gets the
        // whole text: "linear" alone throws std::invalid_argument.
        std::istringstream segments(cells[2] == "none" ? "" : cells[2]);
        for (std::string segment; std::getline(segments, segment, ',');)
            row.segments.emplace_back(segment.substr(0, segment.find(':')),
                                      std::stoull(segment.substr(segment.find(':') + 1)));
        // The answers stay as written, two quote characters included, because text_of writes an
        // empty string in the same form and the two texts are compared directly.
        for (std::size_t i = 12; i < cells.size(); ++i)
            row.expected[REPORT_COLUMN.at(HEADER[i])] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

// A one-LV group with 4 MiB extents; each segment is 2 extents.
std::string report_for(const Row &row)
{
    using nlohmann::json;
    // seg_count is taken from the segment list so that it agrees with the seg rows written below,
    // and the uuid "L" is what joins those rows to this LV.
    json lv = {{"lv_uuid", "L"}, {"lv_name", "lv"}, {"seg_count", std::to_string(row.segments.size())}};
    for (const auto &[column, text] : row.cells)
        lv[column] = text;
    json segs = json::array();
    for (const auto &[segtype, stripes] : row.segments)
        segs.push_back({{"lv_uuid", "L"}, {"seg_size_pe", "2"}, {"stripes", std::to_string(stripes)},
                        {"segtype", segtype}});
    json vg = {{"vg_name", "vg"}, {"vg_uuid", "U"}, {"vg_size", "100"}, {"vg_free", "0"},
               {"vg_extent_size", "4194304"}};
    // In nlohmann's brace lists, a list made up of pairs that start with a string becomes an
    // object and any other an array, so "report" holds an array of one object. The pv section is
    // written although it's empty, since a report lacking sections is refused (see
    // GroupNotOpened).
    return json{{"report", {{{"vg", {vg}}, {"pv", json::array()}, {"lv", {lv}}, {"seg", segs}}}}}.dump();
}

// A property's answer as the table writes it.
std::string text_of(const std::optional<std::string_view> &string)
{
    // No value and an empty value are different answers, so the optional is tested before the
    // string in it.
    return !string ? "none" : string->empty() ? "\"\"" : std::string(*string);
}

std::string text_of(const std::optional<lvm_report::Percent> &percent)
{
    // The two special values are tested before the number, or they would be printed as plain
    // millionths. An ordinary 1 percent is written 1000000.
    if (!percent)
        return "none";
    if (*percent == lvm_report::PERCENT_NOT_APPLICABLE)
        return "INV";
    if (*percent == lvm_report::PERCENT_MERGE_FAILED)
        return "INV-1";
    return std::to_string(percent->millionths);
}

std::string text_of(const std::optional<uint64_t> &integer)
{
    // A value of 0 is written "0", which keeps it apart from no value.
    return integer ? std::to_string(*integer) : "none";
}

// Every property of an LV, by name.
std::map<std::string, std::string> property_texts(const lvm_report::LogicalVolume &lv)
{
    std::map<std::string, std::string> texts;
// LVM_LV_PROPERTIES expands this once for each property it lists: #name makes the map key, and the
// field's type picks the text_of overload. A property of a new type needs an overload of its own
// to compile.
#define PROPERTY_TEXT(name) texts[#name] = text_of(lv.properties.name);
    LVM_LV_PROPERTIES(PROPERTY_TEXT)
#undef PROPERTY_TEXT
    return texts;
}

// The group of one LV that a table row describes, its properties set.
std::optional<lvm_report::Group> group_of(const Row &row)
{
    std::optional<lvm_report::Group> group = lvm_report::group_from_json(report_for(row), "vg");
    // Reading the report doesn't end the work: the properties are set by this second call, which
    // has to come before property_texts reads them. A refused report has no group to set them on
    // and is passed on as an empty optional.
    if (group)
        lvm_report::set_lv_properties(*group);
    return group;
}

class LvProperties : public ::testing::TestWithParam<Row> {};

TEST_P(LvProperties, AreTheOldLibrarysAnswers)
{
    std::optional<lvm_report::Group> group = group_of(GetParam());
    ASSERT_TRUE(group);
    ASSERT_EQ(group->lvs.size(), 1u);
    const std::map<std::string, std::string> got = property_texts(group->lvs[0]);
    // Every property the builders ask for has its column in the table.
    for (const char *name : LV_REPORT_PROPERTIES) {
        // Looked up with find, so that a property without a column fails with its name in the
        // message. Properties outside LV_REPORT_PROPERTIES may be in the map but aren't compared.
        auto expected = GetParam().expected.find(name);
        ASSERT_NE(expected, GetParam().expected.end()) << "no column for " << name;
        EXPECT_EQ(got.at(name), expected->second) << name;
    }
}

// gtest calls table_rows while it registers the tests, so an exception from a bad table comes
// before any test has run.
INSTANTIATE_TEST_SUITE_P(Table, LvProperties, ::testing::ValuesIn(table_rows()),
                         [](const auto &info) { return info.param.what; });

// Through the old library's call, each name is answered by its own
// property (every property of this LV has an answer of its own, so a name
// answered by another's shows), and any other name has no value: names one
// letter off, shorter or longer, in another case.
TEST(LvReport, PropertiesByName)
{
    Row row{"", {{"lv_attr", "-wi-a-----"}, {"lv_path", "/dev/vg/lv"}, {"move_pv", "/dev/m"},
                 {"pool_lv", "pool"}, {"origin", "orig"}, {"data_percent", "1.00"},
                 {"metadata_percent", "2.00"}, {"copy_percent", "3.00"},
                 {"lv_metadata_size", "4096"}},
            {{"linear", 1}}, {}};
    // The deleter calls lvm_quit when the test ends, also when an ASSERT returns early, so vg and
    // lv below are used while the handle is still open.
    std::unique_ptr<lvm, void (*)(lvm_t)> handle(lvm_report::handle_without_lvm(), lvm_quit);
    vg_t vg = lvm_report::open_vg_from_report(handle.get(), report_for(row), "vg");
    ASSERT_NE(vg, nullptr);
    // In a dm_list, the head's n is the first item. That holds here because the group has one LV;
    // in an empty list n points back to the head, which is no lvm_lv_list.
    lv_t lv = dm_list_item<lvm_lv_list>(lvm_vg_list_lvs(vg)->n)->lv;
    auto facade_text = [lv](const char *name) {
        lvm_property_value v = lvm_lv_get_property(lv, name);
        // is_valid comes first, then is_string, which tells whether value holds a string or an
        // integer; reading the other member would give nonsense.
        if (!v.is_valid)
            return std::string("none");
        return v.is_string ? std::string(v.value.string) : std::to_string(v.value.integer);
    };
    // "1.00" becomes 1 * 1000000 millionths. copy_percent doesn't follow the row's "3.00": for
    // this linear volume the answer is 100 percent, 100 * 1000000.
    const std::map<std::string, std::string> expected = {
        {"lv_attr", "-wi-a-----"}, {"lv_path", "/dev/vg/lv"}, {"move_pv", "/dev/m"},
        {"pool_lv", "pool"},       {"origin", "orig"},        {"data_percent", "1000000"},
        {"metadata_percent", "2000000"}, {"copy_percent", "100000000"}, {"lv_metadata_size", "4096"}};
    for (const char *name : LV_REPORT_PROPERTIES)
        EXPECT_EQ(facade_text(name), expected.at(name)) << name;
    // lv_uuid and lv_name are columns of this very report, yet they too must have no value here:
    // being in the report doesn't make a column a property.
    for (const char *other : {"lv_size", "", "l", "lv_", "lv_a", "lv_attx", "lv_attr_", "lv_atr", "LV_ATTR",
                              "lv_pat", "data_percents", "lv_metadata_siz", "lv_uuid", "lv_name"})
        EXPECT_EQ(facade_text(other), "none") << other;
}

// Sizes come from the segments, joined to their LVs however the segment rows
// are ordered; numbers may be JSON numbers; the lists keep the report's order.
TEST(LvReport, GroupFromReport)
{
    // The LVs come as Z, A, E but the segments as A, Z, Z, and neither LV names nor PV uuids are
    // in sorted order, so pairing rows by position or sorting them would show. The VG's sizes are
    // JSON numbers and the PVs' are strings; both forms must be read. The "log" section beside
    // "report" must not get in the way.
    const char *json = R"({"report":[{"vg":[{"vg_name":"vg","vg_uuid":"VU","vg_size":125829120,"vg_free":4194304,"vg_extent_size":4194304}],
        "pv":[{"pv_name":"/dev/b","pv_uuid":"PB","pv_size":"62914560","pv_free":"0"},
              {"pv_name":"[unknown]","pv_uuid":"PA","pv_size":"62914560","pv_free":"4194304"}],
        "lv":[{"lv_uuid":"Z","lv_name":"zz","lv_attr":"-wi-XX----","lv_path":"/dev/vg/zz","move_pv":"","pool_lv":"","origin":"","data_percent":null,"metadata_percent":null,"copy_percent":null,"lv_metadata_size":null,"seg_count":2},
              {"lv_uuid":"A","lv_name":"aa","lv_attr":"-wi-XX----","lv_path":"/dev/vg/aa","move_pv":"","pool_lv":"","origin":"","data_percent":null,"metadata_percent":null,"copy_percent":null,"lv_metadata_size":null,"seg_count":1},
              {"lv_uuid":"E","lv_name":"empty","lv_attr":"-wi-XX----","lv_path":"/dev/vg/empty","move_pv":"","pool_lv":"","origin":"","data_percent":null,"metadata_percent":null,"copy_percent":null,"lv_metadata_size":null,"seg_count":0}],
        "seg":[{"lv_uuid":"A","seg_size_pe":7,"stripes":1,"segtype":"linear"},
               {"lv_uuid":"Z","seg_size_pe":3,"stripes":1,"segtype":"linear"},
               {"lv_uuid":"Z","seg_size_pe":5,"stripes":2,"segtype":"striped"}]}],
        "log":[{"log_seq_num":1,"log_type":"status","log_context":"processing","log_object_type":"cmd","log_object_name":"","log_object_id":"","log_object_group":"","log_object_group_id":"","log_message":"","log_errno":0,"log_ret_code":1}]})";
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
    // zz has 3 + 5 = 8 extents of 4194304 bytes; its second segment's 2 stripes don't multiply the
    // size. An LV without segments stays in the list with size 0.
    EXPECT_EQ(lvs, (std::vector<std::pair<std::string, uint64_t>>{
                       {"zz", 8 * 4194304u}, {"aa", 7 * 4194304u}, {"empty", 0}}));
    // With a null copy_percent and the attr "-wi-XX----" the answer is "not applicable", unlike
    // the 100 percent that the "-wi-a-----" volume gets in PropertiesByName.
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
    // All three sections are present with no rows, so a case built with this is refused for what
    // its name says and not for a lacking section.
    const std::string rest = R"("pv":[],"lv":[],"seg":[])";
    // Stops after the lv section, so that each overflow case can add its own segments.
    const std::string lv_rows =
        R"("pv":[],"lv":[{"lv_uuid":"L","lv_name":"lv","lv_attr":"-wi-------","lv_path":"/dev/vg/lv","move_pv":"",)"
        R"("pool_lv":"","origin":"","data_percent":"","metadata_percent":"","copy_percent":"","lv_metadata_size":"",)"
        R"("seg_count":"2"}],)";
    struct Case {
        const char *what;
        std::string json;
    };
    // Two groups are refused even when both have the name asked for. A size needs to be a number
    // to its end ("8B" isn't), and an empty one isn't taken as 0. In lv_size_overflows, 2^62
    // extents of 4 bytes make 2^64, one more than 64 bits hold. In lv_extents_overflow, 2^63 +
    // 2^63 already wraps to 0 extents, so a check on the multiplication alone would miss it.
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
        {"lv_size_overflows", R"({"report":[{"vg":[)" + vg_row + "]," + lv_rows +
                                  R"("seg":[{"lv_uuid":"L","seg_size_pe":"4611686018427387904","stripes":"1","segtype":"linear"}]}]})"},
        {"lv_extents_overflow", R"({"report":[{"vg":[)" + vg_row + "]," + lv_rows +
                                    R"("seg":[{"lv_uuid":"L","seg_size_pe":"9223372036854775808","stripes":"1","segtype":"linear"},)"
                                    R"({"lv_uuid":"L","seg_size_pe":"9223372036854775808","stripes":"1","segtype":"linear"}]}]})"},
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
