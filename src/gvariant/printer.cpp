#include "printer.h"

#include "framing.h"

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

void print_bytes(GString *out, std::string_view type, const char *data, gsize size, bool annotate);

// Anything this file does not print itself: GLib prints it, from the same bytes.
void print_by_glib(GString *out, std::string_view type, const char *data, gsize size, bool annotate)
{
    std::string type_string(type);
    GVariant *value = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE(type_string.c_str()), data, size, TRUE, nullptr, nullptr));
    g_variant_print_string(value, out, annotate);
    g_variant_unref(value);
}

bool is_printable_ascii(const char *s, gsize length)
{
    for (gsize i = 0; i < length; ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20 || static_cast<unsigned char>(s[i]) > 0x7e)
            return false;
    return true;
}

// GLib's quoting: single quotes unless the string holds one; a backslash
// before that quote and before backslashes.  Any other string (control
// characters, non-ASCII) is GLib's to print: it decides what is printable.
void print_string(GString *out, const char *s, gsize size)
{
    gsize length = size - 1;  // the NUL
    if (!is_printable_ascii(s, length)) {
        print_by_glib(out, "s", s, size, false);
        return;
    }
    const char quote = std::memchr(s, '\'', length) ? '"' : '\'';
    g_string_append_c(out, quote);
    for (const char *end = s + length; s != end;) {
        const char *plain = s;
        while (s != end && *s != quote && *s != '\\')
            ++s;
        g_string_append_len(out, plain, s - plain);
        if (s != end) {
            g_string_append_c(out, '\\');
            g_string_append_c(out, *s++);
        }
    }
    g_string_append_c(out, quote);
}

// "as", "a{sv}" and "aa{sv}": arrays of variable-sized elements, each
// followed, after the last, by the offsets where they end.
void print_array(GString *out, std::string_view type, const char *data, gsize size, bool annotate)
{
    const std::string_view element = type.substr(1);
    const bool dict = element == "{sv}";
    const gsize align = element == "s" ? 1 : 8;
    const gsize osize = gvariant::offset_size(size);
    const gsize offsets = size ? gvariant::read_offset(data + size - osize, osize) : 0;
    const gsize n = size ? (size - offsets) / osize : 0;
    if (n == 0) {
        if (annotate)
            g_string_append_printf(out, "@%.*s ", int(type.size()), type.data());
        g_string_append(out, dict ? "{}" : "[]");
        return;
    }
    g_string_append_c(out, dict ? '{' : '[');
    gsize start = 0;
    for (gsize i = 0; i < n; ++i) {
        if (i)
            g_string_append(out, ", ");
        start = (start + align - 1) & ~(align - 1);
        gsize end = gvariant::read_offset(data + offsets + i * osize, osize);
        const char *item = data + start;
        gsize item_size = end - start;
        if (dict) {
            // {sv}: the key, then the variant at the next 8-byte boundary,
            // then the offset where the key ends.
            gsize entry_osize = gvariant::offset_size(item_size);
            gsize key_end = gvariant::read_offset(item + item_size - entry_osize, entry_osize);
            gsize value_start = (key_end + 7) & ~gsize(7);
            print_bytes(out, "s", item, key_end, annotate);
            g_string_append(out, ": ");
            print_bytes(out, "v", item + value_start, item_size - entry_osize - value_start, annotate);
        } else {
            print_bytes(out, element, item, item_size, annotate);
        }
        // As GLib does: only the first element carries a type annotation.
        annotate = false;
        start = end;
    }
    g_string_append_c(out, dict ? '}' : ']');
}

void print_bytes(GString *out, std::string_view type, const char *data, gsize size, bool annotate)
{
    if (type == "s") {
        print_string(out, data, size);
    } else if (type == "t") {
        if (annotate)
            g_string_append(out, "uint64 ");
        uint64_t number;
        std::memcpy(&number, data, sizeof number);
        char digits[24];
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
        g_string_append_len(out, digits, end - digits);
    } else if (type == "v") {
        // The child's bytes, a NUL, then the child's type.
        const char *nul = static_cast<const char *>(memrchr(data, '\0', size));
        std::string_view child_type(nul + 1, data + size - (nul + 1));
        g_string_append_c(out, '<');
        print_bytes(out, child_type, data, nul - data, true);
        g_string_append_c(out, '>');
    } else if (type == "as" || type == "a{sv}" || type == "aa{sv}") {
        print_array(out, type, data, size, annotate);
    } else {
        print_by_glib(out, type, data, size, annotate);
    }
}

}  // namespace

gchar *print_value(GVariant *value)
{
    GVariant *normal = g_variant_get_normal_form(value);
    gsize size = g_variant_get_size(normal);
    GString *out = g_string_sized_new(size + size / 8 + 64);
    print_bytes(out, g_variant_get_type_string(normal),
                static_cast<const char *>(g_variant_get_data(normal)), size, false);
    g_variant_unref(normal);
    return g_string_free(out, FALSE);
}
