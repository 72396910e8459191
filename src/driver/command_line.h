// SPDX-License-Identifier: GPL-2.0-or-later
// The command line's scan, apart from main so that it can be checked on
// every argument vector without running anything.
#pragma once

struct CommandLine {
    enum class Command { Usage, List, Show, ShowAll };

    Command command = Command::Usage;  // Usage: the arguments are refused
    bool binary_output = false;        // -b
    bool no_locking = false;           // -f
    const char *vgname = nullptr;      // show's group, an element of argv
};

// Options come only before the command word, one letter to an argument;
// whatever follows what the command needs is ignored.
CommandLine scan_command_line(int argc, char **argv);
