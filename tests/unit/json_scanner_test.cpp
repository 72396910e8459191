// SPDX-License-Identifier: GPL-2.0-or-later
// The report's JSON scanner read against RapidJSON's reader of the text
// made standard JSON: JSON's grammar at each of its edges, every byte at
// every place of the scanner's eight-byte words, random JSON, and real
// reports with bytes changed; and LVM's names read back as their bytes.
#include "json_scanner_oracle.h"
#include "files.h"

#include "lvm_report/json/report_reader.h"
#include "lvm_report/lvm_app_from_report.h"
#include "lvm_report/process/lvm_commands.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using test_support::scanner_differs_from_rapidjson;

namespace {

void expect_same_reading(const std::string &text)
{
    if (auto difference = scanner_differs_from_rapidjson(text))
        ADD_FAILURE() << "reading " << testing::PrintToString(text) << ": " << *difference;
}

// A value as LVM writes it into its JSON: quoted, each quote as \", every
// other byte as it is.
std::string lvm_string(std::string_view value)
{
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

lvm_report::ScanResult scan(std::string text)
{
    test_support::TokenRecorder tokens;
    const std::size_t size = text.size();
    return lvm_report::scan_json(text.data(), size, tokens);
}

TEST(JsonScanner, GrammarAsRapidJsonReadsIt)
{
    const char *const texts[] = {
        // values at the top and in containers
        "{}", "[]", "\"s\"", "0", "-0", "true", "false", "null", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
        "{\"a\":{\"b\":[[],{}]},\"c\":[true,false,null]}", "[[[[[[[[[[]]]]]]]]]]",
        // numbers
        "[1]", "[-1]", "[10]", "[0.5]", "[1.25e10]", "[1E+2]", "[1e-2]", "[-0.0e0]", "[123456789012345678901234]",
        "[01]", "[-]", "[1.]", "[.5]", "[1e]", "[1e+]", "[+1]", "[0x1]", "[1.5.2]", "[- 1]", "[NaN]",
        "[Infinity]", "[-Infinity]", "[1,]",
        // literals
        "[tru]", "[truex]", "[nul]", "[nulll]", "[True]", "[fals]", "[t]", "[n",
        // structure
        "", " ", "{", "}", "[", "]", "{\"a\"}", "{\"a\":}", "{\"a\" 1}", "{\"a\":1,}", "{,}", "[,]", "{1:2}",
        "{\"a\":1 \"b\":2}", "[1 2]", "{\"a\":1]", "[1}", "{} {}", "{}x", "{}]", "[]]", "{\"a\":1}}",
        "\xef\xbb\xbf{}", "{\"a\":1}\x0b",
        // strings as LVM writes them: \" a quote, every other byte its own
        R"([""])", R"(["\""])", R"(["a\"b\"c"])", R"(["\\\""])", R"(["\\x"])", R"(["\x20\t\n\/\b\f\r"])",
        R"(["\u0041\u00e9\ud800\udc00\udc00\u0000\u12"])", R"(["\q\'\U0041\"])", "[\"\x01\x1f\t\n\x7f\"]",
        "[\"\x7f\x80\xff\xc3\xa9\xed\xa0\x80\"]", "[\"\\\x01\\\t\\\xff\"]", R"(["\", "x"])",
        R"({"\\":1})", R"({"\"":1})", "{\"k\x01\":1}", R"({"\q\u0000":1})",
        // ... and where they never end: the text's end, a value that ends in
        // a backslash (LVM's ...\"), the next quote opening a key
        R"(["\")", R"(["\\)", R"(["abc)", R"(["abc\")", R"(["a\"])", R"(["a\", 1])", R"(["a\"]"])",
        R"({"a":"x\","b":"y"})", R"({"a":"x\\", "b":1})", R"({"a\":1})", R"([{"a":"x\"}, {"b":1}])",
        // first fault wins
        "[1, \"\x01\", 1x]", "[\"\x01\", 1x]", "[1x, \"\x01\"]",
    };
    for (const char *text : texts)
        expect_same_reading(text);
}

