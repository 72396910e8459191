// SPDX-License-Identifier: GPL-2.0-or-later
// kestro-lvm [-b] [-f] list | show VG | show-all
#include "command_line.h"
#include "exit_status.h"
#include "output.h"
#include "switches.h"

#include "lvm_query/lvm_query.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <unistd.h>

bool binary_output = false;
bool no_locking = false;

namespace {

[[noreturn]] void show_usage()
{
    static const char USAGE[] =
        "Usage: kestro-lvm [-b] [-f] list\n"
        "       kestro-lvm [-b] [-f] show VG\n";
    fwrite(USAGE, 1, sizeof USAGE - 1, stderr);
    exit(EXIT_USAGE);
}

// Ends the run with status 2 and this line, written straight to the
// descriptor: it needs no heap and no open stream.
[[noreturn]] void fail_with(std::string_view line)
{
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    _exit(EXIT_NO_ANSWER);
}

// The heap exhausted ends the run as a failure with one line, not as an
// abort with a core; so does any exception that nothing catches.  The lines
// are fixed text: there may be no heap left to format one.
[[noreturn]] void end_out_of_memory()
{
    fail_with("kestro-lvm: out of memory\n");
}

[[noreturn]] void end_on_uncaught_exception()
{
    fail_with("kestro-lvm: unexpected internal error\n");
}

// A standard descriptor the caller left closed would be the next one opened,
// by the tool or by a library (device-mapper's control node), and the answer
// or a message would go into it.  Each is held on /dev/null, opened so that
// its use fails as on a closed descriptor: standard input for writing only,
// standard output and error for reading only.
void hold_closed_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as those below it are open.
        if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd)
            fail_with("kestro-lvm: cannot open /dev/null\n");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    hold_closed_standard_descriptors();
    std::set_new_handler(end_out_of_memory);
    std::set_terminate(end_on_uncaught_exception);
    CommandLine line = scan_command_line(argc, argv);
    binary_output = line.binary_output;
    no_locking = line.no_locking;
    if (line.command == CommandLine::Command::List)
        emit_result(build_vg_list());
    if (line.command == CommandLine::Command::Show)
        emit_result(build_vg_report(line.vgname));
    if (line.command == CommandLine::Command::ShowAll) {
        bool partial = false;
        GVariant *all = build_all_vg_reports(&partial);
        emit_result(all, partial ? EXIT_ANSWERED_IN_PART : EXIT_ANSWERED);
    }
    show_usage();
}
