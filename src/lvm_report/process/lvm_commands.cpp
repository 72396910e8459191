// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/process/lvm_commands.h"

namespace lvm_report {

namespace {

// Settings a user's lvm.conf or command profile could change that would
// change the report: where messages go and how they are prefixed, brackets
// around hidden names, dropped empty columns, column-name prefixes (which
// make LVM 2.03.16 print invalid JSON), the name of a missing device (which
// LVM reads too early for this; model/group_reader.cpp maps it back).  Every other
// report/ and log/ setting leaves the JSON as it is (tests/root/lvm_conf_test.cpp).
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

template <std::size_t N>
ReportSection section(const char *name, const char *const (&columns)[N])
{
    return {name, {std::begin(columns), std::end(columns)}};
}

std::vector<ReportSection> vg_report_sections()
{
    std::vector<ReportSection> sections(4);
    sections[VG_SECTION] = section("vg", VG_COLUMNS);
    sections[PV_SECTION] = section("pv", PV_COLUMNS);
    sections[LV_SECTION] = section("lv", LV_COLUMNS);
    sections[SEG_SECTION] = section("seg", SEG_COLUMNS);
    return sections;
}

std::string column_list(const ReportSection &section)
{
    std::string list;
    for (const char *column : section.columns)
        list += (list.empty() ? "" : ",") + std::string(column);
    return list;
}

}  // namespace

const std::vector<ReportSection> VG_NAMES_REPORT = {{"vg", {VG_COLUMNS[VG_NAME]}}};

const std::vector<ReportSection> VG_REPORT = vg_report_sections();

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
    args.insert(args.end(), {"--readonly", "--foreign", "--shared", "-o",
                             column_list(VG_NAMES_REPORT[0]), "-O", ""});
    return args;
}

}  // namespace lvm_report
