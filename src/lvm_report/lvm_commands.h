// The LVM command lines this layer runs, and the report columns it reads.
#pragma once

#include "report_reader.h"

#include <string>
#include <vector>

namespace lvm_report {

// `vgs` for the names of all groups, foreign and shared ones included, in
// LVM's own (unsorted) order.
std::vector<std::string> vg_names_command();
extern const std::vector<ReportSection> VG_NAMES_REPORT;

// `fullreport` for one group: the group, its PVs, all its LVs (hidden ones
// too) and their segments, each in LVM's processing order.  The name must
// have passed is_valid_vg_name: it follows "--", so it is never an option.
std::vector<std::string> vg_report_command(const char *vgname);

// The sub-reports of vg_report_command and their columns, in this order.
enum VgReportSection { VG_SECTION, PV_SECTION, LV_SECTION, SEG_SECTION };
enum VgColumn { VG_NAME, VG_UUID, VG_SIZE, VG_FREE, VG_EXTENT_SIZE };
enum PvColumn { PV_NAME, PV_UUID, PV_SIZE, PV_FREE };
enum LvColumn {
    LV_UUID, LV_NAME, LV_ATTR, LV_PATH, MOVE_PV, POOL_LV, ORIGIN, DATA_PERCENT,
    METADATA_PERCENT, COPY_PERCENT, LV_METADATA_SIZE, SEG_COUNT
};
enum SegColumn { SEG_LV_UUID, SEG_SIZE_PE, SEG_STRIPES, SEG_SEGTYPE };
extern const std::vector<ReportSection> VG_REPORT;

}  // namespace lvm_report
