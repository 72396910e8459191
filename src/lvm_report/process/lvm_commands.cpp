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

// The settings above, and where it is given, a local system ID (LVM takes
// --config once).
std::vector<std::string> report_command(const char *command,
                                        const std::optional<std::string> &local_system_id = std::nullopt)
{
    std::string settings = REPORT_SETTINGS;
    if (local_system_id)
        settings += " global{system_id_source=\"lvmlocal\"} local{system_id=\"" + *local_system_id + "\"}";
    return {command, "--reportformat", "json", "--units", "b", "--nosuffix", "--config", settings};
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

std::vector<std::string> vg_report_command(const char *vgname, const std::optional<std::string> &local_system_id)
{
    std::vector<std::string> args = report_command("fullreport", local_system_id);
    args.push_back("-a");
    // -o and -O apply to the sub-report named by the --configreport before
    // them; an empty sort key keeps LVM's processing order.
    for (const ReportSection &section : VG_REPORT)
        args.insert(args.end(),
                    {"--configreport", section.name, "-o", column_list(section), "-O", ""});
    // The PV-segment sub-report is not used: select none of its rows.
    args.insert(args.end(), {"--configreport", "pvseg", "-o", "pvseg_start", "-S", "pvseg_start<0"});
    if (vgname)
        args.insert(args.end(), {"--", vgname});
    return args;
}

std::vector<std::string> local_system_id_command()
{
    return {"systemid", "--config", "log{command_names=0 prefix=\"\"}"};
}

std::optional<std::string> local_system_id(std::string_view output)
{
    // "  system ID: ID\n", however log/indent leaves its start; LVM keeps to
    // a group name's characters in an ID, and nothing else may reach
    // --config.
    const std::string_view label = "system ID: ";
    const std::size_t at = output.find(label);
    if (at == std::string_view::npos || output.substr(0, at).find_first_not_of(' ') != std::string_view::npos)
        return std::nullopt;
    std::string_view id = output.substr(at + label.size());
    if (!id.ends_with('\n'))
        return std::nullopt;
    id.remove_suffix(1);
    if (id.empty() || id.size() > 128 ||
        id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") !=
            std::string_view::npos)
        return std::nullopt;
    return std::string(id);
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