// The byte after a plain run, alone and after a backslash, at every place of
// an eight-byte word and in the bytes after the last whole word of the
// text, for every byte value.
TEST(JsonScanner, EveryByteAtEveryPlaceOfAWord)
{
    for (int c = 1; c < 256; ++c) {
        for (std::size_t before = 0; before < 18; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9, 20}) {
                for (const std::string &run : {std::string(1, char(c)), "\\" + std::string(1, char(c))}) {
                    const std::string text = "[\"" + std::string(before, 'x') + run + std::string(after, 'y') + "\"]";
                    expect_same_reading(text);
                    expect_same_reading(text.substr(0, text.size() - 2));  // the string never ends
                }
            }
        }
    }
}

// Writes random JSON: every kind of value, nested, with strings as LVM
// writes them (plain bytes, quotes, backslashes before every kind of byte,
// control bytes), and numbers of every form.
class RandomJson {
public:
    explicit RandomJson(unsigned seed) : random_(seed) {}

    std::string value(int depth = 0)
    {
        std::string out;
        write_value(out, depth);
        return out;
    }

private:
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    void space(std::string &out)
    {
        static const char *const SPACES[] = {"", "", "", " ", "\n", "\t", "\r\n", "    "};
        out += SPACES[below(std::size(SPACES))];
    }

    // A value LVM may hold, pieces of it (each as the value's bytes), which
    // does not end in a backslash.
    void write_string(std::string &out)
    {
        static const char *const PIECES[] = {
            "a", "lv_name", "/dev/loop0", " ", "\xc3\xa9", "\xff", "\xed\xa0\x80", "\x7f", "\"", "\\",
            "\\\\", "\\\"", "\\x20", "\\t", "\\/", "\\u00e9", "\\ud83d\\ude00", "\\u0000", "\\\x01",
            "\\\xff", "\\ ", "\x01", "\t", "\n", "\x1f", "0123456789abcdef",
        };
        std::string value;
        for (std::size_t n = below(12); n > 0; --n)
            value += PIECES[below(std::size(PIECES))];
        if (!value.empty() && value.back() == '\\')
            value += 'x';
        out += lvm_string(value);
    }

    void write_number(std::string &out)
    {
        static const char *const NUMBERS[] = {"0", "-0", "7", "-12", "4194304", "18446744073709551615",
                                              "0.5", "-3.25", "1e9", "2E-3", "6.02e+23", "100000000"};
        out += NUMBERS[below(std::size(NUMBERS))];
    }

    void write_value(std::string &out, int depth)
    {
        const std::size_t kind = below(depth > 4 ? 6 : 8);
        space(out);
        switch (kind) {
        case 0: case 1: write_string(out); break;
        case 2: write_number(out); break;
        case 3: out += "true"; break;
        case 4: out += "false"; break;
        case 5: out += "null"; break;
        case 6:
        case 7: {
            const bool object = kind == 6;
            out += object ? '{' : '[';
            const std::size_t members = below(5);
            for (std::size_t i = 0; i < members; ++i) {
                if (i)
                    out += ',';
                if (object) {
                    space(out);
                    write_string(out);
                    space(out);
                    out += ':';
                }
                write_value(out, depth + 1);
            }
            space(out);
            out += object ? '}' : ']';
        }
        }
        space(out);
    }

    std::mt19937 random_;
};

TEST(JsonScanner, RandomJsonAsRapidJsonReadsIt)
{
    RandomJson json(20261218);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = json.value();
        ASSERT_EQ(scan(text), lvm_report::ScanResult::Json) << text;
        expect_same_reading(text);
    }
}

