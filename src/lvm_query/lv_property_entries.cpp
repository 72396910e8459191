// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_query.h"

const char *const LV_REPORT_PROPERTIES[LV_REPORT_PROPERTY_COUNT] = {
    "lv_attr",      "lv_path",          "move_pv",      "pool_lv",          "origin",
    "data_percent", "metadata_percent", "copy_percent", "lv_metadata_size",
};

void add_lv_property(VariantWriter *entry, lv_t lv, const char *name)
{
    lvm_property_value value = lvm_lv_get_property(lv, name);
    if (!value.is_valid)
        return;
    if (value.is_string && value.value.string)
        entry->add(name, value.value.string);
    else if (value.is_integer)
        entry->add(name, value.value.integer);
}
