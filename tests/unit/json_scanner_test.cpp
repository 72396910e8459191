// SPDX-License-Identifier: GPL-2.0-or-later
// The report's JSON scanner read against RapidJSON's reader: JSON's
// grammar at each of its edges, every byte at every place of the scanner's
// eight-byte words, random JSON, and real reports with bytes changed.
#include "json_scanner_oracle.h"
#include "files.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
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
        // strings and their escapes
        "[\"\"]", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[\"\\u0041\\u00e9\\u20ac\\uFFFF\"]",
        "[\"\\u007f\\u0080\\u07ff\\u0800\\ud7ff\\ue000\\ud800\\udc00\\udbff\\udfff\"]", "[\"\\u0000\"]",
        "[\"a\\u0000b\"]", "[\"\\ud83d\\ude00\"]", "[\"\\uD83D\\uDE00x\"]", "[\"\\ud800\"]", "[\"\\ud800x\"]",
        "[\"\\ud800\\u0041\"]", "[\"\\ud800\\ud800\"]", "[\"\\ud800\\udc0\"]", "[\"\\ud800\\\"]",
        "[\"\\udbff\\udfff\"]", "[\"\\udc00\"]", "[\"x\\udfff\"]", "[\"\\ud800\\udc00\\udc00\"]",
        "[\"\\u12\"]", "[\"\\u12g4\"]", "[\"\\uG000\"]", "[\"\\x\"]", "[\"\\a\"]", "[\"\\'\"]", "[\"\\U0041\"]",
        "[\"\\", "[\"\\u", "[\"\\u00", "[\"abc", "[\"abc\\\"", "[\"\x7f\x80\xff\xc3\xa9\xed\xa0\x80\"]",
        "[\"\xed\xb0\x80\\ud800\\udc00\"]",
        "{\"\\u006b\":\"v\"}", "{\"k\\u0000\":1}", "{\"\\udc00\":1}", "{\"k\x01\":1}", "{\"\\q\":1}",
        // first fault wins
        "[\"\\x\", \"\\udc00\"]", "{\"a\\nb\\udc00\":1}", "[\"\\udc00\", \"\\x\"]", "[\"\\udc00\", \"\\ud800\"]",
        "[1, \"\x01\"]", "[\"\x01\", 1x]", "[1x, \"\x01\"]",
    };
    for (const char *text : texts)
        expect_same_reading(text);
}

// The byte after a plain run, at every place of an eight-byte word and in
// the bytes after the last whole word of the text, for every byte value.
TEST(JsonScanner, EveryByteAtEveryPlaceOfAWord)
{
    for (int c = 1; c < 256; ++c) {
        for (std::size_t before = 0; before < 18; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9, 20}) {
                const std::string text =
                    "[\"" + std::string(before, 'x') + char(c) + std::string(after, 'y') + "\"]";
                expect_same_reading(text);
                expect_same_reading(text.substr(0, text.size() - 2));  // the string never ends
            }
        }
    }
}

// Writes random JSON: every kind of value, nested, with strings of plain
// bytes, every escape and surrogate pairs, and numbers of every form.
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

    void write_string(std::string &out)
    {
        static const char *const PIECES[] = {
            "a", "lv_name", "/dev/loop0", " ", "\xc3\xa9", "\xff", "\xed\xa0\x80", "\x7f", "\\\"", "\\\\",
            "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0041", "\\u00e9", "\\u20AC", "\\ud83d\\ude00",
            "\\u0000", "0123456789abcdef",
        };
        out += '"';
        for (std::size_t n = below(12); n > 0; --n)
            out += PIECES[below(std::size(PIECES))];
        out += '"';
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

// Decoded in place: each string's text ends in a NUL, where the escapes'
// bytes were; a number's text is left as written.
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
    std::string text = R"({"a\tb":"\u00e9\"x","c":12.5,"d":""})";
    ASSERT_EQ(lvm_report::scan_json(text.data(), text.size(), strings), lvm_report::ScanResult::Json);
    EXPECT_EQ(strings.texts, (std::vector<std::string>{"a\tb", "\xc3\xa9\"x", "c", "12.5", "d", ""}));
}

// An escaped low surrogate with no high one before it is refused, at either
// end of the range and in a key as in a value; RapidJSON takes it, so the
// comparisons above cannot tell.
TEST(JsonScanner, RefusesLoneLowSurrogates)
{
    for (const char *text : {R"(["\udc00"])", R"(["\udfff"])", R"(["x\uDFFF"])", R"({"\udfff":1})",
                             R"(["\ud800\udc00\udfff"])"})
        EXPECT_EQ(scan(text), lvm_report::ScanResult::LoneSurrogate) << text;
    // Just outside the range, characters.
    for (const char *text : {R"(["\udbff\udfff"])", R"(["\ue000"])", R"(["\ud7ff"])"})
        EXPECT_EQ(scan(text), lvm_report::ScanResult::Json) << text;
}

// Characters of four bytes in UTF-8, raw and as an escaped surrogate pair,
// are exactly their bytes: from the plane just past the BMP to the last,
// with every bit of each byte's share of the code point set somewhere.
TEST(JsonScanner, FourByteCharactersAreTheirBytes)
{
    const struct {
        gunichar code;
        const char *pair;
    } characters[] = {
        {0x10000, R"(\ud800\udc00)"}, {0x1f600, R"(\ud83d\ude00)"}, {0x7ffff, R"(\ud9bf\udfff)"},
        {0xe0041, R"(\udb40\udc41)"}, {0xfffff, R"(\udbbf\udfff)"}, {0x10ffff, R"(\udbff\udfff)"},
    };
    for (const auto &c : characters) {
        char utf8[6];
        const std::string bytes(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c.code, utf8)));
        ASSERT_EQ(bytes.size(), 4u);
        for (const std::string &written : {bytes, std::string(c.pair)}) {
            std::string text = "{\"" + written + "\":\"a" + written + "\"}";
            test_support::TokenRecorder tokens;
            ASSERT_EQ(lvm_report::scan_json(text.data(), text.size(), tokens), lvm_report::ScanResult::Json)
                << c.pair;
            EXPECT_EQ(tokens.tokens, (std::vector<std::string>{"{", "K:" + bytes, "S:a" + bytes, "}"})) << c.pair;
        }
    }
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

// Where the reading stops: the byte that ends the JSON, inside a string the
// byte or escape that is not JSON; a text read whole, its size.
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
        {"[\"ab\x01c\"]", ScanResult::UnescapedString, 4},
        {R"(["ab\qc"])", ScanResult::UnescapedString, 4},
        {R"(["a\u12x4"])", ScanResult::UnescapedString, 3},
        {R"(["a\n\udc00"])", ScanResult::LoneSurrogate, 5},
        {R"(["a\ud800x"])", ScanResult::LoneSurrogate, 3},
        {R"(["a\ud800\u0041"])", ScanResult::LoneSurrogate, 9},
    };
    for (const Case &c : cases) {
        test_support::TokenRecorder tokens;
        std::string text = c.text;
        std::size_t stopped_at = 99;
        EXPECT_EQ(lvm_report::scan_json(text.data(), text.size(), tokens, &stopped_at), c.result) << c.text;
        EXPECT_EQ(stopped_at, c.stopped_at) << c.text;
    }
}

}  // namespace
