// SPDX-License-Identifier: GPL-2.0-or-later
// Volume groups, logical and physical volumes, from one fullreport.
#include "lvm_report/failure.h"
#include "lvm_report/model/layer.h"
#include "lvm_report/process/lvm_commands.h"
#include "lvm_report/process/run_lvm.h"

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
struct NumberReader {
    bool ok = true;

    uint64_t operator()(std::string_view text) { return fits(parse_u64(text)); }

    uint64_t fits(std::optional<uint64_t> value)
    {
        ok = ok && value.has_value();
        return value.value_or(0);
    }
};

bool build_volumes(volume_group &vg)
{
    NumberReader number;
    const ReportTable &vgs = vg.report[VG_SECTION];
    vg.name = vgs.c_str(0, VG_NAME);
    vg.uuid = vgs.c_str(0, VG_UUID);
    vg.size = number(vgs.cell(0, VG_SIZE));
    vg.free = number(vgs.cell(0, VG_FREE));
    vg.extent_size = number(vgs.cell(0, VG_EXTENT_SIZE));

    const ReportTable &pvs = vg.report[PV_SECTION];
    vg.pvs.reserve(pvs.rows());
    for (std::size_t row = 0; row < pvs.rows(); ++row) {
        // A missing PV is "[unknown]"; lvm.conf's two_word_unknown_device
        // renames it, and LVM reads that setting before --config can pin it.
        // No device path is two words without a slash.
        std::string_view name = pvs.cell(row, PV_NAME);
        vg.pvs.push_back({name == "unknown device" ? "[unknown]" : pvs.c_str(row, PV_NAME),
                          pvs.c_str(row, PV_UUID), number(pvs.cell(row, PV_SIZE)),
                          number(pvs.cell(row, PV_FREE))});
    }

    const ReportTable &lvs = vg.report[LV_SECTION];
    std::unordered_map<std::string_view, std::size_t> lv_by_uuid(lvs.rows());
    vg.lvs.reserve(lvs.rows());
    for (std::size_t row = 0; row < lvs.rows(); ++row) {
        lv_by_uuid.emplace(lvs.cell(row, LV_UUID), row);
        vg.lvs.push_back({&lvs, row, 0, number(lvs.cell(row, SEG_COUNT)), {}, {}});
    }

    // An LV's size is its extents, counted from its segments; the first
    // segment of each LV (segments come in order) tells what kind it is.
    const ReportTable &segs = vg.report[SEG_SECTION];
    std::vector<uint64_t> extents(lvs.rows(), 0);
    std::vector<bool> seen(lvs.rows(), false);
    for (std::size_t row = 0; row < segs.rows(); ++row) {
        auto lv = lv_by_uuid.find(segs.cell(row, SEG_LV_UUID));
        if (lv == lv_by_uuid.end())
            continue;
        extents[lv->second] =
            number.fits(checked_sum(extents[lv->second], number(segs.cell(row, SEG_SIZE_PE))));
        if (!seen[lv->second]) {
            seen[lv->second] = true;
            vg.lvs[lv->second].first_segment = {segs.cell(row, SEG_SEGTYPE),
                                                number(segs.cell(row, SEG_STRIPES))};
        }
    }
    for (std::size_t i = 0; i < vg.lvs.size(); ++i)
        vg.lvs[i].size = number.fits(checked_product(extents[i], vg.extent_size));
    return number.ok;
}

