// SPDX-License-Identifier: GPL-2.0-or-later
// A reader of LVM's JSON report: JSON's grammar (RFC 8259) outside strings,
// and strings as LVM writes them.  It reads the text in place, without
// recursion, and hands each token to a handler as it goes.
//
// LVM's JSON writer (_safe_repstr_output in libdm-report.c, the same from
// 2.03.11 to 2.03.31) escapes a double quote in a value as \" and nothing
// else: a backslash, a control byte, any byte of a name or a device path is
// printed as it is (udev's links hold "\x20" for a space).  So inside a
// string \" is a quote and every other byte is the value's own, a backslash
// before anything but a quote included: the bytes LVM had, as `pvs` prints
// them.  Read as JSON's escapes, "disk\tone" would become a TAB and
// "my\x20disk" no report at all.  The one value this cannot tell is one
// that ends in a backslash, whose closing quote reads as an escaped one:
// report_reader.h says why no answer comes of it.
//
// Written by hand because the report's bytes are nearly all strings, and a
// general reader takes them a character at a time: this one looks at a
// string sixteen bytes at a time for the three bytes that end the plain run
// (a quote, a backslash, a control character), which takes a fraction of a
// general reader's instructions (bench/RESULTS.md, "Where the tool's time goes").
// tests/unit/json_scanner_test.cpp and the fuzz target hold it to
// RapidJSON's reading of the text made standard JSON, token for token.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lvm_report {

enum class ScanResult {
    Json,     // the whole text is one JSON value
    NotJson,  // it is not
    Stopped,  // the handler returned false
};

namespace json_scanner_detail {

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

// The high bit of each byte of w that is below n (n <= 0x80).  Above the
// first byte found, a borrow can mark bytes that are not: only the first
// marked byte counts.
constexpr uint64_t bytes_below(uint64_t w, unsigned char n) { return (w - ONES * n) & ~w & HIGH_BITS; }
constexpr uint64_t bytes_equal(uint64_t w, unsigned char c) { return bytes_below(w ^ (ONES * c), 1); }

// Where the plain run of a string starting at p ends: at its first quote,
// backslash or control character (the text's closing NUL is one; the others
// are a value's own bytes, stopped at because finding every byte below 0x20
// costs no more than finding the NUL).  The blocks read never pass end,
// which is the NUL's place: sixteen bytes at a time where SSE2 is there
// (every x86-64; fewer instructions than words alone: bench/RESULTS.md,
// "Where the tool's time goes"), then words of eight, then bytes.
inline char *plain_run_end(char *p, const char *end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(block, control), control));  // block <= 0x1f
        if (const int mask = _mm_movemask_epi8(stops))
            return p + std::countr_zero(static_cast<unsigned>(mask));
    }
