// SPDX-License-Identifier: GPL-2.0-or-later
// Reading LVM's JSON report: the shapes it comes in, and everything that is
// not a report of that shape.
#include "lvm_report/json/report_reader.h"

#include "run_program.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using lvm_report::read_report;
using lvm_report::ReportSection;

namespace {

const std::vector<ReportSection> SECTIONS = {{"vg", {"vg_name", "vg_size"}},
                                             {"lv", {"lv_name"}}};
// For the tests of how values are read.
const std::vector<ReportSection> VG_SECTION = {SECTIONS[0]};

using test_support::PrintTo;

using Cells = std::vector<std::string>;  // row after row

struct Good {
    const char *what;
    const char *json;
    std::vector<Cells> vg_cells;  // for each report object
    std::vector<Cells> lv_cells;
};

class ReadsReport : public ::testing::TestWithParam<Good> {};

TEST_P(ReadsReport, IntoTablesForEachReportObject)
{
    auto report = read_report(GetParam().json, SECTIONS);
    ASSERT_TRUE(report);
    auto texts = [&report](std::size_t section) {
        std::vector<Cells> objects;
        for (const auto &tables : report->objects) {
            EXPECT_EQ(tables.size(), 2u);
            EXPECT_EQ(tables[section].width, SECTIONS[section].columns.size());
            objects.emplace_back(tables[section].cells.begin(), tables[section].cells.end());
            // Every cell is also a C string.
            for (std::string_view cell : tables[section].cells)
                EXPECT_EQ(cell.data()[cell.size()], '\0');
        }
        return objects;
    };
    EXPECT_EQ(texts(0), GetParam().vg_cells);
    EXPECT_EQ(texts(1), GetParam().lv_cells);
}

INSTANTIATE_TEST_SUITE_P(
    ReportReader, ReadsReport,
    ::testing::Values(
        // LVM 2.03.16: every value a string, sections in one report object.
        Good{"strings",
             R"({"report":[{"vg":[{"vg_name":"vg0","vg_size":"4194304"}],"lv":[{"lv_name":"a"},{"lv_name":"b"}]}]})",
             {{"vg0", "4194304"}},
             {{"a", "b"}}},
        Good{"empty_sections",
             "{\n  \"report\": [\n    {\n      \"vg\": [\n      ]\n      ,\n      \"lv\": [\n      ]\n    }\n  ]\n}\n",
             {{}}, {{}}},
        // Later LVM: numbers and null, and a "log" array beside the report.
        Good{"numbers_null_and_log",
             R"({"report":[{"vg":[{"vg_name":"vg0","vg_size":4194304}],"lv":[{"lv_name":null}]}],)"
             R"("log":[{"log_seq_num":1,"log_type":"status","log_message":"","log_errno":0,"log_ret_code":1}]})",
             {{"vg0", "4194304"}},
             {{""}}},
        Good{"float_keeps_its_digits",
             R"({"report":[{"vg":[{"vg_name":"v","vg_size":12.30}],"lv":[]}]})", {{"v", "12.30"}}, {{}}},
        // Beyond a double's range, as text all the same (what it means is
        // for the column's reader to say).
        Good{"number_beyond_a_double_keeps_its_digits",
             R"({"report":[{"vg":[{"vg_name":"v","vg_size":-1e400}],"lv":[]}]})", {{"v", "-1e400"}}, {{}}},
        // Several report objects (one per group), each its own tables.
        Good{"several_report_objects",
             R"({"report":[{"vg":[{"vg_name":"a","vg_size":"1"}],"lv":[{"lv_name":"x"}]},)"
             R"({"lv":[],"vg":[{"vg_name":"b","vg_size":"2"}]}]})",
             {{"a", "1"}, {"b", "2"}},
             {{"x"}, {}}},
        // Unwanted sections, columns and members are passed over, however deep.
        Good{"unwanted_parts_skipped",
             R"({"x":{"y":[1,[2,{"z":true}]]},"report":[{"pv":[{"pv_name":"/dev/x"}],)"
             R"("vg":[{"vg_attr":"wz--n-","vg_size":"8","vg_name":"vg0","extra":{"nested":[true,null]}}],"lv":[]}]})",
             {{"vg0", "8"}},
             {{}}},
        Good{"columns_in_any_order",
             R"({"report":[{"vg":[{"vg_size":"8","vg_name":"vg0"}],"lv":[]}]})", {{"vg0", "8"}}, {{}}},
        Good{"column_given_twice_keeps_the_last",
             R"({"report":[{"vg":[{"vg_name":"a","vg_size":"8","vg_name":"b"}],"lv":[]}]})", {{"b", "8"}}, {{}}},
        // A key is read as LVM writes strings too: this one is no column.
        Good{"key_with_a_backslash",
             R"({"report":[{"vg":[{"vg\_name":"x","vg_name":"v","vg_size":"1"}],"lv":[{"lv\"name":"y","lv_name":"a"}]}]})",
             {{"v", "1"}},
             {{"a"}}}),
    [](const auto &info) { return std::string(info.param.what); });

