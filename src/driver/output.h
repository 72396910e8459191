// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <glib.h>

#include "exit_status.h"

// Writes the result value in the form binary_output selects and exits:
// with `status` once it is written, 1 when it could not be.
[[noreturn]] void emit_result(GVariant *value, int status = EXIT_ANSWERED);
