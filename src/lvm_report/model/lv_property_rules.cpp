// SPDX-License-Identifier: GPL-2.0-or-later
// The LV properties the old library answered by name, as it answered them.
// Each rule below reads the LV's report row (and its first segment) and gives
// the value the library gave; README.md has the same rules as a table.
#include "lvm_report/model/layer.h"
#include "lvm_report/process/lvm_commands.h"

#include <charconv>
#include <cstring>
#include <iterator>

namespace lvm_report {

char attr_at(const logical_volume &lv, std::size_t position)
{
    std::string_view attr = lv.column(LV_ATTR);
    return position < attr.size() ? attr[position] : '\0';
}

bool is_active(const logical_volume &lv)
{
    char s = attr_at(lv, 4);
    return s != '\0' && std::strchr("asISmMcCid", s) != nullptr;
}

bool is_cow_snapshot(const logical_volume &lv)
{
    return attr_at(lv, 0) == 's' || attr_at(lv, 0) == 'S';
}

bool is_raid_with_copies(const logical_volume &lv)
{
    std::string_view segtype = lv.first_segment.segtype;
    return segtype.substr(0, 4) == "raid" && segtype != "raid0" && segtype != "raid0_meta";
}

bool is_one_plain_segment(const logical_volume &lv)
{
    return lv.seg_count == 1 && lv.first_segment.stripes == 1;
}

namespace {

// lv_attr position 5 (index 4) is the LV's kernel state.
char state(const logical_volume &lv)
{
    return attr_at(lv, 4);
}

bool first_segment_is(const logical_volume &lv, std::string_view segtype)
{
    return lv.first_segment.segtype == segtype;
}

// Percentages are millionths of a percent; "not applicable" is -1 stored in
// the unsigned value, and a failed snapshot merge is -2.
constexpr uint64_t PERCENT_100 = 100000000;
constexpr uint64_t PERCENT_INVALID = UINT64_MAX;
constexpr uint64_t PERCENT_MERGE_FAILED = UINT64_MAX - 1;

lvm_property_value no_value()
{
    return {};
}

// A report cell: its text is followed by a NUL.
lvm_property_value string_value(std::string_view cell)
{
    lvm_property_value v{};
    v.is_valid = v.is_string = true;
    v.value.string = cell.data();
    return v;
}

lvm_property_value integer_value(uint64_t n)
{
    lvm_property_value v{};
    v.is_valid = v.is_integer = true;
    v.value.integer = n;
    return v;
}

// LVM prints a percentage as decimal text ("12.34"); converting its digits,
// not a float, keeps the value exact.  "" is LVM's "not applicable".
lvm_property_value percent_value(std::string_view text)
{
    if (text.empty())
        return integer_value(PERCENT_INVALID);
    const char *p = text.data();
    const char *end = p + text.size();
    uint64_t whole = 0;
    auto [stop, error] = std::from_chars(p, end, whole);
    if (error != std::errc() || stop == p)
        return no_value();
    uint64_t fraction = 0;
    uint64_t scale = PERCENT_100 / 100;
    if (stop != end) {
        if (*stop != '.' || stop + 1 == end || end - (stop + 1) > 6)
            return no_value();
        for (const char *digit = stop + 1; digit != end; ++digit) {
            if (*digit < '0' || *digit > '9')
                return no_value();
            scale /= 10;
            fraction += uint64_t(*digit - '0') * scale;
        }
    }
    // Beyond 64 bits it is as unreadable as any other text that is no percentage.
    std::optional<uint64_t> millionths = checked_product(whole, PERCENT_100 / 100);
    if (millionths)
        millionths = checked_sum(*millionths, fraction);
    return millionths ? integer_value(*millionths) : no_value();
}

// Present only where LVM prints a non-empty value.
lvm_property_value nonempty_string(std::string_view s)
{
    return s.empty() ? no_value() : string_value(s);
}

lvm_property_value lv_attr(const logical_volume &lv)
{
    // Position 5 "X": LVM could not ask the kernel, and the old library then
    // had no attribute string at all.
    std::string_view attr = lv.column(LV_ATTR);
    return attr.empty() || state(lv) == 'X' ? no_value() : string_value(attr);
}

lvm_property_value lv_path(const logical_volume &lv)
{
    return string_value(lv.column(LV_PATH));  // "" for hidden LVs and thin pools
}

lvm_property_value move_pv(const logical_volume &lv)
{
    return nonempty_string(lv.column(MOVE_PV));
}

lvm_property_value pool_lv(const logical_volume &lv)
{
    return nonempty_string(lv.column(POOL_LV));
}

lvm_property_value origin(const logical_volume &lv)
{
    return nonempty_string(lv.column(ORIGIN));
}

// Where device-mapper was read, its figures decide.
lvm_property_value data_percent(const logical_volume &lv)
{
    if (lv.kernel.data)
        return integer_value(*lv.kernel.data);
    char s = state(lv);
    if (is_cow_snapshot(lv) && (s == 'I' || s == 'S'))
        return integer_value(PERCENT_INVALID);
    if (is_cow_snapshot(lv) && (s == 'm' || s == 'M'))
        return integer_value(PERCENT_MERGE_FAILED);
    if (attr_at(lv, 0) == 'O' && !first_segment_is(lv, "thin"))
        return integer_value(PERCENT_INVALID);
    return percent_value(lv.column(DATA_PERCENT));
}

lvm_property_value metadata_percent(const logical_volume &lv)
{
    if (lv.kernel.metadata)
        return integer_value(*lv.kernel.metadata);
    return percent_value(lv.column(METADATA_PERCENT));
}

// The first rule that applies decides.
lvm_property_value copy_percent(const logical_volume &lv)
{
    if (is_one_plain_segment(lv))
        return integer_value(PERCENT_100);
    if (!is_active(lv))
        return integer_value(PERCENT_INVALID);
    if (lv.kernel.copy)
        return integer_value(*lv.kernel.copy);
    if (first_segment_is(lv, "thin"))
        return percent_value(lv.column(DATA_PERCENT));
    if (first_segment_is(lv, "mirror") || is_raid_with_copies(lv))
        return percent_value(lv.column(COPY_PERCENT));
    return integer_value(PERCENT_100);
}

lvm_property_value lv_metadata_size(const logical_volume &lv)
{
    // LVM prints "" for LVs that are not pools; the library said 0.
    std::string_view text = lv.column(LV_METADATA_SIZE);
    if (text.empty())
        return integer_value(0);
    std::optional<uint64_t> size = parse_u64(text);
    return size ? integer_value(*size) : no_value();
}

// Each property is answered under the name of the "lv" column it reads.
struct PropertyRule {
    std::size_t column;
    lvm_property_value (*value)(const logical_volume &);
};

const PropertyRule PROPERTY_RULES[] = {
    {LV_ATTR, lv_attr},
    {LV_PATH, lv_path},
    {MOVE_PV, move_pv},
    {POOL_LV, pool_lv},
    {ORIGIN, origin},
    {DATA_PERCENT, data_percent},
    {METADATA_PERCENT, metadata_percent},
    {COPY_PERCENT, copy_percent},
    {LV_METADATA_SIZE, lv_metadata_size},
};

}  // namespace

}  // namespace lvm_report

// The builders ask for every property of every LV, in the rules' order: the
// search starts at the rule after the one found last, so that each of their
// names is compared once.  In any other order every name is still found.
lvm_property_value lvm_lv_get_property(const lv_t lv, const char *name)
{
    using lvm_report::PROPERTY_RULES;
    constexpr std::size_t count = std::size(PROPERTY_RULES);
    thread_local std::size_t next = 0;
    std::size_t i = next;
    for (std::size_t tried = 0; tried < count; ++tried) {
        const lvm_report::PropertyRule &rule = PROPERTY_RULES[i];
        i = i + 1 == count ? 0 : i + 1;
        if (std::strcmp(lvm_report::LV_COLUMNS[rule.column], name) == 0) {
            next = i;
            return rule.value(*lv);
        }
    }
    return lvm_report::no_value();
}
