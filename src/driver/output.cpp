// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include "exit_status.h"
#include "switches.h"

#include "gvariant/printer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void report_write_error()
{
    // %m is the C library's text for errno; pedantic ISO mode does not know it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    fprintf(stderr, "Write error: %m\n");
#pragma GCC diagnostic pop
    exit(EXIT_WRITE_FAILED);
}

// Writes every byte to standard output.  A short write is continued; a
// failed one ends the run.  Standard output may be non-blocking (a parent
// such as Node.js leaves it so): a full pipe then waits until it is writable.
void write_all(const char *p, gsize left)
{
    while (left != 0) {
        ssize_t written = write(STDOUT_FILENO, p, left);
        if (written < 0 && errno == EAGAIN) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&out, 1, -1) < 0)
                report_write_error();
            continue;
        }
        if (written < 0)
            report_write_error();
        p += written;
        left -= static_cast<gsize>(written);
    }
}

}  // namespace

void emit_result(GVariant *value, int status)
{
    if (binary_output) {
        // The normal form's bytes as they are: no header, no newline, host
        // byte order.
        GVariant *normal = g_variant_get_normal_form(value);
        write_all(static_cast<const char *>(g_variant_get_data(normal)), g_variant_get_size(normal));
        exit(status);
    }

    // A text that did not reach its reader is a failure too, not an answer.
    std::string text = gvariant::print_value(value);
    text.push_back('\n');
    write_all(text.data(), text.size());
    exit(status);
}
