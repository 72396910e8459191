// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/process/group_report_run.h"

#include "lvm_report/process/lvm_commands.h"
#include "lvm_report/process/lvm_messages.h"

namespace lvm_report {

namespace {

// The host's local system ID, as LVM works it out from the host's own
// configuration (LVM_SYSTEM_DIR unset: LVM's default directory); it reads
// no device and takes no lock.
std::optional<std::string> hosts_system_id()
{
    std::optional<LvmRun> run = run_lvm(local_system_id_command(), std::nullopt, Messages::Keep,
                                        Answer::StandardOutput);
    if (!run)
        return std::nullopt;
    if (run->exit_status != 0) {
        pass_on_messages(run->messages);
        return std::nullopt;
    }
    return local_system_id(std::string_view(run->output.data(), run->output.size()));
}

}  // namespace

std::optional<LvmRun> run_group_report(const std::vector<std::string> &command, const char *vgname,
                                       const std::optional<std::string> &system_dir)
{
    if (!system_dir || callers_system_dir())
        return run_lvm(command, system_dir);
    // Its messages wait until it is known whether they stand: LVM under
    // this configuration takes no lock, so nothing is held back for long.
    std::optional<LvmRun> run = run_lvm(command, system_dir, Messages::Keep);
    if (run && group_trouble(run->messages).no_local_system_id) {
        if (std::optional<std::string> id = hosts_system_id())
            return run_lvm(vg_report_command(vgname, id), system_dir);
    }
    if (run)
        pass_on_messages(run->messages);
    return run;
}

}  // namespace lvm_report
