// SPDX-License-Identifier: GPL-2.0-or-later
// The commands' builders and the LVM handle they share.
#pragma once

#include "lvm_report/lvm_app.h"
#include "gvariant/writer.h"

#include <glib.h>

// The LVM configuration directory that -f selects, fixed when the tool is
// built (CMake's KESTRO_NOLOCKING_CONFIG_DIR, or another for a test build;
// defined in nolocking_config_dir.cpp), as the LVM program is.
extern const char NOLOCKING_CONFIG_DIR[];

// A handle on LVM with the configuration the switches choose; null when none
// can be made.
lvm_t open_lvm_handle();

// "as": the names of all volume groups, in LVM's order.  Ends the run with
// status 2 when LVM gave no list.
GVariant *build_vg_list();

// "a{sv}": one group with its logical and physical volumes.  Ends the run
// with status 2 when the group cannot be opened.
GVariant *build_vg_report(const char *vgname);

// The same value for a group that is open.
GVariant *vg_report_value(vg_t vg);

// "aa{sv}": every group that show would answer, each its value, from one
// LVM run, in list's order.  *partial is set where a group that show would
// not answer (LVM could not read it) was left out.  Ends the run with status
// 2 when LVM gave no report.
GVariant *build_all_vg_reports(bool *partial);

// The LV properties every LV dictionary may carry, asked for in this order;
// each name is also the dictionary key (lvm_report/lv_property_names.h).
extern const char *const LV_REPORT_PROPERTIES[LVM_LV_PROPERTY_COUNT];

// Adds name -> the LV's property to the dictionary being built, when LVM has
// a usable value for it: a string as "s", an integer as "t".
void add_lv_property(gvariant::Writer *entry, lv_t lv, const char *name);
