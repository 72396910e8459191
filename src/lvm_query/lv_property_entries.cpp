// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_query.h"

// The names the library answers (lvm_report/lv_property_names.h), in its order.
const char *const LV_REPORT_PROPERTIES[LVM_LV_PROPERTY_COUNT] = {LVM_LV_PROPERTIES(LVM_LV_PROPERTY_NAME)};

void add_lv_property(gvariant::Writer *entry, lv_t lv, const char *name)
{
    lvm_property_value value = lvm_lv_get_property(lv, name);
    if (!value.is_valid)
        return;
    if (value.is_string && value.value.string)
        entry->add(name, value.value.string);
    else if (value.is_integer)
        entry->add(name, value.value.integer);
}
