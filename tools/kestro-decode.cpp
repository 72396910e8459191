// SPDX-License-Identifier: GPL-2.0-or-later
// kestro-decode TYPE: reads a value of GVariant type TYPE in its serialised
// form (kestro-lvm -b) from standard input and prints it as kestro-lvm does.
// The demo's way of showing that the binary form reads back; not installed.
#include <glib.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2 || !g_variant_type_string_is_valid(argv[1])) {
        fputs("Usage: kestro-decode TYPE < BYTES\n", stderr);
        return 1;
    }
    GByteArray *input = g_byte_array_new();
    guint8 chunk[65536];
    ssize_t n;
    while ((n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0)
        g_byte_array_append(input, chunk, n);
    if (n < 0) {
        perror("kestro-decode: read");
        return 1;
    }
    GBytes *bytes = g_byte_array_free_to_bytes(input);
    // Trusted is FALSE: GLib checks the bytes as it reads them.
    GVariant *value = g_variant_new_from_bytes(G_VARIANT_TYPE(argv[1]), bytes, FALSE);
    if (!g_variant_is_normal_form(value)) {
        fputs("kestro-decode: not a value of this type in normal form\n", stderr);
        return 1;
    }
    gchar *text = g_variant_print(value, FALSE);
    puts(text);
    return 0;
}
