#include "lvm_commands.h"

namespace lvm_report {

namespace {

// Settings a user's lvm.conf could change that would change the report:
// where messages go and how they are prefixed, brackets around hidden names,
// dropped empty columns, the name of a missing device.  Backups are not made:
// a read has no business writing them, and checking them doubles the cost.
const char *const REPORT_SETTINGS =
    "log{report_command_log=0 command_names=0 prefix=\"\"} "
    "report{mark_hidden_devices=0 compact_output=0 compact_output_cols=\"\" "
    "two_word_unknown_device=0} "
    "backup{backup=0 archive=0}";

std::vector<std::string> report_command(const char *command)
{
    return {command, "--reportformat", "json", "--units", "b", "--nosuffix",
            "--config", REPORT_SETTINGS};
}

}  // namespace

const std::vector<ReportSection> VG_NAMES_REPORT = {{"vg", {"vg_name"}}};

std::vector<std::string> vg_names_command()
{
    std::vector<std::string> args = report_command("vgs");
    args.insert(args.end(), {"--foreign", "--shared", "-o", "vg_name", "-O", ""});
    return args;
}

}  // namespace lvm_report
