// A std::string that the writer and the printer append to through a pointer.
// std::string's own appends are calls into the C++ library that check the
// room left for every piece, and a value of thousands of LVs is hundreds of
// thousands of pieces; here room is made in steps of a quarter of what is
// there, and a piece is then a copy.  The room not yet written holds zeros,
// so skipping bytes leaves zero padding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace gvariant {

class Appender {
public:
    explicit Appender(std::size_t expected = 0) : text_(expected, '\0') {}

    std::size_t size() const { return used_; }

    // The next n bytes, zeros until the caller writes them.
    char *room(std::size_t n)
    {
        if (text_.size() - used_ < n)
            text_.resize(used_ + std::max(n, used_ / 4 + 256));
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
    std::string text_;  // used_ bytes appended, then zeros
    std::size_t used_ = 0;
};

}  // namespace gvariant
