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

struct Good {
    const char *what;
    const char *json;
    std::vector<std::string> vg_cells;  // row after row
    std::vector<std::string> lv_cells;
};

class ReadsReport : public ::testing::TestWithParam<Good> {};

TEST_P(ReadsReport, IntoTables)
{
    auto tables = read_report(GetParam().json, SECTIONS);
    ASSERT_TRUE(tables);
    ASSERT_EQ(tables->tables.size(), 2u);
    EXPECT_EQ((*tables)[0].width, 2u);
    auto texts = [](const lvm_report::ReportTable &table) {
        return std::vector<std::string>(table.cells.begin(), table.cells.end());
    };
    EXPECT_EQ(texts((*tables)[0]), GetParam().vg_cells);
    EXPECT_EQ(texts((*tables)[1]), GetParam().lv_cells);
    // Every cell is also a C string.
    for (const auto &table : tables->tables)
        for (std::string_view cell : table.cells)
            EXPECT_EQ(cell.data()[cell.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    ReportReader, ReadsReport,
    ::testing::Values(
        // LVM 2.03.16: every value a string, sections in one report object.
        Good{"strings",
             R"({"report":[{"vg":[{"vg_name":"vg0","vg_size":"4194304"}],"lv":[{"lv_name":"a"},{"lv_name":"b"}]}]})",
             {"vg0", "4194304"},
             {"a", "b"}},
        Good{"empty_sections",
             "{\n  \"report\": [\n    {\n      \"vg\": [\n      ]\n      ,\n      \"lv\": [\n      ]\n    }\n  ]\n}\n",
             {}, {}},
        // Later LVM: numbers and null, and a "log" array beside the report.
        Good{"numbers_null_and_log",
             R"({"report":[{"vg":[{"vg_name":"vg0","vg_size":4194304}],"lv":[{"lv_name":null}]}],)"
             R"("log":[{"log_seq_num":1,"log_type":"status","log_message":"","log_errno":0,"log_ret_code":1}]})",
             {"vg0", "4194304"},
             {""}},
        Good{"float_keeps_its_digits",
             R"({"report":[{"vg":[{"vg_name":"v","vg_size":12.30}],"lv":[]}]})", {"v", "12.30"}, {}},
        // Beyond a double's range, as text all the same (what it means is
        // for the column's reader to say).
        Good{"number_beyond_a_double_keeps_its_digits",
             R"({"report":[{"vg":[{"vg_name":"v","vg_size":-1e400}],"lv":[]}]})", {"v", "-1e400"}, {}},
        // Several report objects (one per group) append their rows.
        Good{"several_report_objects",
             R"({"report":[{"vg":[{"vg_name":"a","vg_size":"1"}],"lv":[{"lv_name":"x"}]},)"
             R"({"lv":[],"vg":[{"vg_name":"b","vg_size":"2"}]}]})",
             {"a", "1", "b", "2"},
             {"x"}},
        // Unwanted sections, columns and members are passed over, however deep.
        Good{"unwanted_parts_skipped",
             R"({"x":{"y":[1,[2,{"z":true}]]},"report":[{"pv":[{"pv_name":"/dev/x"}],)"
             R"("vg":[{"vg_attr":"wz--n-","vg_size":"8","vg_name":"vg0","extra":{"nested":[true,null]}}],"lv":[]}]})",
             {"vg0", "8"},
             {}},
        Good{"columns_in_any_order",
             R"({"report":[{"vg":[{"vg_size":"8","vg_name":"vg0"}],"lv":[]}]})", {"vg0", "8"}, {}},
        Good{"column_given_twice_keeps_the_last",
             R"({"report":[{"vg":[{"vg_name":"a","vg_size":"8","vg_name":"b"}],"lv":[]}]})", {"b", "8"}, {}},
        Good{"nul_in_unwanted_column",
             R"({"report":[{"vg":[{"vg_name":"v","vg_size":"1","vg_tags":"a\u0000b"}],"lv":[]}]})", {"v", "1"}, {}},
        Good{"escapes_decoded",
             R"({"report":[{"vg":[{"vg_name":"a\"b\\c\u00e9","vg_size":"0"}],"lv":[]}]})",
             {"a\"b\\c\xc3\xa9", "0"},
             {}}),
    [](const auto &info) { return std::string(info.param.what); });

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
        // Handed out as a C string, the name would end early: "kt".
        Bad{"cell_with_nul", R"({"report":[{"vg":[{"vg_name":"kt\u0000x","vg_size":"1"}]}]})"},
        Bad{"cell_with_lone_surrogate", R"({"report":[{"vg":[{"vg_name":"kt\udc00","vg_size":"1"}]}]})"},
        Bad{"cell_with_unpaired_high_surrogate", R"({"report":[{"vg":[{"vg_name":"kt\ud800x","vg_size":"1"}]}]})"},
        Bad{"lone_surrogate_in_an_unread_column", R"({"report":[{"vg":[{"vg_name":"kt","vg_size":"1","vg_uuid":"\udddd"}]}]})"},
        Bad{"lone_surrogate_in_a_key", R"({"report":[{"vg":[{"vg_name":"kt","vg_size":"1","\udc00":"x"}]}]})"}),
    [](const auto &info) { return std::string(info.param.what); });

