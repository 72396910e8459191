// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/failure.h"

#include <cstdio>

namespace lvm_report {

namespace {

// Turns a Failure and an optional detail into one line on standard error: print_failure writes
// what failure_line builds around the fixed wording chosen here. No state is kept between calls.
const char *failure_text(Failure failure)
{
    // With no default case, a compiler's -Wswitch warning can point out an enumerator that has no
    // text.
    switch (failure) {
    case Failure::CannotKeepReport:
        return "cannot make a file for LVM's report";
    case Failure::CannotStartLvm:
        return "cannot run LVM";
    case Failure::CannotWaitForLvm:
        return "cannot learn how LVM ended";
    case Failure::LvmKilled:
        return "LVM was killed by a signal";
    case Failure::CannotReadOutput:
        return "cannot read LVM's report back";
    case Failure::UnreadableReport:
        return "LVM succeeded but printed no report of the shape asked for";
    case Failure::InvalidVgName:
        return "not a valid volume group name";
    case Failure::NoLockingConfigMissing:
        return "the LVM configuration for -f is missing";
    case Failure::GroupLostInEveryRead:
        return "LVM lost a volume group that changed while it was read, in every read";
    case Failure::GroupLeftOut:
        return "volume group left out";
    case Failure::EmptyListWithoutRoot:
        return "LVM, run by a user other than root, listed no volume group: it reads only the "
               "devices that user may open";
    }
    // Reached only by a value that is no enumerator, such as a cast integer; failure_line still
    // gets a valid string.
    return "failed";
}

}  // namespace

// InvalidVgName with detail "a b" gives "kestro-lvm: not a valid volume group name: a b\n".
std::string failure_line(Failure failure, std::string_view detail)
{
    std::string line = std::string("kestro-lvm: ") + failure_text(failure);
    if (!detail.empty())
        line.append(": ").append(detail);
    return line + "\n";
}

void print_failure(Failure failure, std::string_view detail)
{
    // The temporary string lives until fputs returns, so its c_str() stays valid throughout the
    // call.
    fputs(failure_line(failure, detail).c_str(), stderr);
}

}  // namespace lvm_report
