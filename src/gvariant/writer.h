// SPDX-License-Identifier: GPL-2.0-or-later
// Writes an "a{sv}" dictionary, with "aa{sv}" lists of dictionaries inside
// it, straight into GVariant's serialised normal form.  For thousands of LVs
// a GVariantBuilder spends as long as LVM itself: it parses a format string
// for every entry, makes a small value for every key, variant and number, and
// then serialises the whole tree.  This writes each byte once.  The bytes are
// those that a GVariantBuilder's value serialises to (tests compare them).
#pragma once

#include "appender.h"

#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gvariant {

class Writer {
public:
    // Starts the top-level dictionary.  `expected`: about how many bytes the
    // value will take, to allocate them once.
    explicit Writer(std::size_t expected = 0);
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // One entry of the dictionary being written: key -> <'s'> or <uint64 n>.
    void add(const char *key, const char *string);
    void add(const char *key, uint64_t number);

    // An entry key -> <aa{sv}>: begin_list, then each dictionary of the list
    // between begin_dict and end_dict, then end_list.
    void begin_list(const char *key);
    void begin_dict();
    void end_dict();
    void end_list();

    // The top-level dictionary, once every list is ended.  The writer is
    // spent.
    GVariant *finish();

private:
    // An array being written: where it starts, and where in ends_ the ends of
    // its elements begin.  Elements of both kinds of array are 8-aligned.
    struct Array {
        std::size_t start;
        std::size_t first_end;
    };

    char *begin_entry(const char *key, std::size_t key_size, std::size_t rest);
    void add_value(const char *key, const void *value, std::size_t value_size, std::string_view type);
    void end_element();
    void end_array();

    Appender bytes_;
    std::vector<Array> arrays_;
    // Where each element of the open arrays ends, from its array's start: the
    // innermost array's last.  One stack serves every array, so a dictionary
    // allocates nothing of its own.
    std::vector<std::size_t> ends_;
    std::vector<std::pair<std::size_t, std::size_t>> open_entries_;  // lists' entries: start, key end
};

}  // namespace gvariant