// Real reports of several LVM versions with a few bytes changed: JSON's
// significant bytes, escapes' letters and arbitrary bytes, put in, taken
// out or overwritten at random places.
TEST(JsonScanner, ChangedReportsAsRapidJsonReadsThem)
{
    std::vector<std::string> reports;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(KESTRO_TESTS_DIR "/captures"))
        if (entry.path().extension() == ".json")
            reports.push_back(test_support::read_file(entry.path()));
    ASSERT_GE(reports.size(), 4u);

    static const std::string ALPHABET = "{}[]:,\" \n\\\\\\uu0dD8cC9eE+-.tfnal\x01\x1f\x7f\x80\xff";
    std::mt19937 random(1218);
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (int i = 0; i < 20000; ++i) {
        std::string text = reports[below(reports.size())];
        for (std::size_t changes = 1 + below(3); changes > 0; --changes) {
            const std::size_t at = below(text.size() + 1);
            const char byte = below(4) ? ALPHABET[below(ALPHABET.size())] : char(1 + below(255));
            switch (below(3)) {
            case 0: text.insert(at, 1, byte); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            default: if (at < text.size()) text[at] = byte; break;
            }
        }
        expect_same_reading(text);
    }
}

// Decoded in place: each \" shrinks to its quote, the bytes after it move
// up, and each string's text ends in a NUL where its last bytes were; a
// number's text is left as written.
TEST(JsonScanner, DecodesInPlace)
{
    struct Strings {
        std::vector<std::string> texts;
        bool key(std::string_view s) { return string(s); }
        bool string(std::string_view s)
        {
            EXPECT_EQ(s.data()[s.size()], '\0');
            texts.emplace_back(s);
            return true;
        }
        bool number(std::string_view s) { return texts.emplace_back(s), true; }
        bool start_object() { return true; }
        bool end_object() { return true; }
        bool start_array() { return true; }
        bool end_array() { return true; }
        bool null() { return true; }
        bool boolean(bool) { return true; }
    } strings;
    std::string text = "{\"a\\tb\":\"x\\\"y\\\"\x01z\\\"\",\"c\":12.5,\"d\":\"\"}";
    ASSERT_EQ(lvm_report::scan_json(text.data(), text.size(), strings), lvm_report::ScanResult::Json);
    EXPECT_EQ(strings.texts, (std::vector<std::string>{"a\\tb", "x\"y\"\x01z\"", "c", "12.5", "d", ""}));
}

// A handler's false ends the reading there.
TEST(JsonScanner, StopsWhereTheHandlerSaysSo)
{
    struct StopAtSecondKey : test_support::TokenRecorder {
        int keys = 0;
        bool key(std::string_view text) { return ++keys < 2 && TokenRecorder::key(text); }
    } handler;
    std::string text = R"({"a":1,"b":2,"c":"\x"})";
    std::size_t stopped_at = 0;
    EXPECT_EQ(lvm_report::scan_json(text.data(), text.size(), handler, &stopped_at), lvm_report::ScanResult::Stopped);
    EXPECT_EQ(handler.tokens, (std::vector<std::string>{"{", "K:a", "N:1"}));
    EXPECT_EQ(stopped_at, 10u);  // just after the key it refused
}

// Where the reading stops: the byte that ends the JSON, the text's end for a
// string that never ends; a text read whole, its size.
TEST(JsonScanner, SaysWhereItStopped)
{
    struct Case {
        std::string text;
        lvm_report::ScanResult result;
        std::size_t stopped_at;
    };
    using lvm_report::ScanResult;
    const Case cases[] = {
        {R"({"a":[1,2]} )", ScanResult::Json, 12},
        {"", ScanResult::NotJson, 0},
        {"  x", ScanResult::NotJson, 2},
        {"[1,]", ScanResult::NotJson, 3},
        {R"({"a" 1})", ScanResult::NotJson, 5},
        {"[1] 2", ScanResult::NotJson, 4},
        {"[tru]", ScanResult::NotJson, 1},
        {"[-]", ScanResult::NotJson, 1},
        {"[\"abc", ScanResult::NotJson, 5},
        {R"(["a\"])", ScanResult::NotJson, 6},
        {R"({"a\":1,"b":2})", ScanResult::NotJson, 9},
    };
    for (const Case &c : cases) {
        test_support::TokenRecorder tokens;
        std::string text = c.text;
        std::size_t stopped_at = 99;
        EXPECT_EQ(lvm_report::scan_json(text.data(), text.size(), tokens, &stopped_at), c.result) << c.text;
        EXPECT_EQ(stopped_at, c.stopped_at) << c.text;
    }
}

