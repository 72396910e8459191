#include "lvm_query.h"

#include <cstdlib>

namespace {

// Adds "lvs": one dictionary for each LV, in LVM's order.  `entry` is the one
// entry builder every LV and PV dictionary is made with in turn.
void add_lvs(GVariantBuilder *report, GVariantBuilder *entry, vg_t vg)
{
    GVariantBuilder lvs;
    g_variant_builder_init(&lvs, G_VARIANT_TYPE("aa{sv}"));
    dm_list *lv_list = lvm_vg_list_lvs(vg);
    if (lv_list) {
        for (dm_list *node = lv_list->n; node != lv_list; node = node->n) {
            lv_t lv = dm_list_item<lvm_lv_list>(node)->lv;
            g_variant_builder_init(entry, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(entry, "{sv}", "name", g_variant_new_string(lvm_lv_get_name(lv)));
            g_variant_builder_add(entry, "{sv}", "uuid", g_variant_new_string(lvm_lv_get_uuid(lv)));
            g_variant_builder_add(entry, "{sv}", "size", g_variant_new_uint64(lvm_lv_get_size(lv)));
            for (const char *property : LV_REPORT_PROPERTIES)
                add_lv_property(entry, lv, property);
            g_variant_builder_add(&lvs, "@a{sv}", g_variant_builder_end(entry));
        }
    }
    g_variant_builder_add(report, "{sv}", "lvs", g_variant_builder_end(&lvs));
}

// Adds "pvs": one dictionary for each PV, its name under "device".
void add_pvs(GVariantBuilder *report, GVariantBuilder *entry, vg_t vg)
{
    GVariantBuilder pvs;
    g_variant_builder_init(&pvs, G_VARIANT_TYPE("aa{sv}"));
    dm_list *pv_list = lvm_vg_list_pvs(vg);
    if (pv_list) {
        for (dm_list *node = pv_list->n; node != pv_list; node = node->n) {
            pv_t pv = dm_list_item<lvm_pv_list>(node)->pv;
            g_variant_builder_init(entry, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(entry, "{sv}", "device", g_variant_new_string(lvm_pv_get_name(pv)));
            g_variant_builder_add(entry, "{sv}", "uuid", g_variant_new_string(lvm_pv_get_uuid(pv)));
            g_variant_builder_add(entry, "{sv}", "size", g_variant_new_uint64(lvm_pv_get_size(pv)));
            g_variant_builder_add(entry, "{sv}", "free-size", g_variant_new_uint64(lvm_pv_get_free(pv)));
            g_variant_builder_add(&pvs, "@a{sv}", g_variant_builder_end(entry));
        }
    }
    g_variant_builder_add(report, "{sv}", "pvs", g_variant_builder_end(&pvs));
}

}  // namespace

GVariant *build_vg_report(const char *vgname)
{
    lvm_t libh = open_lvm_handle();
    vg_t vg = libh ? lvm_vg_open(libh, vgname, "r", 0) : nullptr;

    GVariantBuilder report;
    g_variant_builder_init(&report, G_VARIANT_TYPE("a{sv}"));
    if (!vg) {
        if (libh)
            lvm_quit(libh);
        exit(2);
    }

    g_variant_builder_add(&report, "{sv}", "name", g_variant_new_string(lvm_vg_get_name(vg)));
    g_variant_builder_add(&report, "{sv}", "uuid", g_variant_new_string(lvm_vg_get_uuid(vg)));
    g_variant_builder_add(&report, "{sv}", "size", g_variant_new_uint64(lvm_vg_get_size(vg)));
    g_variant_builder_add(&report, "{sv}", "free-size", g_variant_new_uint64(lvm_vg_get_free_size(vg)));
    g_variant_builder_add(&report, "{sv}", "extent-size",
                          g_variant_new_uint64(lvm_vg_get_extent_size(vg)));

    GVariantBuilder entry;
    add_lvs(&report, &entry, vg);
    add_pvs(&report, &entry, vg);

    // Everything is copied into the value: LVM's objects can go.
    lvm_vg_close(vg);
    lvm_quit(libh);
    return g_variant_builder_end(&report);
}
