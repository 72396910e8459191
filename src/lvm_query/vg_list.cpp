// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_query.h"

#include "driver/exit_status.h"

#include "driver/switches.h"

#include <cstdlib>

lvm_t open_lvm_handle()
{
    return lvm_init(no_locking ? NOLOCKING_CONFIG_DIR : nullptr);
}

GVariant *build_vg_list()
{
    // A list that could not be had is a failure, never an empty answer:
    // the caller would take it for every group gone.
    lvm_t libh = open_lvm_handle();
    if (!libh)
        exit(EXIT_NO_ANSWER);
    dm_list *vgnames = lvm_list_vg_names(libh);
    if (!vgnames) {
        lvm_quit(libh);
        exit(EXIT_NO_ANSWER);
    }
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (dm_list *node = vgnames->n; node != vgnames; node = node->n)
        g_variant_builder_add(&names, "s", dm_list_item<lvm_str_list>(node)->str);
    lvm_quit(libh);
    return g_variant_builder_end(&names);
}
