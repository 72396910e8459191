// SPDX-License-Identifier: GPL-2.0-or-later
// A std::string that the writer and the printer append to through a pointer.
// std::string's own appends are calls into the C++ library that check the
// room left for every piece, and a value of thousands of LVs is hundreds of
// thousands of pieces; here room is made a page at a time, and a piece is
// then a copy.  The room not yet written holds zeros, so skipping bytes
// leaves zero padding; a page is zeroed only when it is needed, so that no
// more memory is touched than std::string's appends would touch.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace gvariant {

class Appender {
public:
    // `expected`: how long the text will likely be, to allocate once.
    explicit Appender(std::size_t expected = 0) { text_.reserve(expected); }

    std::size_t size() const { return used_; }

    // The next n bytes, zeros until the caller writes them.
    char *room(std::size_t n)
    {
        // A page more, within the allocation when it has room for n.
        if (text_.size() - used_ < n)
            text_.resize(std::max(used_ + n, std::min(used_ + PAGE, text_.capacity())));
        char *at = text_.data() + used_;
        used_ += n;
        return at;
    }

    void append(const char *data, std::size_t n) { std::memcpy(room(n), data, n); }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push_back(char c) { *room(1) = c; }

    // What was appended.  The appender is spent.
    std::string take()
    {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    static constexpr std::size_t PAGE = 4096;

    std::string text_;  // used_ bytes appended, then zeros
    std::size_t used_ = 0;
};

}  // namespace gvariant
