// SPDX-License-Identifier: GPL-2.0-or-later
// The text form of a value: GVariant's printed text, made from the value's
// serialised bytes.
#pragma once

#include <glib.h>

#include <string>

namespace gvariant {

// The same bytes as g_variant_print(value, FALSE).
std::string print_value(GVariant *value);

}  // namespace gvariant
