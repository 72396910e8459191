// SPDX-License-Identifier: GPL-2.0-or-later
// A volume group as the layer knows it: plain C++ values made from one
// fullreport, then the kernel's figures, then the LV property rules.  Every
// string is a view into the group's report and is followed by a NUL, so its
// data() is also a C string.
#pragma once

#include "lvm_report/json/report_reader.h"
#include "lvm_report/lv_property_names.h"
#include "lvm_report/model/percent.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvm_report {

// What decides an LV's properties beyond its own report row: its first
// segment, which tells what kind of LV it is.
struct FirstSegment {
    std::string_view segtype;  // "" when the LV has no segments
    uint64_t stripes = 0;
};

// An LV's "lv" cells as LVM printed them: its UUID and name, and each
// property's column (lv_property_names.h) under the property's name.
struct LvCells {
    std::string_view uuid, name;
#define LVM_LV_PROPERTY_CELL(name, type) std::string_view name;
    LVM_LV_PROPERTIES(LVM_LV_PROPERTY_CELL)
#undef LVM_LV_PROPERTY_CELL
};

// Percentages read from device-mapper right after the report; where one is
// absent, the report's value and its rules stand.
struct KernelPercents {
    std::optional<Percent> data;
    std::optional<Percent> metadata;
    std::optional<Percent> copy;
};

// The value of each type of lv_property_names.h's rows.
namespace lv_property_type {
using STRING = std::string_view;
using INTEGER = uint64_t;
using PERCENT = Percent;
}  // namespace lv_property_type

// The properties the old library answered by name (lv_property_names.h), as
// it answered them, each of its row's type; nothing where it had no value.
// Worked out once for each LV by set_lv_properties.
struct LvProperties {
#define LVM_LV_PROPERTY_FIELD(name, type) std::optional<lv_property_type::type> name;
    LVM_LV_PROPERTIES(LVM_LV_PROPERTY_FIELD)
#undef LVM_LV_PROPERTY_FIELD
};

struct LogicalVolume {
    LvCells report;
    uint64_t seg_count = 0;
    uint64_t size = 0;  // bytes: the segments' extents
    FirstSegment first_segment;
    KernelPercents kernel;
    LvProperties properties;
};

struct PhysicalVolume {
    std::string_view name;  // its device, "[unknown]" for a missing one
    std::string_view uuid;
    uint64_t size = 0;
    uint64_t free = 0;
};

// A group and its volumes in the report's order.  The report, which every
// group of it shares, owns every string; moving the group keeps them good.
struct Group {
    std::shared_ptr<const Report> report;
    std::size_t object = 0;  // the group's report object in it
    std::string_view name, uuid;
    uint64_t size = 0, free = 0, extent_size = 0;
    std::vector<LogicalVolume> lvs;
    std::vector<PhysicalVolume> pvs;
};

// A decimal number as LVM prints it, digits only.
std::optional<uint64_t> parse_u64(std::string_view text);

// Every sum and product of the report's numbers is made here: nothing where
// the result does not fit in 64 bits, so that it is read as a number that
// cannot be read rather than as the wrapped one.
inline std::optional<uint64_t> checked_sum(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? std::nullopt : std::optional<uint64_t>(sum);
}

inline std::optional<uint64_t> checked_product(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? std::nullopt : std::optional<uint64_t>(product);
}

// LVM's own rule for a volume-group name as given: 1 to 127 bytes of ASCII
// letters, digits, ".", "_", "-" and "+", no leading "-", not "." or "..".
bool is_valid_vg_name(std::string_view name);

// A group of a fullreport, or why it cannot be read: its name, as far as
// the report gives one (a copy: a group that cannot be read keeps no
// report), and the first number of it that cannot be read.
struct ReadGroup {
    std::string name;
    std::optional<Group> group;
    std::string why;
};

// Every group of a fullreport read with VG_REPORT's sections, one for each
// of its report objects, in the report's order, their LVs' properties not
// yet set.
std::vector<ReadGroup> groups_from_report(Report report);

// The group `vgname` from a fullreport read with VG_REPORT's sections, its
// LVs' properties not yet set; nothing unless the report holds exactly that
// one group, every number in it readable; then *why, when given, says what
// is wrong with a report that was read (another number of groups, another
// group, the first number that cannot be read).
std::optional<Group> group_from_report(std::optional<Report> report, std::string_view vgname,
                                       std::string *why = nullptr);
// The same from the report's text, copied.
std::optional<Group> group_from_json(std::string_view json, std::string_view vgname);

// What an LV's report row and first segment say it is.
char attr_at(const LogicalVolume &lv, std::size_t position);  // '\0' past the end
bool is_active(const LogicalVolume &lv);        // lv_attr position 5 one of "asISmMcCid"
bool is_cow_snapshot(const LogicalVolume &lv);  // lv_attr starts "s" or "S" (merging)
bool is_raid_with_copies(const LogicalVolume &lv);  // a raid type other than raid0
bool is_one_plain_segment(const LogicalVolume &lv);  // one segment, one stripe: nothing to copy

// For each active LV whose percentages the kernel counts, reads them from its
// device-mapper device (found by LVM's device-mapper UUID) into lv.kernel.
// Reads nothing when no LV of the group is active.  The first form reads the
// kernel's devices, if device-mapper is there at all.
void read_kernel_percents(Group &group);
class DeviceReader;
void read_kernel_percents(Group &group, DeviceReader &devices);

// Sets every LV's properties from its report row, first segment and kernel
// figures (lv_property_rules.cpp): after read_kernel_percents.
void set_lv_properties(Group &group);

}  // namespace lvm_report
