#include "writer.h"

#include "framing.h"

#include <algorithm>
#include <cstring>
#include <tuple>

using gvariant::append_offset;
using gvariant::offset_size_after;
using gvariant::write_offset;

namespace {

// The next 8-byte boundary from n.
constexpr std::size_t align8_from(std::size_t n)
{
    return (n + 7) & ~std::size_t(7);
}

}  // namespace

VariantWriter::VariantWriter() : bytes_(new std::string)
{
    arrays_.push_back({0, {}});
}

void VariantWriter::align8()
{
    bytes_->resize(align8_from(bytes_->size()), '\0');
}

// A "{sv}" entry: the key and its NUL, then the variant's value at the next
// 8-byte boundary.  One resize puts the padding on both sides of the key.
void VariantWriter::begin_entry(const char *key)
{
    const std::size_t key_size = std::strlen(key) + 1;
    entry_start_ = align8_from(bytes_->size());
    key_end_ = key_size;
    bytes_->resize(entry_start_ + align8_from(key_size), '\0');
    std::memcpy(bytes_->data() + entry_start_, key, key_size);
}

// The variant's type after a NUL, then the entry's one framing offset: where
// its key ends.  They go in with one append.
void VariantWriter::end_entry(const char *value_type)
{
    char tail[16] = {};  // NUL, the longest type ("aa{sv}"), an 8-byte offset
    const std::size_t type_size = std::strlen(value_type);
    std::copy_n(value_type, type_size, tail + 1);
    std::size_t size = 1 + type_size;
    const std::size_t offset_size = offset_size_after(bytes_->size() - entry_start_ + size, 1);
    write_offset(tail + size, key_end_, offset_size);
    bytes_->append(tail, size + offset_size);
    arrays_.back().ends.push_back(bytes_->size() - arrays_.back().start);
}

void VariantWriter::add(const char *key, const char *string)
{
    begin_entry(key);
    bytes_->append(string, std::strlen(string) + 1);
    end_entry("s");
}

void VariantWriter::add(const char *key, uint64_t number)
{
    begin_entry(key);
    char host_order[sizeof number];
    std::memcpy(host_order, &number, sizeof number);
    bytes_->append(host_order, sizeof number);
    end_entry("t");
}

// An array of variable-sized elements ends with one framing offset for each
// element: where it ends.
void VariantWriter::end_array()
{
    Array array = std::move(arrays_.back());
    arrays_.pop_back();
    std::size_t body = bytes_->size() - array.start;
    std::size_t size = offset_size_after(body, array.ends.size());
    for (std::size_t end : array.ends)
        append_offset(*bytes_, end, size);
}

void VariantWriter::begin_list(const char *key)
{
    begin_entry(key);
    open_entries_.emplace_back(entry_start_, key_end_);
    arrays_.push_back({bytes_->size(), {}});
}

void VariantWriter::begin_dict()
{
    align8();
    arrays_.push_back({bytes_->size(), {}});
}

void VariantWriter::end_dict()
{
    end_array();
    arrays_.back().ends.push_back(bytes_->size() - arrays_.back().start);
}

void VariantWriter::end_list()
{
    end_array();
    std::tie(entry_start_, key_end_) = open_entries_.back();
    open_entries_.pop_back();
    end_entry("aa{sv}");
}

GVariant *VariantWriter::finish()
{
    end_array();
    std::string *bytes = bytes_.release();
    // Trusted: these are normal-form bytes, so GLib neither checks nor copies
    // them to serialise the value.
    return g_variant_new_from_data(
        G_VARIANT_TYPE("a{sv}"), bytes->data(), bytes->size(), TRUE,
        [](gpointer p) { delete static_cast<std::string *>(p); }, bytes);
}
