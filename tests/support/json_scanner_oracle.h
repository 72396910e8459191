// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON scanner held to RapidJSON's SAX reader, as the report was read
// with it before: the same tokens, in the same order, with the same text,
// and the same verdict, where RapidJSON reads the text made standard JSON.
// Used by the scanner's test and its fuzz target; the report's fuzz target
// makes its input standard JSON the same way.
#pragma once

#include "lvm_report/json/json_scanner.h"

#include <rapidjson/reader.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// LVM's JSON text as standard JSON says the same: in a string, LVM's \"
// is kept, every other backslash doubled and each control byte written
// \u00XX, so that a standard reader reads the bytes LVM had.  Outside
// strings, where LVM writes standard JSON, nothing changes.
inline std::string standard_json(std::string_view text)
{
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
        } else if (c == '"') {
            in_string = false;
            out += c;
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            out += "\\\"";
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// The tokens as text: "{", "}", "[", "]", "K:<key>", "S:<string>",
// "N:<number>", "null", "true", "false".
struct TokenRecorder {
    std::vector<std::string> tokens;

    bool token(std::string_view kind, std::string_view text = {})
    {
        tokens.push_back(std::string(kind).append(text));
        return true;
    }
    bool start_object() { return token("{"); }
    bool end_object() { return token("}"); }
    bool start_array() { return token("["); }
    bool end_array() { return token("]"); }
    bool key(std::string_view text) { return token("K:", text); }
    bool string(std::string_view text) { return token("S:", text); }
    bool number(std::string_view text) { return token("N:", text); }
    bool null() { return token("null"); }
    bool boolean(bool value) { return token(value ? "true" : "false"); }

    // RapidJSON's names for the same.
    using Ch = char;
    using SizeType = rapidjson::SizeType;
    bool StartObject() { return start_object(); }
    bool EndObject(SizeType) { return end_object(); }
    bool StartArray() { return start_array(); }
    bool EndArray(SizeType) { return end_array(); }
    bool Key(const Ch *text, SizeType length, bool) { return key({text, length}); }
    bool String(const Ch *text, SizeType length, bool) { return string({text, length}); }
    bool RawNumber(const Ch *text, SizeType length, bool) { return number({text, length}); }
    bool Null() { return null(); }
    bool Bool(bool value) { return boolean(value); }
    bool Int(int) { return false; }  // not called: numbers are read as their text
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
};

// RapidJSON's reading of text: its tokens and its error code.
inline rapidjson::ParseErrorCode read_with_rapidjson(std::string_view text, TokenRecorder &tokens)
{
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    rapidjson::InsituStringStream input(copy.data());
    rapidjson::Reader reader;
    return reader
        .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag>(
            input, tokens)
        .Code();
}

inline std::string lines(const std::vector<std::string> &tokens)
{
    std::string text;
    for (const std::string &token : tokens)
        text.append(token).push_back('\n');
    return text;
}

inline const char *result_name(lvm_report::ScanResult result)
{
    using lvm_report::ScanResult;
    switch (result) {
    case ScanResult::Json: return "Json";
    case ScanResult::NotJson: return "NotJson";
    case ScanResult::Stopped: return "Stopped";
    }
    return "?";
}

// Where RapidJSON, reading standard_json(text), and the scanner, reading
// text, read differently, what differs; nothing where they agree.  They
// differ on purpose in one place: RapidJSON refuses a number too large for
// a double; the scanner keeps any number as its text.  Neither reads past
// a NUL byte, so text must hold none.
inline std::optional<std::string> scanner_differs_from_rapidjson(std::string_view text)
{
    using lvm_report::ScanResult;
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    TokenRecorder scanned;
    const ScanResult result = lvm_report::scan_json(copy.data(), text.size(), scanned);

    TokenRecorder expected;
    ScanResult expected_result = ScanResult::NotJson;
    switch (read_with_rapidjson(standard_json(text), expected)) {
    case rapidjson::kParseErrorNone:
        expected_result = ScanResult::Json;
        break;
    case rapidjson::kParseErrorNumberTooBig:
        return std::nullopt;
    default:
        break;
    }
    if (result != expected_result)
        return std::string("verdict ") + result_name(result) + ", RapidJSON's " + result_name(expected_result) +
               "\n" + lines(scanned.tokens) + "--- RapidJSON:\n" + lines(expected.tokens);
    if (scanned.tokens != expected.tokens)
        return "tokens differ:\n" + lines(scanned.tokens) + "--- RapidJSON:\n" + lines(expected.tokens);
    return std::nullopt;
}

}  // namespace test_support
