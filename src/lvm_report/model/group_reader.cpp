// SPDX-License-Identifier: GPL-2.0-or-later
// A volume group, its logical and physical volumes, from one fullreport.
#include "lvm_report/model/group.h"

#include "lvm_report/process/lvm_commands.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace lvm_report {

std::optional<uint64_t> parse_u64(std::string_view text)
{
    uint64_t value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    auto [stop, error] = std::from_chars(begin, end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

namespace {

// Reads the numeric cells the group needs; any that is not a number, and any
// sum or product of them that does not fit in 64 bits, makes the whole group
// unreadable rather than wrongly sized.
// The first such number is named in `failed`.
struct NumberReader {
    std::string failed;

    uint64_t operator()(std::string_view text, const char *column)
    {
        return fits(parse_u64(text), [column] { return std::string("\"") + column + "\" not a 64-bit number"; });
    }

    template <typename What>
    uint64_t fits(std::optional<uint64_t> value, What what)
    {
        if (!value && failed.empty())
            failed = what();
        return value.value_or(0);
    }
};

// An LV's size that does not fit.
auto lv_size_of(std::string_view name)
{
    return [name] { return "the size of LV \"" + std::string(name) + "\" beyond 64 bits"; };
}

// Each property's cell from the column of its name.
LvCells lv_cells(const ReportTable &lvs, std::size_t row)
{
    LvCells cells;
    cells.uuid = lvs.cell(row, LV_UUID);
    cells.name = lvs.cell(row, LV_NAME);
#define LVM_READ_LV_CELL(name, type) cells.name = lvs.cell(row, column_index(LV_COLUMNS, #name));
    LVM_LV_PROPERTIES(LVM_READ_LV_CELL)
#undef LVM_READ_LV_CELL
    return cells;
}

// Nothing, or what made the group unreadable.
std::string build_volumes(Group &group)
{
    NumberReader number;
    const std::vector<ReportTable> &tables = group.report->objects[group.object];
    const ReportTable &vgs = tables[VG_SECTION];
    group.name = vgs.cell(0, VG_NAME);
    group.uuid = vgs.cell(0, VG_UUID);
    group.size = number(vgs.cell(0, VG_SIZE), VG_COLUMNS[VG_SIZE]);
    group.free = number(vgs.cell(0, VG_FREE), VG_COLUMNS[VG_FREE]);
    group.extent_size = number(vgs.cell(0, VG_EXTENT_SIZE), VG_COLUMNS[VG_EXTENT_SIZE]);

    const ReportTable &pvs = tables[PV_SECTION];
    group.pvs.reserve(pvs.rows());
    for (std::size_t row = 0; row < pvs.rows(); ++row) {
        // A missing PV is "[unknown]"; lvm.conf's two_word_unknown_device
        // renames it, and LVM reads that setting before --config can pin it.
        // No device path is two words without a slash.
        std::string_view name = pvs.cell(row, PV_NAME);
        group.pvs.push_back({name == "unknown device" ? "[unknown]" : name, pvs.cell(row, PV_UUID),
                             number(pvs.cell(row, PV_SIZE), PV_COLUMNS[PV_SIZE]),
                             number(pvs.cell(row, PV_FREE), PV_COLUMNS[PV_FREE])});
    }

    const ReportTable &lvs = tables[LV_SECTION];
    std::unordered_map<std::string_view, std::size_t> lv_by_uuid(lvs.rows());
    group.lvs.resize(lvs.rows());
    for (std::size_t row = 0; row < lvs.rows(); ++row) {
        lv_by_uuid.emplace(lvs.cell(row, LV_UUID), row);
        group.lvs[row].report = lv_cells(lvs, row);
        group.lvs[row].seg_count = number(lvs.cell(row, SEG_COUNT), LV_COLUMNS[SEG_COUNT]);
    }

    // An LV's size is its extents, counted from its segments; the first
    // segment of each LV (segments come in order) tells what kind it is.
    const ReportTable &segs = tables[SEG_SECTION];
    std::vector<uint64_t> extents(lvs.rows(), 0);
    std::vector<bool> seen(lvs.rows(), false);
    for (std::size_t row = 0; row < segs.rows(); ++row) {
        auto lv = lv_by_uuid.find(segs.cell(row, SEG_LV_UUID));
        if (lv == lv_by_uuid.end())
            continue;
        extents[lv->second] =
            number.fits(checked_sum(extents[lv->second], number(segs.cell(row, SEG_SIZE_PE), SEG_COLUMNS[SEG_SIZE_PE])),
                        lv_size_of(group.lvs[lv->second].report.name));
        if (!seen[lv->second]) {
            seen[lv->second] = true;
            group.lvs[lv->second].first_segment = {segs.cell(row, SEG_SEGTYPE),
                                                   number(segs.cell(row, SEG_STRIPES), SEG_COLUMNS[SEG_STRIPES])};
        }
    }
    for (std::size_t i = 0; i < group.lvs.size(); ++i)
        group.lvs[i].size = number.fits(checked_product(extents[i], group.extent_size), lv_size_of(group.lvs[i].report.name));
    return number.failed;
}

}  // namespace

bool is_valid_vg_name(std::string_view name)
{
    if (name.empty() || name.size() > 127 || name[0] == '-' || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("._-+", c) != nullptr);
    });
}

std::vector<ReadGroup> groups_from_report(Report report)
{
    auto shared = std::make_shared<const Report>(std::move(report));
    std::vector<ReadGroup> groups;
    groups.reserve(shared->objects.size());
    for (std::size_t object = 0; object < shared->objects.size(); ++object) {
        const ReportTable &vgs = shared->objects[object][VG_SECTION];
        ReadGroup &read = groups.emplace_back();
        // fullreport prints each group in a report object of its own.
        if (vgs.rows() != 1) {
            read.why = std::to_string(vgs.rows()) + " groups in one report object";
            continue;
        }
        read.name = vgs.cell(0, VG_NAME);
        Group &group = read.group.emplace();
        group.report = shared;
        group.object = object;
        read.why = build_volumes(group);
        if (!read.why.empty())
            read.group.reset();
    }
    return groups;
}

std::optional<Group> group_from_report(std::optional<Report> report, std::string_view vgname, std::string *why)
{
    std::string ignored;
    std::string &reason = why ? *why : ignored;
    if (!report)
        return std::nullopt;
    std::size_t count = 0;
    for (const std::vector<ReportTable> &object : report->objects)
        count += object[VG_SECTION].rows();
    if (count != 1) {
        reason = std::to_string(count) + " groups, not one";
        return std::nullopt;
    }
    std::vector<ReadGroup> groups = groups_from_report(std::move(*report));
    ReadGroup &read = groups.front();
    if (groups.size() != 1 || read.name != vgname) {
        reason = groups.size() != 1 ? read.why : "a group of another name";
        return std::nullopt;
    }
    reason = read.why;
    return std::move(read.group);
}

std::optional<Group> group_from_json(std::string_view json, std::string_view vgname)
{
    return group_from_report(read_report(json, VG_REPORT), vgname);
}

}  // namespace lvm_report
