#include "lvm_query.h"

#include <cstdlib>

namespace {

// Adds "lvs": one dictionary for each LV, in LVM's order.
void add_lvs(VariantWriter *report, vg_t vg)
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
void add_pvs(VariantWriter *report, vg_t vg)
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

}  // namespace

GVariant *vg_report_value(vg_t vg)
{
    VariantWriter report;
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
        exit(2);
    }
    GVariant *report = vg_report_value(vg);
    // Everything is copied into the value: LVM's objects can go.
    lvm_vg_close(vg);
    lvm_quit(libh);
    return report;
}