// A fullreport of every group prints no report object where there is no
// group; any other report prints one at least.
TEST(ReportReader, NoReportObjectOnlyWhereAnyNumberIsAsked)
{
    for (const char *json : {R"({"report":[]})", "{\n    \"report\": [\n    ]\n}\n"}) {
        auto report = read_report(json, SECTIONS, nullptr, lvm_report::Objects::AnyNumber);
        ASSERT_TRUE(report) << json;
        EXPECT_TRUE(report->objects.empty());
        lvm_report::Unreadable unreadable;
        EXPECT_FALSE(read_report(json, SECTIONS, &unreadable)) << json;
        EXPECT_NE(unreadable.where.find("no report object"), std::string::npos) << unreadable.where;
    }
    EXPECT_FALSE(read_report(R"({"other":[]})", SECTIONS, nullptr, lvm_report::Objects::AnyNumber));
}

struct Bad {
    const char *what;
    std::string json;
};

class RejectsReport : public ::testing::TestWithParam<Bad> {};

TEST_P(RejectsReport, AsNoAnswer)
{
    EXPECT_FALSE(read_report(GetParam().json, SECTIONS));
}

INSTANTIATE_TEST_SUITE_P(
    ReportReader, RejectsReport,
    ::testing::Values(
        Bad{"empty", ""}, Bad{"blank", "  \n"},
        Bad{"truncated", R"({"report":[{"vg":[{"vg_name":"vg0","vg_size":"4)"},
        Bad{"truncated_after_rows", R"({"report":[{"vg":[{"vg_name":"vg0","vg_size":"4"}]})"},
        Bad{"not_json", "  WARNING: something\n"},
        Bad{"trailing_garbage", R"({"report":[]} x)"},
        Bad{"two_documents", R"({"report":[]}{"report":[]})"},
        Bad{"nul_after_the_end", std::string("{\"report\":[]}\0{", 15)},
        Bad{"deep_nesting", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
        Bad{"no_report", R"({"log":[]})"}, Bad{"top_level_array", R"([{"report":[]}])"},
        // LVM prints every sub-report asked for, empty ones too.
        Bad{"no_report_object", R"({"report":[]})"},
        Bad{"empty_report_object", R"({"report":[{}]})"},
        Bad{"section_missing", R"({"report":[{"vg":[]}]})"},
        Bad{"section_missing_from_the_second_object", R"({"report":[{"vg":[],"lv":[]},{"vg":[]}]})"},
        Bad{"only_unwanted_sections", R"({"report":[{"pv":[],"seg":[]}]})"},
        Bad{"report_not_array", R"({"report":{"vg":[]}})"},
        Bad{"report_element_not_object", R"({"report":[["vg"]]})"},
        Bad{"section_not_array", R"({"report":[{"vg":{"vg_name":"a","vg_size":"1"}}]})"},
        Bad{"row_not_object", R"({"report":[{"vg":["vg0"]}]})"},
        Bad{"missing_column", R"({"report":[{"vg":[{"vg_name":"vg0"}]}]})"},
        Bad{"column_given_twice_for_a_missing_one", R"({"report":[{"vg":[{"vg_name":"a","vg_name":"b"}]}]})"},
        Bad{"cell_is_object", R"({"report":[{"vg":[{"vg_name":{},"vg_size":"1"}]}]})"},
        Bad{"cell_is_array", R"({"report":[{"vg":[{"vg_name":["a"],"vg_size":"1"}]}]})"},
        Bad{"cell_is_boolean", R"({"report":[{"vg":[{"vg_name":true,"vg_size":"1"}]}]})"},
        // A value that ends in a backslash, which LVM prints ...\": the
        // string runs on to the next key's quote, or to the text's end.
        Bad{"value_ending_in_a_backslash", R"({"report":[{"vg":[{"vg_name":"a\", "vg_size":"1"}],"lv":[]}]})"},
        Bad{"value_ending_in_two_backslashes", R"({"report":[{"vg":[{"vg_name":"a\\", "vg_size":"1"}],"lv":[]}]})"},
        Bad{"last_value_ending_in_a_backslash",
            R"({"report":[{"vg":[{"vg_name":"a","vg_size":"1"}],"lv":[{"lv_name":"a\"}]}]})"},
        Bad{"unread_value_ending_in_a_backslash",
            R"({"report":[{"vg":[{"vg_name":"a","vg_size":"1","vg_tags":"t\"}],"lv":[]}]})"}),
    [](const auto &info) { return std::string(info.param.what); });

// Strings as LVM writes them: \" is a quote, every other byte the value's
// own, each cell followed by a NUL.
TEST(ReportReader, ReadsStringsAsLvmWritesThem)
{
    const struct {
        std::string name_in_json;
        std::string cell;
    } cases[] = {
        {R"(/dev/disk/by-label/my\x20disk)", R"(/dev/disk/by-label/my\x20disk)"},
        {R"(disk\tone)", R"(disk\tone)"},
        {R"(disk\\one)", R"(disk\\one)"},
        {R"(disk\u00e9)", R"(disk\u00e9)"},
        {R"(kt\u0000x)", R"(kt\u0000x)"},
        {R"(a\/b)", R"(a\/b)"},
        {R"(\ud83d\ude00)", R"(\ud83d\ude00)"},
        {R"(a\"b)", R"(a"b)"},
        {R"(\"a\\"\")", R"("a\"")"},
        {"a\tb", "a\tb"},
        {"a\x01\x1f\nb", "a\x01\x1f\nb"},
        {"a\\\x01\\\xff", "a\\\x01\\\xef\xbf\xbd"},
    };
    for (const auto &c : cases) {
        auto tables = read_report(R"({"report":[{"vg":[{"vg_name":")" + c.name_in_json +
                                      R"(","vg_size":"1"}]}]})",
                                  VG_SECTION);
        ASSERT_TRUE(tables) << c.name_in_json;
        EXPECT_EQ((*tables)[0].cell(0, 0), c.cell);
    }
}

