// SPDX-License-Identifier: GPL-2.0-or-later
#include "command_line.h"

#include <cstring>

CommandLine scan_command_line(int argc, char **argv)
{
    CommandLine line;
    if (argc < 2)
        return line;
    int arg = 1;
    // An empty argument ends the options too, then matches no command word.
    while (argv[arg][0] == '-') {
        if (strcmp(argv[arg], "-b") == 0)
            line.binary_output = true;
        else if (strcmp(argv[arg], "-f") == 0)
            line.no_locking = true;
        else
            return line;
        // After options alone, as in `-b -f`, arg equals argc and argv[arg] is the null pointer,
        // which the loop condition would dereference.
        if (++arg == argc)
            return line;
    }
    // A `show` with nothing after it matches no branch, so command keeps its default, Usage.
    if (strcmp(argv[arg], "list") == 0) {
        line.command = CommandLine::Command::List;
    } else if (strcmp(argv[arg], "show") == 0 && arg + 1 < argc) {
        line.command = CommandLine::Command::Show;
        line.vgname = argv[arg + 1];
    } else if (strcmp(argv[arg], "show-all") == 0) {
        line.command = CommandLine::Command::ShowAll;
    }
    return line;
}
