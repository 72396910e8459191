// SPDX-License-Identifier: GPL-2.0-or-later
#include "run_lvm.h"

#include "lvm_query/lvm_query.h"

#include <csignal>

const char NOLOCKING_CONFIG_DIR[] = KESTRO_NOLOCKING_CONFIG_DIR;

namespace lvm_report {

// Fixed when the tool is built, so that no PATH can choose what runs as root.
const char *lvm_program_path()
{
    return KESTRO_LVM_PROGRAM;
}

void before_tie_to_tool_hook()
{
#ifdef KESTRO_STOP_CHILD_BEFORE_TIE
    raise(SIGSTOP);
#endif
}

}  // namespace lvm_report
