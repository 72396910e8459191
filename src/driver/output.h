// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <glib.h>

// Writes the result value in the form binary_output selects and exits:
// status 0 once it is written, 1 when it could not be.
[[noreturn]] void emit_result(GVariant *value);