// A byte below 0x20 is a value's own in a string, at each place of a
// 16-byte block (a vector scan such as RapidJSON's SSE2 one can let 0x1a to
// 0x1f through), and JSON between values only as whitespace, as a strict
// reader (nlohmann's) has it.
TEST(ReportReader, ControlBytesInStringsAndBetweenValues)
{
    for (int c = 1; c < 0x20; ++c) {
        for (std::size_t pad = 0; pad < 32; ++pad) {
            const std::string name = std::string(pad, 'x') + char(c) + "y";
            auto tables = read_report("{\"report\":[{\"vg\":[{\"vg_size\":\"1\",\"vg_name\":\"" + name + "\"}]}]}",
                                      VG_SECTION);
            ASSERT_TRUE(tables) << "byte " << c << " after " << pad;
            EXPECT_EQ((*tables)[0].cell(0, 0), name);
        }
        const std::string between = std::string("{\"report\":") + char(c) + "[{\"vg\":[]}]}";
        EXPECT_EQ(bool(read_report(between, VG_SECTION)), nlohmann::json::accept(between)) << "byte " << c;
    }
}

// A device path need not be UTF-8; the report still reads, with the bad bytes
// replaced, so that nothing downstream receives an invalid string.
// The bad byte is tried at each place in the reader's 8-byte words, and in
// the bytes after the last whole word.
TEST(ReportReader, RepairsInvalidUtf8)
{
    auto tables = read_report("{\"report\":[{\"vg\":[{\"vg_name\":\"v\xff\x80g\",\"vg_size\":\"1\"}]}]}",
                              VG_SECTION);
    ASSERT_TRUE(tables);
    EXPECT_EQ((*tables)[0].cell(0, 0), "v\xef\xbf\xbd\xef\xbf\xbdg");
    for (std::size_t pad = 0; pad < 16; ++pad) {
        const std::string name(pad, 'x');
        tables = read_report("{\"report\":[{\"vg\":[{\"vg_size\":\"1\",\"vg_name\":\"" + name + "\xff\"}]}]}",
                             VG_SECTION);
        ASSERT_TRUE(tables) << pad;
        EXPECT_EQ((*tables)[0].cell(0, 0), name + "\xef\xbf\xbd") << pad;
    }
}

// Surrogates' raw bytes are invalid UTF-8 like any other, and are repaired;
// a character of four bytes is its bytes.
TEST(ReportReader, SurrogateBytesAreRepaired)
{
    gchar *repaired = g_utf8_make_valid("v\xed\xa0\x80g", -1);
    const struct {
        std::string name_in_json;
        std::string cell;
    } cases[] = {
        {"v\xed\xa0\x80g", repaired},
        {"\xf3\xa0\x81\x81", "\xf3\xa0\x81\x81"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    g_free(repaired);
    for (const auto &c : cases) {
        auto tables = read_report(R"({"report":[{"vg":[{"vg_name":")" + c.name_in_json +
                                      R"(","vg_size":"1"}]}]})",
                                  VG_SECTION);
        ASSERT_TRUE(tables) << c.name_in_json;
        EXPECT_EQ((*tables)[0].cell(0, 0), c.cell);
    }
}

}  // namespace
