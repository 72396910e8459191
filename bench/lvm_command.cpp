// SPDX-License-Identifier: GPL-2.0-or-later
// Prints, as JSON, the LVM command line and environment that the tool runs
// for `list`, `show VG` or `show-all`, taken from the layer itself, so that
// the benchmark times exactly what the tool waits for:
//   {"argv": ["/usr/sbin/lvm", ...], "env": ["NAME=value", ...]}
// The environment is the one this program was started with, changed as the
// tool changes it (the tool without -f passes no configuration directory).
#include "lvm_report/model/group.h"
#include "lvm_report/process/lvm_commands.h"
#include "lvm_report/process/run_lvm.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

using namespace lvm_report;

int main(int argc, char **argv)
{
    std::vector<std::string> args;
    if (argc == 2 && std::strcmp(argv[1], "list") == 0)
        args = vg_names_command();
    else if (argc == 3 && std::strcmp(argv[1], "show") == 0 && is_valid_vg_name(argv[2]))
        args = vg_report_command(argv[2]);
    else if (argc == 2 && std::strcmp(argv[1], "show-all") == 0)
        args = vg_report_command(nullptr);
    else {
        std::fputs("Usage: kestro-lvm-bench-command list | show VG | show-all\n", stderr);
        return 1;
    }
    nlohmann::json out;
    out["argv"] = {lvm_program_path()};
    for (const std::string &arg : args)
        out["argv"].push_back(arg);
    out["env"] = nlohmann::json::array();
    auto env = lvm_environment(std::nullopt);
    for (gchar **var = env.get(); *var; ++var)
        out["env"].push_back(*var);
    std::puts(out.dump().c_str());
    return 0;
}
