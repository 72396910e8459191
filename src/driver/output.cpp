#include "output.h"

#include "switches.h"

#include "gvariant/printer.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

[[noreturn]] void report_write_error()
{
    // %m is the C library's text for errno; pedantic ISO mode does not know it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    fprintf(stderr, "Write error: %m\n");
#pragma GCC diagnostic pop
    exit(1);
}

}  // namespace

void emit_result(GVariant *value)
{
    if (binary_output) {
        // The normal form's bytes as they are: no header, no newline, host
        // byte order.  A short write is continued; a failed one ends the run.
        GVariant *normal = g_variant_get_normal_form(value);
        gsize left = g_variant_get_size(normal);
        const char *p = static_cast<const char *>(g_variant_get_data(normal));
        while (left != 0) {
            ssize_t written = write(STDOUT_FILENO, p, left);
            if (written < 0)
                report_write_error();
            p += written;
            left -= static_cast<gsize>(written);
        }
        exit(0);
    }

    std::string text = print_value(value);
    text.push_back('\n');
    // A text that did not reach its reader is a failure too, not an answer.
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) == EOF)
        report_write_error();
    exit(0);
}
