// SPDX-License-Identifier: GPL-2.0-or-later
// GVariant values in tests: their bytes and their text as strings.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The value's serialised normal form.
std::string normal_form_bytes(GVariant *value);

// Text that GLib handed over (g_variant_print's, the tool's printer's), as a
// string; the text is freed.
std::string take_text(gchar *text);

// `text` with each `from` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to);

// The printed text (with the tool's newline) of a value read back from its
// serialised bytes; nothing unless the bytes are the value's normal form.
std::optional<std::string> print_serialised(const std::string &bytes, const char *type);

// The bytes of each element of a serialised aa{sv} answer; nothing unless the
// bytes are the value's normal form.
std::optional<std::vector<std::string>> element_bytes(const std::string &bytes);

// Each element's string under `key`, in order ("" where it has none), of an
// aa{sv} value.
std::vector<std::string> strings_at(GVariant *list, const char *key);

}  // namespace test_support