// Whether a refused text is put down to a device path LVM left unescaped:
// where the first fault in the text is a raw control character or a
// backslash that starts no escape, and not where it is anything else.
TEST(ReportReader, SaysWhenTheFirstFaultIsAnUnescapedString)
{
    const struct {
        std::string first, second;  // two rows' vg_name values, as JSON
        bool unescaped;
    } cases[] = {
        {R"("a\q")", R"("b")", true},
        {R"("a\u12g4")", R"("b")", true},
        {"\"a\x01\"", R"("b")", true},
        {"\"a\x01\"", R"("\udc00")", true},
        {R"("\udc00")", "\"a\x01\"", false},
        {R"("a\ud800x")", R"("b")", false},
        {R"("a")", R"("b")", false},  // refused only for the rows' missing vg_size
    };
    for (const auto &c : cases) {
        const std::string json =
            R"({"report":[{"vg":[{"vg_name":)" + c.first + R"(},{"vg_name":)" + c.second + "}]}]}";
        lvm_report::Unreadable unreadable{!c.unescaped, ""};
        EXPECT_FALSE(read_report(json, VG_SECTION, &unreadable)) << json;
        EXPECT_EQ(unreadable.unescaped_string, c.unescaped) << json;
    }
}

// A byte below 0x20 is JSON only as whitespace between values, as a strict
// reader (nlohmann's) has it: in a string, at each place of a 16-byte block
// (a vector scan such as RapidJSON's SSE2 one can let 0x1a to 0x1f
// through), and between values.
TEST(ReportReader, ControlBytesAsStrictJsonHasThem)
{
    for (int c = 0; c < 0x20; ++c) {
        for (std::size_t pad = 0; pad < 32; ++pad) {
            const std::string json = "{\"report\":[{\"vg\":[{\"vg_size\":\"1\",\"vg_name\":\"" +
                                     std::string(pad, 'x') + char(c) + "y\"}]}]}";
            ASSERT_FALSE(nlohmann::json::accept(json)) << c;
            EXPECT_FALSE(read_report(json, VG_SECTION)) << "byte " << c << " after " << pad;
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

// Surrogates' raw bytes are invalid UTF-8 like any other and are repaired;
// a pair of escapes is a character, the same bytes as the character written
// raw; an escaped backslash before "u" starts no escape.
TEST(ReportReader, SurrogateBytesAreRepaired)
{
    gchar *repaired = g_utf8_make_valid("v\xed\xa0\x80g", -1);
    const struct {
        std::string name_in_json;
        std::string cell;
    } cases[] = {
        {"v\xed\xa0\x80g", repaired},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
        {"\\udb40\\udc41", "\xf3\xa0\x81\x81"},
        {"\xf3\xa0\x81\x81", "\xf3\xa0\x81\x81"},
        {"\\udbff\\udfff", "\xf4\x8f\xbf\xbf"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"a\\\\udc00", "a\\udc00"},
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
