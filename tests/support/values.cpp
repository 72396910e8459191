// SPDX-License-Identifier: GPL-2.0-or-later
#include "values.h"

namespace test_support {

// Converts GVariant values to strings of bytes or text, and reads serialised bytes back, so that
// tests can compare them directly. print_serialised and element_bytes accept only bytes in normal
// form and otherwise return nothing. The functions given a GVariant leave the caller's reference
// alone, while take_text consumes its argument.
std::string normal_form_bytes(GVariant *value)
{
    GVariant *normal = g_variant_get_normal_form(value);
    std::string bytes(static_cast<const char *>(g_variant_get_data(normal)), g_variant_get_size(normal));
    g_variant_unref(normal);
    return bytes;
}

std::string take_text(gchar *text)
{
    std::string s(text);
    g_free(text);
    return s;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aa" into "aaaa". `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::optional<std::string> print_serialised(const std::string &bytes, const char *type)
{
    // FALSE makes GLib check the bytes rather than assume normal form. They are borrowed, so the
    // value must go before `bytes` does.
    GVariant *value = g_variant_new_from_data(G_VARIANT_TYPE(type), bytes.data(), bytes.size(),
                                              FALSE, nullptr, nullptr);
    g_variant_ref_sink(value);
    std::optional<std::string> text;
    if (g_variant_is_normal_form(value))
        text = take_text(g_variant_print(value, FALSE)) + "\n";
    g_variant_unref(value);
    return text;
}

std::optional<std::vector<std::string>> element_bytes(const std::string &bytes)
{
    GVariant *value = g_variant_new_from_data(G_VARIANT_TYPE("aa{sv}"), bytes.data(), bytes.size(),
                                              FALSE, nullptr, nullptr);
    g_variant_ref_sink(value);
    std::optional<std::vector<std::string>> elements;
    if (g_variant_is_normal_form(value)) {
        // An empty array yields an empty vector, distinct from the nullopt for bytes not in normal
        // form.
        elements.emplace();
        for (gsize i = 0; i < g_variant_n_children(value); ++i) {
            GVariant *element = g_variant_get_child_value(value, i);
            elements->emplace_back(static_cast<const char *>(g_variant_get_data(element)),
                                   g_variant_get_size(element));
            g_variant_unref(element);
        }
    }
    g_variant_unref(value);
    return elements;
}

std::vector<std::string> strings_at(GVariant *list, const char *key)
{
    std::vector<std::string> strings;
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        GVariant *element = g_variant_get_child_value(list, i);
        const gchar *string = "";
        // A missing key or a non-string value leaves the "" in place. "&s" borrows from `element`,
        // so the copy must precede the unref.
        g_variant_lookup(element, key, "&s", &string);
        strings.emplace_back(string);
        g_variant_unref(element);
    }
    return strings;
}

}  // namespace test_support
