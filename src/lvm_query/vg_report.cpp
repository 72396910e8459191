// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_query.h"

#include "driver/exit_status.h"

#include <cstdlib>

namespace {

// Adds "lvs": one dictionary for each LV, in LVM's order.
void add_lvs(gvariant::Writer *report, vg_t vg)
{
    report->begin_list("lvs");
    dm_list *lv_list = lvm_vg_list_lvs(vg);
    if (lv_list) {
        for (dm_list *node = lv_list->n; node != lv_list; node = node->n) {
            lv_t lv = dm_list_item<lvm_lv_list>(node)->lv;
            report->begin_dict();
            report->add("name", lvm_lv_get_name(lv));
            report->add("uuid", lvm_lv_get_uuid(lv));
            report->add("size", lvm_lv_get_size(lv));
            for (const char *property : LV_REPORT_PROPERTIES)
                add_lv_property(report, lv, property);
            report->end_dict();
        }
    }
    report->end_list();
}

// Adds "pvs": one dictionary for each PV, its name under "device".
void add_pvs(gvariant::Writer *report, vg_t vg)
{
    report->begin_list("pvs");
    dm_list *pv_list = lvm_vg_list_pvs(vg);
    if (pv_list) {
        for (dm_list *node = pv_list->n; node != pv_list; node = node->n) {
            pv_t pv = dm_list_item<lvm_pv_list>(node)->pv;
            report->begin_dict();
            report->add("device", lvm_pv_get_name(pv));
            report->add("uuid", lvm_pv_get_uuid(pv));
            report->add("size", lvm_pv_get_size(pv));
            report->add("free-size", lvm_pv_get_free(pv));
            report->end_dict();
        }
    }
    report->end_list();
}

std::size_t volume_count(dm_list *list)
{
    std::size_t count = 0;
    for (dm_list *node = list ? list->n : nullptr; node && node != list; node = node->n)
        ++count;
    return count;
}

// Room for the whole value at once: a volume's dictionary takes 200-400
// bytes.  A value that outgrows its room is copied as it grows, which at
// thousands of LVs raises the run's peak memory (bench/RESULTS.md, "Where
// the tool's time goes").
std::size_t expected_value_size(vg_t vg)
{
    return 1024 + 512 * (volume_count(lvm_vg_list_lvs(vg)) + volume_count(lvm_vg_list_pvs(vg)));
}

}  // namespace

GVariant *vg_report_value(vg_t vg)
{
    gvariant::Writer report(expected_value_size(vg));
    report.add("name", lvm_vg_get_name(vg));
    report.add("uuid", lvm_vg_get_uuid(vg));
    report.add("size", lvm_vg_get_size(vg));
    report.add("free-size", lvm_vg_get_free_size(vg));
    report.add("extent-size", lvm_vg_get_extent_size(vg));
    add_lvs(&report, vg);
    add_pvs(&report, vg);
    return report.finish();
}

GVariant *build_vg_report(const char *vgname)
{
    lvm_t libh = open_lvm_handle();
    vg_t vg = libh ? lvm_vg_open(libh, vgname, "r", 0) : nullptr;
    if (!vg) {
        if (libh)
            lvm_quit(libh);
        exit(EXIT_NO_ANSWER);
    }
    GVariant *report = vg_report_value(vg);
    // Everything is copied into the value: LVM's objects can go.
    lvm_vg_close(vg);
    lvm_quit(libh);
    return report;
}
