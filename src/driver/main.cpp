// kestro-lvm [-b] [-f] list | show VG
#include "output.h"
#include "switches.h"

#include "lvm_query/lvm_query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    if (argc < 2)
        show_usage();

    // Options come only before the command word, one letter to an argument.
    int arg = 1;
    while (argv[arg][0] == '-') {
        if (strcmp(argv[arg], "-b") == 0)
            binary_output = true;
        else if (strcmp(argv[arg], "-f") == 0)
            no_locking = true;
        else
            show_usage();
        if (++arg == argc)
            show_usage();
    }

    // Whatever follows what the command needs is ignored.
    const char *command = argv[arg];
    if (strcmp(command, "list") == 0)
        emit_result(build_vg_list());
    if (strcmp(command, "show") == 0) {
        if (arg + 1 == argc)
            show_usage();
        emit_result(build_vg_report(argv[arg + 1]));
    }
    show_usage();
}
