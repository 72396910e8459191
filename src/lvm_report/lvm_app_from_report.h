// SPDX-License-Identifier: GPL-2.0-or-later
// The old library's calls over a report given as text, without running LVM:
// for the tests and the fuzz target that check what the queries make of a
// report.
#pragma once

#include "lvm_report/lvm_app.h"

#include <string_view>
#include <vector>

namespace lvm_report {

// A handle that has run nothing; lvm_quit frees it.
lvm_t handle_without_lvm();

// The group `vgname` from a fullreport's text, as lvm_vg_open opens it from
// LVM's output but without reading the kernel; null where lvm_vg_open would
// give null for that output.
vg_t open_vg_from_report(lvm_t libh, std::string_view json, const char *vgname);

// Every group of a fullreport's text that lvm_vg_open_all would open from
// LVM's output, in the report's order, but without reading the kernel.
std::vector<vg_t> open_all_from_report(lvm_t libh, std::string_view json);

}  // namespace lvm_report
