// SPDX-License-Identifier: GPL-2.0-or-later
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

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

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

// An offset's bytes, lowest first, are the first bytes of its 8-byte
// little-endian form.  Each size the framing uses is copied as a constant, so
// that the copy is one load or store.
template <typename Copy>
inline void copy_offset_bytes(std::size_t size, Copy copy)
{
    switch (size) {
    case 1: copy(std::integral_constant<std::size_t, 1>()); break;
    case 2: copy(std::integral_constant<std::size_t, 2>()); break;
    case 4: copy(std::integral_constant<std::size_t, 4>()); break;
    case 8: copy(std::integral_constant<std::size_t, 8>()); break;
    default: break;  // no other size is framed; none of a container's bytes is touched
    }
}

// The first place from n that is a multiple of `alignment` (1 or 8, as an
// element's type asks).
constexpr std::size_t aligned(std::size_t n, std::size_t alignment)
{
    return (n + alignment - 1) & ~(alignment - 1);
}

// Writes an offset of `size` bytes, little-endian, at `at`.
inline void write_offset(char *at, std::size_t offset, std::size_t size)
{
    const uint64_t little = GUINT64_TO_LE(uint64_t(offset));
    copy_offset_bytes(size, [&](auto n) { std::memcpy(at, &little, n); });
}

// Reads an offset of `size` bytes, little-endian.
inline std::size_t read_offset(const char *at, std::size_t size)
{
    uint64_t little = 0;
    copy_offset_bytes(size, [&](auto n) { std::memcpy(&little, at, n); });
    return std::size_t(GUINT64_FROM_LE(little));
}

}  // namespace gvariant
