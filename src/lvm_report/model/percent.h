// SPDX-License-Identifier: GPL-2.0-or-later
// A percentage as the old library answered it: millionths of a percent
// (100 % is 100,000,000) in an unsigned 64-bit value, where two values are
// no figure: "not applicable" and a snapshot's failed merge, libdevmapper's
// DM_PERCENT_INVALID (-1) and DM_PERCENT_FAILED (-2) stored unsigned.
#pragma once

#include <cstdint>

namespace lvm_report {

struct Percent {
    uint64_t millionths;

    constexpr bool operator==(const Percent &) const = default;
};

inline constexpr Percent PERCENT_0{0};
inline constexpr Percent PERCENT_100{100000000};
inline constexpr Percent PERCENT_NOT_APPLICABLE{UINT64_MAX};
inline constexpr Percent PERCENT_MERGE_FAILED{UINT64_MAX - 1};

// Whether it counts something: neither of the two values that do not.
constexpr bool is_figure(Percent percent)
{
    return percent != PERCENT_NOT_APPLICABLE && percent != PERCENT_MERGE_FAILED;
}

}  // namespace lvm_report
