#include "lvm_commands.h"

namespace lvm_report {

namespace {

// Settings a user's lvm.conf or command profile could change that would
// change the report: where messages go and how they are prefixed, brackets
// around hidden names, dropped empty columns, column-name prefixes (which
// make LVM 2.03.16 print invalid JSON), the name of a missing device (which
// LVM reads too early for this; volume_group.cpp maps it back).  Every other
// report/ and log/ setting leaves the JSON as it is (tests/lvm/lvm_conf_test.cpp).
// Backups are not made: a read has no business writing them, and checking
// them doubles the cost.
const char *const REPORT_SETTINGS =
    "log{report_command_log=0 command_names=0 prefix=\"\"} "
    "report{mark_hidden_devices=0 compact_output=0 compact_output_cols=\"\" prefixes=0 "
    "two_word_unknown_device=0} "
    "backup{backup=0 archive=0}";

std::vector<std::string> report_command(const char *command)
{
    return {command, "--reportformat", "json", "--units", "b", "--nosuffix",
            "--config", REPORT_SETTINGS};
}

}  // namespace

const std::vector<ReportSection> VG_NAMES_REPORT = {{"vg", {"vg_name"}}};

// Column lists must follow the enums in lvm_commands.h.
const std::vector<ReportSection> VG_REPORT = {
    {"vg", {"vg_name", "vg_uuid", "vg_size", "vg_free", "vg_extent_size"}},
    {"pv", {"pv_name", "pv_uuid", "pv_size", "pv_free"}},
    {"lv", {"lv_uuid", "lv_name", "lv_attr", "lv_path", "move_pv", "pool_lv", "origin",
            "data_percent", "metadata_percent", "copy_percent", "lv_metadata_size", "seg_count"}},
    {"seg", {"lv_uuid", "seg_size_pe", "stripes", "segtype"}},
};

namespace {

std::string column_list(const ReportSection &section)
{
    std::string list;
    for (const char *column : section.columns)
        list += (list.empty() ? "" : ",") + std::string(column);
    return list;
}

}  // namespace

std::vector<std::string> vg_report_command(const char *vgname)
{
    std::vector<std::string> args = report_command("fullreport");
    args.push_back("-a");
    // -o and -O apply to the sub-report named by the --configreport before
    // them; an empty sort key keeps LVM's processing order.
    for (const ReportSection &section : VG_REPORT)
        args.insert(args.end(),
                    {"--configreport", section.name, "-o", column_list(section), "-O", ""});
    // The PV-segment sub-report is not used: select none of its rows.
    args.insert(args.end(), {"--configreport", "pvseg", "-o", "pvseg_start", "-S", "pvseg_start<0",
                             "--", vgname});
    return args;
}

std::vector<std::string> vg_names_command()
{
    std::vector<std::string> args = report_command("vgs");
    // --readonly: the names need no group's lock (a held one would make the
    // listing wait) and no device-mapper.
    args.insert(args.end(), {"--readonly", "--foreign", "--shared", "-o", "vg_name", "-O", ""});
    return args;
}

}  // namespace lvm_report
