// SPDX-License-Identifier: GPL-2.0-or-later
// kestro-lvm [-b] [-f] list | show VG
#include "command_line.h"
#include "output.h"
#include "switches.h"

#include "lvm_query/lvm_query.h"

#include <cstdio>
#include <cstdlib>

bool binary_output = false;
bool no_locking = false;

namespace {

[[noreturn]] void show_usage()
{
    static const char USAGE[] =
        "Usage: kestro-lvm [-b] [-f] list\n"
        "       kestro-lvm [-b] [-f] show VG\n";
    fwrite(USAGE, 1, sizeof USAGE - 1, stderr);
    exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    CommandLine line = scan_command_line(argc, argv);
    binary_output = line.binary_output;
    no_locking = line.no_locking;
    if (line.command == CommandLine::Command::List)
        emit_result(build_vg_list());
    if (line.command == CommandLine::Command::Show)
        emit_result(build_vg_report(line.vgname));
    show_usage();
}
