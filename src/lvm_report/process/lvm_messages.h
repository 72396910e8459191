// SPDX-License-Identifier: GPL-2.0-or-later
// What LVM's messages say of the groups it met, where the answer depends on
// it: the few lines the layer acts on, as LVM 2.03.11 to 2.03.31 word them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lvm_report {

struct GroupTrouble {
    // "VG info not found after rescan of NAME": a group that changed between
    // LVM's scan of the devices and its reading of the group (a rename, a
    // new PV UUID), which a lockless read then passes over.
    std::vector<std::string> lost;
    // "WARNING: lookup found duplicate VGID ... for VGs NAME and NAME." (LVM
    // 2.03.16 and later; 2.03.11: "Internal error: vginfo_lookup vgid ...
    // has two names NAME NAME"): one group that the scan met under both.
    std::vector<std::pair<std::string, std::string>> renamed;
    // "WARNING: Reading VG NAME on DEVICE failed.": a copy of the group's
    // metadata that LVM could not read (another copy may have served).
    std::vector<std::string> unread;
    // "Cannot access VG NAME with system ID ID with unknown local system
    // ID.": LVM's configuration gave it no system ID of its own.
    bool no_local_system_id = false;
};

GroupTrouble group_trouble(std::string_view messages);

}  // namespace lvm_report
