#include "variant_writer.h"

#include <cstring>
#include <tuple>

namespace {

// GVariant's framing offsets: the smallest size that can address the whole
// container, offsets included.
std::size_t offset_size(std::size_t body, std::size_t offsets)
{
    if (body + offsets <= 0xff)
        return 1;
    if (body + 2 * offsets <= 0xffff)
        return 2;
    if (body + 4 * offsets <= 0xffffffff)
        return 4;
    return 8;
}

// Offsets are little-endian whatever the host.
void append_offset(std::string &bytes, std::size_t offset, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(char((uint64_t(offset) >> (8 * i)) & 0xff));
}

}  // namespace

VariantWriter::VariantWriter() : bytes_(new std::string)
{
    arrays_.push_back({0, {}});
}

void VariantWriter::align8()
{
    bytes_->resize((bytes_->size() + 7) & ~std::size_t(7), '\0');
}

// A "{sv}" entry: the key and its NUL, then the variant's value at the next
// 8-byte boundary.
void VariantWriter::begin_entry(const char *key)
{
    align8();
    entry_start_ = bytes_->size();
    bytes_->append(key, std::strlen(key) + 1);
    key_end_ = bytes_->size() - entry_start_;
    align8();
}

// The variant's type after a NUL, then the entry's one framing offset: where
// its key ends.
void VariantWriter::end_entry(const char *value_type)
{
    bytes_->push_back('\0');
    bytes_->append(value_type);
    std::size_t body = bytes_->size() - entry_start_;
    append_offset(*bytes_, key_end_, offset_size(body, 1));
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
    std::size_t size = offset_size(body, array.ends.size());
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
