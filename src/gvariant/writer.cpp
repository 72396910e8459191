// SPDX-License-Identifier: GPL-2.0-or-later
#include "writer.h"

#include "framing.h"

#include <cstring>
#include <memory>
#include <string>

namespace gvariant {

namespace {

// The next 8-byte boundary from n, where every element and variant the
// writer writes starts.
constexpr std::size_t aligned8(std::size_t n)
{
    return aligned(n, 8);
}

// The size of a "{sv}" entry's framing offset when its value ends
// `value_end` bytes into it: a NUL and the value's type come between.
std::size_t entry_offset_size(std::size_t value_end, std::string_view type)
{
    return offset_size_after(value_end + 1 + type.size(), 1);
}

// What follows a "{sv}" entry's variant value, at `tail`, whose first byte
// (the NUL before the value's type) is already zero: the type, then the
// entry's framing offset.
void write_entry_tail(char *tail, std::string_view type, std::size_t key_end, std::size_t osize)
{
    std::memcpy(tail + 1, type.data(), type.size());
    write_offset(tail + 1 + type.size(), key_end, osize);
}

}  // namespace

Writer::Writer(std::size_t expected) : bytes_(expected)
{
    arrays_.push_back({0, 0});
}

// A "{sv}" entry at the next 8-byte boundary: the key and its NUL, zero
// padding to the next boundary (where the variant starts), then room for
// `rest` more bytes, which the caller writes.  Returns the entry's start.
char *Writer::begin_entry(const char *key, std::size_t key_size, std::size_t rest)
{
    const std::size_t padding = aligned8(bytes_.size()) - bytes_.size();
    char *entry = bytes_.room(padding + aligned8(key_size) + rest) + padding;
    std::memcpy(entry, key, key_size);
    return entry;
}

// The element just written ends the innermost array's last element.
void Writer::end_element()
{
    ends_.push_back(bytes_.size() - arrays_.back().start);
}

// An entry whose variant holds `value`, of type `type`: after the value a
// NUL, the type, and the entry's one framing offset: where its key ends.
void Writer::add_value(const char *key, const void *value, std::size_t value_size,
                              std::string_view type)
{
    const std::size_t key_size = std::strlen(key) + 1;
    const std::size_t value_end = aligned8(key_size) + value_size;
    const std::size_t osize = entry_offset_size(value_end, type);
    char *entry = begin_entry(key, key_size, value_size + 1 + type.size() + osize);
    std::memcpy(entry + value_end - value_size, value, value_size);
    write_entry_tail(entry + value_end, type, key_size, osize);
    end_element();
}

void Writer::add(const char *key, const char *string)
{
    add_value(key, string, std::strlen(string) + 1, "s");
}

void Writer::add(const char *key, uint64_t number)
{
    add_value(key, &number, sizeof number, "t");
}

// An array of variable-sized elements ends with one framing offset for each
// element: where it ends.  They go in as one piece.
void Writer::end_array()
{
    const Array array = arrays_.back();
    arrays_.pop_back();
    const std::size_t count = ends_.size() - array.first_end;
    const std::size_t body = bytes_.size() - array.start;
    const std::size_t size = offset_size_after(body, count);
    char *at = bytes_.room(count * size);
    for (std::size_t i = array.first_end; i < ends_.size(); ++i, at += size)
        write_offset(at, ends_[i], size);
    ends_.resize(array.first_end);
}

void Writer::begin_list(const char *key)
{
    const std::size_t key_size = std::strlen(key) + 1;
    open_entries_.emplace_back(aligned8(bytes_.size()), key_size);
    begin_entry(key, key_size, 0);
    arrays_.push_back({bytes_.size(), ends_.size()});
}

void Writer::begin_dict()
{
    bytes_.room(aligned8(bytes_.size()) - bytes_.size());
    arrays_.push_back({bytes_.size(), ends_.size()});
}

void Writer::end_dict()
{
    end_array();
    end_element();
}

void Writer::end_list()
{
    end_array();
    const auto [start, key_end] = open_entries_.back();
    open_entries_.pop_back();
    constexpr std::string_view type = "aa{sv}";
    const std::size_t osize = entry_offset_size(bytes_.size() - start, type);
    write_entry_tail(bytes_.room(1 + type.size() + osize), type, key_end, osize);
    end_element();
}

GVariant *Writer::finish()
{
    end_array();
    auto bytes = std::make_unique<std::string>(bytes_.take());
    const char *data = bytes->data();
    const gsize size = bytes->size();
    // Trusted: these are normal-form bytes, so GLib neither checks nor copies
    // them to serialise the value.  The value owns them from here.
    return g_variant_new_from_data(
        G_VARIANT_TYPE("a{sv}"), data, size, TRUE,
        [](gpointer p) { delete static_cast<std::string *>(p); }, bytes.release());
}

}  // namespace gvariant
