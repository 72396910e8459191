// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/process/run_lvm.h"

#include <csignal>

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
