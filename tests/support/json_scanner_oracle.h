// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON scanner held to RapidJSON's SAX reader, as the report was read
// with it before: the same tokens, in the same order, with the same text,
// and the same verdict.  Used by the scanner's test and its fuzz target.
#pragma once

#include "lvm_report/json/json_scanner.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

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
    case ScanResult::UnescapedString: return "UnescapedString";
    case ScanResult::LoneSurrogate: return "LoneSurrogate";
    case ScanResult::Stopped: return "Stopped";
    }
    return "?";
}

// Where RapidJSON and the scanner read text differently, what differs;
// nothing where they agree.  They are held to differ only where the
// scanner is meant to:
// - RapidJSON takes an escape of a low surrogate without a high one before
//   it for a character (ED B0..BF ..); the scanner refuses it there;
// - RapidJSON refuses a number too large for a double; the scanner keeps
//   any number as its text.
// Neither reads past a NUL byte, so text must hold none.
inline std::optional<std::string> scanner_differs_from_rapidjson(std::string_view text)
{
    using lvm_report::ScanResult;
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    TokenRecorder scanned;
    const ScanResult result = lvm_report::scan_json(copy.data(), text.size(), scanned);

    TokenRecorder expected;
    ScanResult expected_result = ScanResult::NotJson;
    switch (read_with_rapidjson(text, expected)) {
    case rapidjson::kParseErrorNone:
        expected_result = ScanResult::Json;
        break;
    case rapidjson::kParseErrorStringInvalidEncoding:
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        expected_result = ScanResult::UnescapedString;
        break;
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        expected_result = ScanResult::LoneSurrogate;
        break;
    case rapidjson::kParseErrorNumberTooBig:
        return std::nullopt;
    default:
        break;
    }

    if (result == ScanResult::LoneSurrogate &&
        (expected_result != ScanResult::LoneSurrogate || scanned.tokens != expected.tokens)) {
        // RapidJSON read on (and may have failed on a later surrogate): the
        // scanner must have stopped at the string whose low surrogate
        // RapidJSON decoded, or where RapidJSON failed.
        if (scanned.tokens.size() > expected.tokens.size() ||
            !std::equal(scanned.tokens.begin(), scanned.tokens.end(), expected.tokens.begin()))
            return "tokens before the lone surrogate differ:\n" + lines(scanned.tokens) + "--- RapidJSON:\n" +
                   lines(expected.tokens);
        if (scanned.tokens.size() == expected.tokens.size())
            return std::nullopt;
        // A low surrogate's bytes (ED B0..BF) in the token RapidJSON read
        // next came from its escape once the text's own ED bytes are made
        // EE: a pair decodes to four bytes from F0, a lone high escape is
        // refused, and no other byte changes the tokens' shape.
        std::string without_raw_surrogates(text);
        std::replace(without_raw_surrogates.begin(), without_raw_surrogates.end(), '\xed', '\xee');
        TokenRecorder decoded;
        read_with_rapidjson(without_raw_surrogates, decoded);
        const std::string &next = decoded.tokens.size() > scanned.tokens.size() ? decoded.tokens[scanned.tokens.size()]
                                                                                : std::string();
        for (std::size_t i = 0; i + 1 < next.size(); ++i)
            if (next[i] == '\xed' && (static_cast<unsigned char>(next[i + 1]) & 0xf0) == 0xb0)
                return std::nullopt;
        return "refused a lone surrogate that RapidJSON read: next token " + expected.tokens[scanned.tokens.size()];
    }
    if (result != expected_result)
        return std::string("verdict ") + result_name(result) + ", RapidJSON's " + result_name(expected_result) +
               "\n" + lines(scanned.tokens) + "--- RapidJSON:\n" + lines(expected.tokens);
    if (scanned.tokens != expected.tokens)
        return "tokens differ:\n" + lines(scanned.tokens) + "--- RapidJSON:\n" + lines(expected.tokens);
    return std::nullopt;
}

}  // namespace test_support
