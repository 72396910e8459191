// SPDX-License-Identifier: GPL-2.0-or-later
#include "printer.h"

#include "appender.h"
#include "framing.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The value's text is made from its serialised normal form, read in place:
// making a GVariant of every child to print it, as g_variant_print does,
// costs as much as LVM's own report at thousands of LVs.  The text is the
// same, rule for rule; types the tool does not write are left to GLib.

void print_bytes(gvariant::Appender &out, std::string_view type, const char *data, gsize size, bool annotate);

// Anything this file does not print itself: GLib prints it, from the same bytes.
void print_by_glib(gvariant::Appender &out, std::string_view type, const char *data, gsize size, bool annotate)
{
    std::string type_string(type);
    GVariant *value = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE(type_string.c_str()), data, size, TRUE, nullptr, nullptr));
    GString *text = g_variant_print_string(value, nullptr, annotate);
    out.append(text->str, text->len);
    g_string_free(text, TRUE);
    g_variant_unref(value);
}

// What a string's byte asks of the printer: nothing, a backslash (a quote or
// a backslash), or GLib (anything but printable ASCII).
enum class Care : unsigned char { None, Escape, Glib };

constexpr std::array<Care, 256> care_table()
{
    std::array<Care, 256> care{};
    for (std::size_t c = 0; c < care.size(); ++c)
        care[c] = c < 0x20 || c > 0x7e                 ? Care::Glib
                  : c == '\\' || c == '\'' || c == '"' ? Care::Escape
                                                         : Care::None;
    return care;
}

constexpr std::array<Care, 256> CARE = care_table();

// GLib's quoting: single quotes unless the string holds one; a backslash
// before that quote and before backslashes.  Any other string (control
// characters, non-ASCII) is GLib's to print: it decides what is printable.
// Most strings need neither, and go out whole: the scan stops at the first
// byte that needs care.
void print_string(gvariant::Appender &out, const char *s, gsize size)
{
    const gsize length = size - 1;  // the NUL
    gsize i = 0;
    while (i < length && CARE[static_cast<unsigned char>(s[i])] == Care::None)
        ++i;
    if (i == length) {
        char *quoted = out.room(length + 2);
        quoted[0] = '\'';
        std::memcpy(quoted + 1, s, length);
        quoted[length + 1] = '\'';
        return;
    }
    for (; i < length; ++i)
        if (CARE[static_cast<unsigned char>(s[i])] == Care::Glib) {
            print_by_glib(out, "s", s, size, false);
            return;
        }
    const char quote = std::memchr(s, '\'', length) ? '"' : '\'';
    out.push_back(quote);
    for (const char *end = s + length; s != end;) {
        const char *plain = s;
        while (s != end && *s != quote && *s != '\\')
            ++s;
        out.append(plain, s - plain);
        if (s != end) {
            out.push_back('\\');
            out.push_back(*s++);
        }
    }
    out.push_back(quote);
}

// The child's bytes, a NUL, then the child's type, which holds no NUL: a
// one-character type ("s", "t") is the last byte when a NUL is before it.
void print_variant(gvariant::Appender &out, const char *data, gsize size)
{
    const char *nul = data[size - 2] == '\0'
                          ? data + size - 2
                          : static_cast<const char *>(memrchr(data, '\0', size));
    out.push_back('<');
    print_bytes(out, std::string_view(nul + 1, data + size - (nul + 1)), data, nul - data, true);
    out.push_back('>');
}

// "as", "a{sv}" and "aa{sv}": arrays of variable-sized elements, each
// followed, after the last, by the offsets where they end.
void print_array(gvariant::Appender &out, std::string_view type, const char *data, gsize size, bool annotate)
{
    const std::string_view element = type.substr(1);
    const bool dict = element == "{sv}";
    const gsize align = element == "s" ? 1 : 8;
    const gsize osize = gvariant::offset_size(size);
    const gsize offsets = size ? gvariant::read_offset(data + size - osize, osize) : 0;
    const gsize n = size ? (size - offsets) / osize : 0;
    if (n == 0) {
        if (annotate) {
            out.push_back('@');
            out.append(type);
            out.push_back(' ');
        }
        out.append(dict ? "{}" : "[]");
        return;
    }
    out.push_back(dict ? '{' : '[');
    gsize start = 0;
    for (gsize i = 0; i < n; ++i) {
        if (i)
            out.append(", ");
        start = gvariant::aligned(start, align);
        gsize end = gvariant::read_offset(data + offsets + i * osize, osize);
        const char *item = data + start;
        gsize item_size = end - start;
        if (dict) {
            // {sv}: the key, then the variant at the next 8-byte boundary,
            // then the offset where the key ends.
            gsize entry_osize = gvariant::offset_size(item_size);
            gsize key_end = gvariant::read_offset(item + item_size - entry_osize, entry_osize);
            gsize value_start = gvariant::aligned(key_end, 8);
            print_string(out, item, key_end);
            out.append(": ");
            print_variant(out, item + value_start, item_size - entry_osize - value_start);
        } else {
            print_bytes(out, element, item, item_size, annotate);
        }
        // As GLib does: only the first element carries a type annotation.
        annotate = false;
        start = end;
    }
    out.push_back(dict ? '}' : ']');
}

void print_bytes(gvariant::Appender &out, std::string_view type, const char *data, gsize size, bool annotate)
{
    if (type == "s") {
        print_string(out, data, size);
    } else if (type == "t") {
        if (annotate)
            out.append("uint64 ");
        uint64_t number;
        std::memcpy(&number, data, sizeof number);
        char digits[24];
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
        out.append(digits, end - digits);
    } else if (type == "v") {
        print_variant(out, data, size);
    } else if (type == "as" || type == "a{sv}" || type == "aa{sv}") {
        print_array(out, type, data, size, annotate);
    } else {
        print_by_glib(out, type, data, size, annotate);
    }
}

}  // namespace

std::string gvariant::print_value(GVariant *value)
{
    GVariant *normal = g_variant_get_normal_form(value);
    gsize size = g_variant_get_size(normal);
    // The text is about as long as the bytes: a number's digits and the
    // quotes take the place of its 8 bytes and of the framing.
    gvariant::Appender out(size + size / 8 + 64);
    print_bytes(out, g_variant_get_type_string(normal),
                static_cast<const char *>(g_variant_get_data(normal)), size, false);
    g_variant_unref(normal);
    return out.take();
}
