// SPDX-License-Identifier: GPL-2.0-or-later
// The LV properties the old library answered by name, as it answered them:
// one function for each property, named as the property, and the comment on
// each is that rule's one statement.  A rule reads the LV's report row (its
// "lv" cells), its first segment and the kernel's figures.
//
// Percentages are millionths of a percent (percent.h).  "Active" means
// lv_attr position 5 is one of "asISmMcCid".  A percentage from the report is
// LVM's two-decimal text converted digit by digit; one from the kernel
// ("dm" below) is read as kernel_percents.cpp says, exact to the millionth.
#include "lvm_report/lv_property_names.h"
#include "lvm_report/model/group.h"

#include <charconv>
#include <cstring>

namespace lvm_report {

char attr_at(const LogicalVolume &lv, std::size_t position)
{
    std::string_view attr = lv.report.lv_attr;
    return position < attr.size() ? attr[position] : '\0';
}

bool is_active(const LogicalVolume &lv)
{
    char s = attr_at(lv, 4);
    return s != '\0' && std::strchr("asISmMcCid", s) != nullptr;
}

bool is_cow_snapshot(const LogicalVolume &lv)
{
    return attr_at(lv, 0) == 's' || attr_at(lv, 0) == 'S';
}

bool is_raid_with_copies(const LogicalVolume &lv)
{
    std::string_view segtype = lv.first_segment.segtype;
    return segtype.substr(0, 4) == "raid" && segtype != "raid0" && segtype != "raid0_meta";
}

bool is_one_plain_segment(const LogicalVolume &lv)
{
    return lv.seg_count == 1 && lv.first_segment.stripes == 1;
}

namespace {

// lv_attr position 5 (index 4) is the LV's kernel state.
char state(const LogicalVolume &lv)
{
    return attr_at(lv, 4);
}

bool first_segment_is(const LogicalVolume &lv, std::string_view segtype)
{
    return lv.first_segment.segtype == segtype;
}

// LVM prints a percentage as decimal text ("12.34"); converting its digits,
// not a float, keeps the value exact.  "" is LVM's "not applicable"; a text
// that is no percentage, or whose millionths do not fit in 64 bits, is no
// value.
std::optional<Percent> report_percent(std::string_view text)
{
    if (text.empty())
        return PERCENT_NOT_APPLICABLE;
    const char *p = text.data();
    const char *end = p + text.size();
    uint64_t whole = 0;
    auto [stop, error] = std::from_chars(p, end, whole);
    if (error != std::errc() || stop == p)
        return std::nullopt;
    uint64_t fraction = 0;
    uint64_t scale = PERCENT_100.millionths / 100;
    if (stop != end) {
        if (*stop != '.' || stop + 1 == end || end - (stop + 1) > 6)
            return std::nullopt;
        for (const char *digit = stop + 1; digit != end; ++digit) {
            if (*digit < '0' || *digit > '9')
                return std::nullopt;
            scale /= 10;
            fraction += uint64_t(*digit - '0') * scale;
        }
    }
    std::optional<uint64_t> millionths = checked_product(whole, PERCENT_100.millionths / 100);
    if (millionths)
        millionths = checked_sum(*millionths, fraction);
    return millionths ? std::optional<Percent>(Percent{*millionths}) : std::nullopt;
}

std::optional<std::string_view> nonempty(std::string_view cell)
{
    return cell.empty() ? std::nullopt : std::optional(cell);
}

// The report's string; none when position 5 is "X" (LVM could not ask the
// kernel, and the old library then had no attribute string at all).
std::optional<std::string_view> lv_attr(const LogicalVolume &lv)
{
    std::string_view attr = lv.report.lv_attr;
    return attr.empty() || state(lv) == 'X' ? std::nullopt : std::optional(attr);
}

// Always a string: "/dev/VG/LV", or "" for hidden LVs and thin pools.
std::optional<std::string_view> lv_path(const LogicalVolume &lv)
{
    return lv.report.lv_path;
}

// The report's string; none when empty (all but pvmoveN).
std::optional<std::string_view> move_pv(const LogicalVolume &lv)
{
    return nonempty(lv.report.move_pv);
}

// The report's string; none when empty.
std::optional<std::string_view> pool_lv(const LogicalVolume &lv)
{
    return nonempty(lv.report.pool_lv);
}

// The report's string; none when empty.
std::optional<std::string_view> origin(const LogicalVolume &lv)
{
    return nonempty(lv.report.origin);
}

// dm for an active COW snapshot (its own device, or its origin's while it
// merges), thin pool, thin volume, cache volume and the cache pool it uses.
// Otherwise: a COW snapshot (lv_attr starts "s"/"S") with position 5 "I" or
// "S": not applicable; with "m"/"M" (merge failed): merge failed; a merging
// origin ("O") that is not thin: not applicable; otherwise the report's value.
std::optional<Percent> data_percent(const LogicalVolume &lv)
{
    if (lv.kernel.data)
        return lv.kernel.data;
    char s = state(lv);
    if (is_cow_snapshot(lv) && (s == 'I' || s == 'S'))
        return PERCENT_NOT_APPLICABLE;
    if (is_cow_snapshot(lv) && (s == 'm' || s == 'M'))
        return PERCENT_MERGE_FAILED;
    if (attr_at(lv, 0) == 'O' && !first_segment_is(lv, "thin"))
        return PERCENT_NOT_APPLICABLE;
    return report_percent(lv.report.data_percent);
}

// dm for an active thin pool, cache volume and the cache pool it uses;
// otherwise the report's value.
std::optional<Percent> metadata_percent(const LogicalVolume &lv)
{
    if (lv.kernel.metadata)
        return lv.kernel.metadata;
    return report_percent(lv.report.metadata_percent);
}

// The first that applies: one segment with one stripe: 100 %; not active:
// not applicable; dm for a thin volume (its data figure), a mirror (pvmove
// included) and a raid other than raid0 (in-sync regions); first segment
// "thin": the report's data percent; first segment "mirror" or a raid other
// than raid0: the report's value (LVM 2.03 counts a mirror's and a pvmove's
// copy in whole extents); otherwise 100 %.
std::optional<Percent> copy_percent(const LogicalVolume &lv)
{
    if (is_one_plain_segment(lv))
        return PERCENT_100;
    if (!is_active(lv))
        return PERCENT_NOT_APPLICABLE;
    if (lv.kernel.copy)
        return lv.kernel.copy;
    if (first_segment_is(lv, "thin"))
        return report_percent(lv.report.data_percent);
    if (first_segment_is(lv, "mirror") || is_raid_with_copies(lv))
        return report_percent(lv.report.copy_percent);
    return PERCENT_100;
}

// The report's value (a pool's metadata size); "" (every LV that is not a
// pool) is 0, as the library said.
std::optional<uint64_t> lv_metadata_size(const LogicalVolume &lv)
{
    std::string_view text = lv.report.lv_metadata_size;
    return text.empty() ? std::optional<uint64_t>(0) : parse_u64(text);
}

}  // namespace

void set_lv_properties(Group &group)
{
#define LVM_SET_LV_PROPERTY(name, type) lv.properties.name = name(lv);
    for (LogicalVolume &lv : group.lvs) {
        LVM_LV_PROPERTIES(LVM_SET_LV_PROPERTY)
    }
#undef LVM_SET_LV_PROPERTY
}

}  // namespace lvm_report