#endif
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);  // the first byte in memory lowest
        const uint64_t stops = bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\');
        if (stops)
            return p + std::countr_zero(stops) / 8;
    }
    while (*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    return p;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char *skip_whitespace(char *p)
{
    while (static_cast<unsigned char>(*p) <= ' ' && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
    return p;
}

// Reads the string whose opening quote is just before p, as LVM writes
// it: \" is a quote, and every other byte is the value's own.  Decoded in
// place (\" shrinks to its quote); its text then ends in a NUL where it
// ends.  Returns the text and moves p past the closing quote; where the
// text ends first, moves p to its end and returns false.
[[gnu::always_inline]] inline bool read_string(char *&p, const char *end, std::string_view &text)
{
    char *const start = p;
    char *in = plain_run_end(p, end);
    char *out = in;
    while (*in != '"') {
        if (*in == '\0')  // the text's end, inside the string
            return p = in, false;
        in += in[0] == '\\' && in[1] == '"';  // an escaped quote: the quote is the value's byte
        *out++ = *in++;
        char *const run = in;
        in = plain_run_end(in, end);
        std::memmove(out, run, static_cast<std::size_t>(in - run));
        out += in - run;
    }
    *out = '\0';
    text = std::string_view(start, static_cast<std::size_t>(out - start));
    p = in + 1;
    return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?  at p, or nullptr.
inline char *number_end(char *p)
{
    if (*p == '-')
        ++p;
    if (*p == '0')
        ++p;
    else if (is_digit(*p))
        while (is_digit(*p))
            ++p;
    else
        return nullptr;
    if (*p == '.') {
        if (!is_digit(*++p))
            return nullptr;
        while (is_digit(*p))
            ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!is_digit(*p))
            return nullptr;
        while (is_digit(*p))
            ++p;
    }
    return p;
}

// Whether the literal word is at p; stops at the first byte that differs.
inline bool is_literal(const char *p, const char *word)
{
    for (; *word; ++p, ++word)
        if (*p != *word)
            return false;
    return true;
}

// scan_json's reading, which leaves p where it stops.
template <class Handler>
[[gnu::always_inline]] inline ScanResult scan_text(char *&p, const char *end, Handler &handler)
{
    std::string open;  // the open containers' brackets, innermost last
    p = skip_whitespace(p);
    std::string_view string;

value:
    switch (*p) {
    case '{':
        if (!handler.start_object())
            return ScanResult::Stopped;
        p = skip_whitespace(p + 1);
        if (*p == '}') {
            ++p;
            if (!handler.end_object())
                return ScanResult::Stopped;
            goto after_value;
        }
        open.push_back('{');
        goto member;
    case '[':
        if (!handler.start_array())
            return ScanResult::Stopped;
        p = skip_whitespace(p + 1);
        if (*p == ']') {
            ++p;
            if (!handler.end_array())
                return ScanResult::Stopped;
            goto after_value;
        }
        open.push_back('[');
        goto value;
    case '"':
        ++p;
        if (!read_string(p, end, string))
            return ScanResult::NotJson;
        if (!handler.string(string))
            return ScanResult::Stopped;
        goto after_value;
    case 't':
    case 'f':
    case 'n': {
        const char *word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
        if (!is_literal(p, word))
            return ScanResult::NotJson;
        p += std::strlen(word);
        if (!(*word == 'n' ? handler.null() : handler.boolean(*word == 't')))
            return ScanResult::Stopped;
        goto after_value;
    }
    default: {
        char *const number = p;
        char *const after = number_end(p);
        if (!after)
            return ScanResult::NotJson;
        p = after;
        if (!handler.number(std::string_view(number, static_cast<std::size_t>(p - number))))
            return ScanResult::Stopped;
        goto after_value;
    }
    }

member:
    if (*p != '"')
        return ScanResult::NotJson;
    ++p;
    if (!read_string(p, end, string))
        return ScanResult::NotJson;
    if (!handler.key(string))
        return ScanResult::Stopped;
    p = skip_whitespace(p);
    if (*p != ':')
        return ScanResult::NotJson;
    p = skip_whitespace(p + 1);
    goto value;

after_value:
    p = skip_whitespace(p);
    if (open.empty())
        return p == end ? ScanResult::Json : ScanResult::NotJson;
    if (*p == ',') {
        p = skip_whitespace(p + 1);
        if (open.back() == '{')
            goto member;
        goto value;
    }
    if (*p != (open.back() == '{' ? '}' : ']'))
        return ScanResult::NotJson;
    ++p;
    if (!(open.back() == '{' ? handler.end_object() : handler.end_array()))
        return ScanResult::Stopped;
    open.pop_back();
    goto after_value;
}

}  // namespace json_scanner_detail

// Reads text[0, size), which a NUL must follow and none may be inside, as
// one JSON value, calling on the handler, in the text's order:
//   start_object() end_object() start_array() end_array()
//   key(name) string(value)   (both decoded in the text, a NUL after each)
//   number(text)              (as written, in the text, no NUL after it)
//   null() boolean(value)
// Each returns false to stop the reading.  Strings are read as LVM writes
// them (above), their bytes passed on as they are.  *stopped_at,
// when given, is then where the reading stopped: the size for a text read
// whole, else the offset of the byte it stopped at (the token the handler
// refused).
template <class Handler>
ScanResult scan_json(char *text, std::size_t size, Handler &handler, std::size_t *stopped_at = nullptr)
{
    char *p = text;
    const ScanResult result = json_scanner_detail::scan_text(p, text + size, handler);
    if (stopped_at)
        *stopped_at = static_cast<std::size_t>(p - text);
    return result;
}

}  // namespace lvm_report