// Lists link items by address: every vector is at its final size first.
void link_lists(volume_group &vg)
{
    dm_list_init(&vg.lv_head);
    vg.lv_items.resize(vg.lvs.size());
    for (std::size_t i = 0; i < vg.lvs.size(); ++i) {
        vg.lv_items[i].lv = &vg.lvs[i];
        dm_list_add(&vg.lv_head, &vg.lv_items[i].list);
    }
    dm_list_init(&vg.pv_head);
    vg.pv_items.resize(vg.pvs.size());
    for (std::size_t i = 0; i < vg.pvs.size(); ++i) {
        vg.pv_items[i].pv = &vg.pvs[i];
        dm_list_add(&vg.pv_head, &vg.pv_items[i].list);
    }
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

namespace {

vg_t open_from_report(lvm_t libh, std::optional<Report> report, const char *vgname)
{
    if (!report || (*report)[VG_SECTION].rows() != 1 ||
        (*report)[VG_SECTION].cell(0, VG_NAME) != vgname)
        return nullptr;
    auto vg = std::make_unique<volume_group>();
    vg->libh = libh;
    vg->report = std::move(*report);
    if (!build_volumes(*vg))
        return nullptr;
    link_lists(*vg);
    return libh->groups.emplace_back(std::move(vg)).get();
}

}  // namespace

vg_t read_vg_report(lvm_t libh, std::vector<char> report_text, const char *vgname,
                    bool *unescaped_string)
{
    return open_from_report(libh, read_report(std::move(report_text), VG_REPORT, unescaped_string),
                            vgname);
}

vg_t read_vg_report(lvm_t libh, std::string_view report_json, const char *vgname)
{
    return open_from_report(libh, read_report(report_json, VG_REPORT), vgname);
}

}  // namespace lvm_report

using namespace lvm_report;

vg_t lvm_vg_open(lvm_t libh, const char *vgname, const char *mode, uint32_t flags)
{
    // Only reading is offered.  The name is checked as given, before LVM sees
    // it: LVM itself would strip "/dev/", read "@" as a tag and "vg/lv" as an
    // LV, none of which names a group.
    if (!libh || std::strcmp(mode, "r") != 0 || flags != 0)
        return nullptr;
    if (!is_valid_vg_name(vgname)) {
        gchar *printable = g_strescape(vgname, nullptr);
        print_failure(Failure::InvalidVgName, std::string("\"") + printable + "\"");
        g_free(printable);
        return nullptr;
    }
    // A group LVM could not report (missing, foreign, shared, a duplicate
    // name) has its reason on standard error already.
    std::optional<LvmRun> run = run_lvm(vg_report_command(vgname), libh->system_dir);
    if (!run || run->exit_status != 0)
        return nullptr;
    bool unescaped_string = false;
    vg_t vg = read_vg_report(libh, std::move(run->output), vgname, &unescaped_string);
    if (vg)
        read_kernel_percents(*vg);
    else
        print_failure(unescaped_string ? Failure::UnescapedString : Failure::UnreadableReport);
    return vg;
}

int lvm_vg_close(vg_t vg)
{
    auto &groups = vg->libh->groups;
    groups.erase(std::find_if(groups.begin(), groups.end(),
                              [vg](const auto &owned) { return owned.get() == vg; }));
    return 0;
}

const char *lvm_vg_get_name(const vg_t vg) { return vg->name; }
const char *lvm_vg_get_uuid(const vg_t vg) { return vg->uuid; }
uint64_t lvm_vg_get_size(const vg_t vg) { return vg->size; }
uint64_t lvm_vg_get_free_size(const vg_t vg) { return vg->free; }
uint64_t lvm_vg_get_extent_size(const vg_t vg) { return vg->extent_size; }
dm_list *lvm_vg_list_lvs(vg_t vg) { return &vg->lv_head; }
dm_list *lvm_vg_list_pvs(vg_t vg) { return &vg->pv_head; }

const char *lvm_lv_get_name(const lv_t lv) { return lv->column(LV_NAME).data(); }
const char *lvm_lv_get_uuid(const lv_t lv) { return lv->column(LV_UUID).data(); }
uint64_t lvm_lv_get_size(const lv_t lv) { return lv->size; }

const char *lvm_pv_get_name(const pv_t pv) { return pv->name; }
const char *lvm_pv_get_uuid(const pv_t pv) { return pv->uuid; }
uint64_t lvm_pv_get_size(const pv_t pv) { return pv->size; }
uint64_t lvm_pv_get_free(const pv_t pv) { return pv->free; }
