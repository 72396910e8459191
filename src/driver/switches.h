// SPDX-License-Identifier: GPL-2.0-or-later
// The two process-wide switches.  Only the option scan sets them.
#pragma once

extern bool binary_output;  // -b: write the serialised bytes, not the text
extern bool no_locking;     // -f: use the no-locking LVM configuration
