// SPDX-License-Identifier: GPL-2.0-or-later
// Compiled into each tool binary, as the LVM program's path is: a test build
// points -f at another directory.
#include "lvm_query.h"

const char NOLOCKING_CONFIG_DIR[] = KESTRO_NOLOCKING_CONFIG_DIR;
