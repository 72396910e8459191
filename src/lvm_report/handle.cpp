// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/failure.h"
#include "lvm_report/model/layer.h"
#include "lvm_report/process/lvm_commands.h"
#include "lvm_report/process/run_lvm.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace lvm_report;

lvm_t lvm_init(const char *system_dir)
{
    if (access(lvm_program_path(), X_OK) != 0) {
        print_failure(Failure::CannotStartLvm,
                      std::string(lvm_program_path()) + ": " + std::strerror(errno));
        return nullptr;
    }
    // The configuration asked for must be there, unless the caller's own
    // directory wins: LVM would otherwise run on its built-in defaults,
    // taking and waiting for the locks that -f promises to leave alone.
    if (system_dir && !callers_system_dir()) {
        const std::string conf = std::string(system_dir) + "/lvm.conf";
        if (access(conf.c_str(), R_OK) != 0) {
            print_failure(Failure::NoLockingConfigMissing, conf + ": " + std::strerror(errno));
            return nullptr;
        }
    }
    lvm_t libh = new lvm;
    if (system_dir)
        libh->system_dir = system_dir;
    return libh;
}

void lvm_quit(lvm_t libh)
{
    delete libh;
}

dm_list *lvm_list_vg_names(lvm_t libh)
{
    std::optional<LvmRun> run = run_lvm(vg_names_command(), libh->system_dir);
    if (!run)
        return nullptr;
    std::optional<Report> report = read_report(std::move(run->output), VG_NAMES_REPORT);
    // The names LVM reported stand even when it exits non-zero because some
    // other group could not be read.  A failed run that named no group is
    // no answer: it may never have looked (a broken lvm.conf, a lock wait
    // interrupted), and LVM has said why.
    if (!report || (run->exit_status != 0 && (*report)[0].rows() == 0)) {
        if (run->exit_status == 0)
            print_failure(Failure::UnreadableReport);
        return nullptr;
    }
    const ReportTable &vgs = (*report)[0];
    // Run by a user other than root (LVM's own test for its "Running as a
    // non-root user" warning: the real or effective user), LVM passes over
    // every device that user may not open, and says nothing of it: an empty
    // list then does not say that the machine has no groups.
    if (vgs.rows() == 0 && (getuid() != 0 || geteuid() != 0)) {
        print_failure(Failure::EmptyListWithoutRoot);
        return nullptr;
    }
    StrList &names = libh->name_lists.emplace_back();
    for (std::size_t row = 0; row < vgs.rows(); ++row)
        names.add(std::string(vgs.cell(row, 0)));
    return &names.head;
}
