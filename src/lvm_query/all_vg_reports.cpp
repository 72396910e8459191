// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_query.h"

#include "driver/exit_status.h"
#include "lvm_report/lvm_app_all_groups.h"

#include <cstdlib>
#include <vector>

GVariant *build_all_vg_reports(bool *partial)
{
    lvm_t libh = open_lvm_handle();
    std::optional<std::vector<vg_t>> groups;
    if (libh)
        groups = lvm_report::lvm_vg_open_all(libh, partial);
    if (!groups) {
        if (libh)
            lvm_quit(libh);
        exit(EXIT_NO_ANSWER);
    }
    // Each group's value is the one show writes for it.  The groups go with
    // the handle, all at once: they share one report.
    std::vector<GVariant *> reports;
    reports.reserve(groups->size());
    for (vg_t vg : *groups)
        reports.push_back(vg_report_value(vg));
    lvm_quit(libh);
    return g_variant_new_array(G_VARIANT_TYPE_VARDICT, reports.data(), reports.size());
}
