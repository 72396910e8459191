// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's own reasons for giving no answer.  Where LVM itself failed, it
// has said why on standard error, and nothing is added.
#pragma once

#include <string>
#include <string_view>

namespace lvm_report {

enum class Failure {
    CannotKeepReport,   // no file to take LVM's output
    CannotStartLvm,     // LVM could not be run at all
    CannotWaitForLvm,   // how LVM ended is not known
    LvmKilled,          // LVM ended by a signal
    CannotReadOutput,   // LVM's output could not be read back
    UnreadableReport,   // LVM succeeded, but its output is not the report asked for
    InvalidVgName,      // not a volume-group name as LVM spells one
    NoLockingConfigMissing,  // -f's configuration is not installed
    EmptyListWithoutRoot,    // no group listed by LVM run without root's rights
    GroupLostInEveryRead,    // LVM lost a group in every read of the list
    GroupLeftOut,            // show-all leaves out a group that show would not open
};

// The line "kestro-lvm: <why>: <detail>\n", or without ": <detail>" when
// the detail is empty.
std::string failure_line(Failure failure, std::string_view detail = {});

// Writes that line to standard error.
void print_failure(Failure failure, std::string_view detail = {});

}  // namespace lvm_report
