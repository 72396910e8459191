// SPDX-License-Identifier: GPL-2.0-or-later
// The two process-wide switches, set once from the command line's scan
// before anything reads them.
#pragma once

extern bool binary_output;  // -b: write the serialised bytes, not the text
extern bool no_locking;     // -f: use the no-locking LVM configuration