// Names LVM may hold: every byte but NUL, with many backslashes and quotes.
class RandomNames {
public:
    explicit RandomNames(unsigned seed) : random_(seed) {}

    std::string next()
    {
        std::string name;
        for (std::size_t n = 1 + below(24); n > 0; --n)
            name += below(3) == 0 ? '\\' : below(3) == 0 ? '"' : char(1 + below(255));
        return name;
    }

private:
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    std::mt19937 random_;
};

std::string utf8_repaired(const std::string &name)
{
    gchar *repaired = g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size()));
    std::string text(repaired);
    g_free(repaired);
    return text;
}

// The show report with the group's name and its first PV's device path
// written as LVM writes them.
std::string show_report(const std::string &vg_name, const std::string &pv_name)
{
    static const std::string capture = test_support::read_file(KESTRO_TESTS_DIR "/captures/show-vg0.json");
    std::string text = capture;
    text.replace(text.find("\"vg0\""), 5, lvm_string(vg_name));
    text.replace(text.find("\"/dev/sdb\""), 10, lvm_string(pv_name));
    return text;
}

// A name written as LVM writes it reads back as its bytes (after the
// reader's UTF-8 repair), as the group's name and as a PV's device path,
// through the opening of the group that show does.
TEST(LvmNames, ReadBackAsTheirBytes)
{
    std::unique_ptr<lvm, void (*)(lvm_t)> handle(lvm_report::handle_without_lvm(), lvm_quit);
    RandomNames names(1219);
    for (int i = 0; i < 3000; ++i) {
        std::string vg_name = names.next(), pv_name = names.next();
        for (std::string *name : {&vg_name, &pv_name})
            if (name->back() == '\\')
                *name += 'x';  // the one ambiguity of LVM's writing: below
        const std::string vg_read = utf8_repaired(vg_name), pv_read = utf8_repaired(pv_name);
        vg_t vg = lvm_report::open_vg_from_report(handle.get(), show_report(vg_name, pv_name), vg_read.c_str());
        ASSERT_NE(vg, nullptr) << testing::PrintToString(vg_name) << " " << testing::PrintToString(pv_name);
        EXPECT_EQ(std::string(lvm_vg_get_name(vg)), vg_read);
        dm_list *pvs = lvm_vg_list_pvs(vg);
        EXPECT_EQ(std::string(lvm_pv_get_name(dm_list_item<lvm_pv_list>(pvs->n)->pv)), pv_read)
            << testing::PrintToString(pv_name);
        lvm_vg_close(vg);
    }
}

// A name that ends in a backslash LVM writes ...\", which reads as a quote:
// the string runs on, and show's report must then not be read at all,
// wherever the name is (LVM 2.03.16's report and the later one of numbers
// and a log; a row's first column, the last row's last one: the text's last
// string, or the last before the log).
TEST(LvmNames, EndingInABackslashLeaveTheReportUnread)
{
    std::vector<std::string> captures;
    for (const char *name : {"show-vg0.json", "show-vg0-json-std.json"})
        captures.push_back(test_support::read_file(KESTRO_TESTS_DIR "/captures/" + std::string(name)));
    RandomNames names(1220);
    for (int i = 0; i < 300; ++i) {
        const std::string name = names.next() + "\\";
        for (const std::string &capture : captures)
            for (const char *value : {"\"vg0\"", "\"/dev/sdb\"", "\"/dev/sdc\"", "\"linear\""}) {
                std::string text = capture;
                const std::size_t at = text.rfind(value);
                ASSERT_NE(at, std::string::npos) << value;
                text.replace(at, std::strlen(value), lvm_string(name));
                EXPECT_FALSE(lvm_report::read_report(text, lvm_report::VG_REPORT)) << testing::PrintToString(text);
            }
    }
}

}  // namespace
