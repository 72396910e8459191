// SPDX-License-Identifier: GPL-2.0-or-later
// The LVM command lines this layer runs, and the report columns it reads.
// The column tables below are the one list of what is asked of LVM: the
// command lines are made from them, the reader reads by them, and each
// column's index is looked up in them when the layer is compiled.
#pragma once

#include "lvm_report/json/report_reader.h"
#include "lvm_report/lv_property_names.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvm_report {

// `vgs` for the names of all groups, foreign and shared ones included, in
// LVM's own (unsorted) order.
std::vector<std::string> vg_names_command();
extern const std::vector<ReportSection> VG_NAMES_REPORT;

// `fullreport` for one group (every group, each in a report object of its
// own, where vgname is null): the group, its PVs, all its LVs (hidden ones
// too) and their segments, each in LVM's processing order.  The name must
// have passed is_valid_vg_name: it follows "--", so it is never an option.
// local_system_id, when given, is the system ID LVM takes for its own.
std::vector<std::string> vg_report_command(const char *vgname,
                                           const std::optional<std::string> &local_system_id = std::nullopt);

// `lvm systemid`: the system ID that LVM's configuration gives this host,
// printed on standard output; and that ID read from it, where it is one.
std::vector<std::string> local_system_id_command();
std::optional<std::string> local_system_id(std::string_view output);

// The columns of each sub-report of vg_report_command, in the order they
// are asked for.  The LV properties the layer answers are "lv" columns,
// each answered under its column's name (lv_property_names.h).
inline constexpr const char *VG_COLUMNS[] = {"vg_name", "vg_uuid", "vg_size", "vg_free",
                                             "vg_extent_size"};
inline constexpr const char *PV_COLUMNS[] = {"pv_name", "pv_uuid", "pv_size", "pv_free"};
inline constexpr const char *LV_COLUMNS[] = {"lv_uuid", "lv_name",
                                             LVM_LV_PROPERTIES(LVM_LV_PROPERTY_NAME) "seg_count"};
inline constexpr const char *SEG_COLUMNS[] = {"lv_uuid", "seg_size_pe", "stripes", "segtype"};

// A column's place in its table; a name the table lacks stops the build.
template <std::size_t N>
consteval std::size_t column_index(const char *const (&columns)[N], std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (columns[i] == name)
            return i;
    throw "not a column of this sub-report";
}

inline constexpr std::size_t VG_NAME = column_index(VG_COLUMNS, "vg_name");
inline constexpr std::size_t VG_UUID = column_index(VG_COLUMNS, "vg_uuid");
inline constexpr std::size_t VG_SIZE = column_index(VG_COLUMNS, "vg_size");
inline constexpr std::size_t VG_FREE = column_index(VG_COLUMNS, "vg_free");
inline constexpr std::size_t VG_EXTENT_SIZE = column_index(VG_COLUMNS, "vg_extent_size");

inline constexpr std::size_t PV_NAME = column_index(PV_COLUMNS, "pv_name");
inline constexpr std::size_t PV_UUID = column_index(PV_COLUMNS, "pv_uuid");
inline constexpr std::size_t PV_SIZE = column_index(PV_COLUMNS, "pv_size");
inline constexpr std::size_t PV_FREE = column_index(PV_COLUMNS, "pv_free");

inline constexpr std::size_t LV_UUID = column_index(LV_COLUMNS, "lv_uuid");
inline constexpr std::size_t LV_NAME = column_index(LV_COLUMNS, "lv_name");
inline constexpr std::size_t SEG_COUNT = column_index(LV_COLUMNS, "seg_count");

inline constexpr std::size_t SEG_LV_UUID = column_index(SEG_COLUMNS, "lv_uuid");
inline constexpr std::size_t SEG_SIZE_PE = column_index(SEG_COLUMNS, "seg_size_pe");
inline constexpr std::size_t SEG_STRIPES = column_index(SEG_COLUMNS, "stripes");
inline constexpr std::size_t SEG_SEGTYPE = column_index(SEG_COLUMNS, "segtype");

// The sub-reports of vg_report_command, in this order.
enum VgReportSection { VG_SECTION, PV_SECTION, LV_SECTION, SEG_SECTION };
extern const std::vector<ReportSection> VG_REPORT;

}  // namespace lvm_report
