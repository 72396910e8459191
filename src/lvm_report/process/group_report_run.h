// SPDX-License-Identifier: GPL-2.0-or-later
// The LVM run that reports one group.
#pragma once

#include "lvm_report/process/run_lvm.h"

#include <optional>
#include <string>
#include <vector>

namespace lvm_report {

// Runs `command`, vg_report_command(vgname) (vgname null: every group),
// with run_lvm.  Where system_dir replaces the host's configuration (-f's,
// which no LVM_SYSTEM_DIR of the caller's overrides), LVM knows no system ID
// of the host's, and a group the host owns is foreign to it: where LVM says
// so, the report is made again, with the system ID that the host's own
// configuration gives it (`lvm systemid`).  The first run's messages, which
// LVM under the host's configuration would not have written, are then
// dropped; a group another host owns stays foreign.
std::optional<LvmRun> run_group_report(const std::vector<std::string> &command, const char *vgname,
                                       const std::optional<std::string> &system_dir);

}  // namespace lvm_report
