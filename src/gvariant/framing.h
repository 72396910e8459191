// GVariant's serialised form, as far as this tool writes and reads it.
//
// A value of fixed size ("t": 8 bytes, host byte order) is its bytes.  A
// string ("s") is its bytes and a NUL.  A variant ("v") is the child's bytes,
// a NUL, then the child's type string.  Containers of variable-sized
// elements, as every one the tool writes ("as", "a{sv}", "aa{sv}", and each
// "{sv}" entry), are framed:
//
//   - an array is its elements one after another, each starting at its
//     type's alignment (8 for "{sv}" and "a{sv}", 1 for "s"), padded with
//     zero bytes, then one framing offset for each element: where that
//     element ends, counted from the array's start;
//   - a "{sv}" entry is the key and its NUL, zero padding to the next 8-byte
//     boundary, the variant, then one framing offset: where the key ends.
//     The variant, the last member, needs none;
//   - every framing offset of a container is little-endian, whatever the
//     host, and has the same size: the smallest of 1, 2, 4 or 8 bytes that can
//     address the whole container, offsets included (0 for an empty one).
//
// The normal form pads with zeros and uses exactly those offset sizes, so a
// value has one serialised form, and the tool's bytes can be compared with
// GLib's.
//
// Worked example at the first boundary.  An entry {'k': <'...'>} whose
// string is 241 bytes long: key "k\0" (2), padding to 8 (6), the string and
// its NUL (242), the variant's NUL and type "s" (2): 252 bytes before the
// offset.  252 + 1 = 253 <= 255, so the offset is one byte (02) and the entry
// 253 bytes.  With a string of 244 bytes the body is 255, and 255 + 1 = 256
// no longer fits in one byte: the offset takes two (02 00), and the entry is
// 257 bytes.  The same rule decides every array's offsets, from its body and
// its number of elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gvariant {

// The size of each framing offset of a container `container` bytes long,
// offsets included.
constexpr std::size_t offset_size(std::size_t container)
{
    return container == 0              ? 0
           : container <= 0xff         ? 1
           : container <= 0xffff       ? 2
           : container <= 0xffffffffu  ? 4
                                       : 8;
}

// The size of each of `count` framing offsets that follow a body of `body`
// bytes: the smallest size whose container, offsets included, it can address.
constexpr std::size_t offset_size_after(std::size_t body, std::size_t count)
{
    for (std::size_t size : {1, 2, 4})
        if (offset_size(body + count * size) <= size)
            return size;
    return 8;
}

// Writes an offset of `size` bytes, little-endian, at `at`.
inline void write_offset(char *at, std::size_t offset, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        at[i] = char((uint64_t(offset) >> (8 * i)) & 0xff);
}

// Appends an offset of `size` bytes, little-endian.
inline void append_offset(std::string &bytes, std::size_t offset, std::size_t size)
{
    const std::size_t at = bytes.size();
    bytes.resize(at + size);
    write_offset(bytes.data() + at, offset, size);
}

// Reads an offset of `size` bytes, little-endian.
inline std::size_t read_offset(const char *at, std::size_t size)
{
    std::size_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= std::size_t(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

}  // namespace gvariant
