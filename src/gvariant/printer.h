// The text form of a value: GVariant's printed text, made from the value's
// serialised bytes.
#pragma once

#include <glib.h>

// The same bytes as g_variant_print(value, FALSE).
gchar *print_value(GVariant *value);
