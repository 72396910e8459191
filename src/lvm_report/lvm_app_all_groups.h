// SPDX-License-Identifier: GPL-2.0-or-later
// Every group of the machine from one LVM run, for show-all: a call the old
// library did not have, over the same groups lvm_vg_open opens.
#pragma once

#include "lvm_report/lvm_app.h"

#include <optional>
#include <vector>

namespace lvm_report {

// Every group that lvm_vg_open would open, from one fullreport of them all
// and one read of the active LVs' devices, as open groups of the handle, in
// LVM's order (list's).  Groups LVM does not report by design (another
// host's, shared ones where LVM does not use lvmlockd) are not there.  A
// group LVM could not read, or whose numbers do not fit in 64 bits, is left
// out with one line on standard error naming it and why; *left_out then
// says so.  Nothing where LVM gave no report; standard error says why.
std::optional<std::vector<vg_t>> lvm_vg_open_all(lvm_t libh, bool *left_out);

}  // namespace lvm_report
