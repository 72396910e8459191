// SPDX-License-Identifier: GPL-2.0-or-later
// What the layer's handle and lists are made of.
#pragma once

#include "lvm_report/lvm_app.h"
#include "lvm_report/json/report_reader.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvm_report {

inline void dm_list_init(dm_list *head)
{
    head->n = head->p = head;
}

inline void dm_list_add(dm_list *head, dm_list *item)
{
    item->n = head;
    item->p = head->p;
    head->p->n = item;
    head->p = item;
}

// A list of strings that owns them.  Deques keep addresses stable as items
// are added, so the links stay good.
struct StrList {
    dm_list head;
    std::deque<std::string> strings;
    std::deque<lvm_str_list> items;

    StrList() { dm_list_init(&head); }
    StrList(const StrList &) = delete;
    StrList &operator=(const StrList &) = delete;

    void add(std::string s)
    {
        strings.push_back(std::move(s));
        items.push_back(lvm_str_list{{}, strings.back().c_str()});
        dm_list_add(&head, &items.back().list);
    }
};

// What decides an LV's properties beyond its own report row: its first
// segment, which tells what kind of LV it is.
struct FirstSegment {
    std::string_view segtype;  // "" when the LV has no segments
    uint64_t stripes = 0;
};

// Percentages read from device-mapper right after the report, in the
// properties' unsigned form; where one is absent, the report's value and its
// rules stand.
struct KernelPercents {
    std::optional<uint64_t> data;
    std::optional<uint64_t> metadata;
    std::optional<uint64_t> copy;
};

}  // namespace lvm_report

struct logical_volume {
    const lvm_report::ReportTable *rows;  // the group's "lv" sub-report
    std::size_t row;
    uint64_t size;
    uint64_t seg_count;
    lvm_report::FirstSegment first_segment;
    lvm_report::KernelPercents kernel;

    // The column's text; a NUL follows it.
    std::string_view column(std::size_t c) const { return rows->cell(row, c); }
};

struct physical_volume {
    const char *name;
    const char *uuid;
    uint64_t size;
    uint64_t free;
};

// A group read from one report.  The report's tables own every string handed
// out; the lists link the volumes in the report's order.
struct volume_group {
    lvm_t libh;
    lvm_report::Report report;
    const char *name;
    const char *uuid;
    uint64_t size;
    uint64_t free;
    uint64_t extent_size;
    std::vector<logical_volume> lvs;
    std::vector<physical_volume> pvs;
    std::vector<lvm_lv_list> lv_items;
    std::vector<lvm_pv_list> pv_items;
    dm_list lv_head;
    dm_list pv_head;
};

struct lvm {
    std::optional<std::string> system_dir;
    std::deque<lvm_report::StrList> name_lists;
    std::vector<std::unique_ptr<volume_group>> groups;
};

namespace lvm_report {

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

// What an LV's report row and first segment say it is.
char attr_at(const logical_volume &lv, std::size_t position);  // '\0' past the end
bool is_active(const logical_volume &lv);        // lv_attr position 5 one of "asISmMcCid"
bool is_cow_snapshot(const logical_volume &lv);  // lv_attr starts "s" or "S" (merging)
bool is_raid_with_copies(const logical_volume &lv);  // a raid type other than raid0
bool is_one_plain_segment(const logical_volume &lv);  // one segment, one stripe: nothing to copy

// For each active LV whose percentages the kernel counts, reads them from its
// device-mapper device (found by LVM's device-mapper UUID) into lv.kernel.
// Reads nothing when no LV of the group is active.  The first form reads the
// kernel's devices, if device-mapper is there at all.
void read_kernel_percents(volume_group &vg);
class DeviceReader;
void read_kernel_percents(volume_group &vg, DeviceReader &devices);

// The group `vgname` from a fullreport's output, or nothing unless the report
// reads whole and holds exactly that one group.  The group is the handle's.
// The first form takes the text over; the second copies it.
vg_t read_vg_report(lvm_t libh, std::vector<char> report_text, const char *vgname,
                    bool *unescaped_string = nullptr);
vg_t read_vg_report(lvm_t libh, std::string_view report_json, const char *vgname);

}  // namespace lvm_report
