// SPDX-License-Identifier: GPL-2.0-or-later
// The LV properties the layer answers by name, in the order the queries ask
// for them: the one list that the queries' names and the layer's rules are
// both expanded from (X(name) for each).  Each is also the "lv" column of
// LVM's report that its rule reads first.
#pragma once

#define LVM_LV_PROPERTIES(X) \
    X(lv_attr)               \
    X(lv_path)               \
    X(move_pv)               \
    X(pool_lv)               \
    X(origin)                \
    X(data_percent)          \
    X(metadata_percent)      \
    X(copy_percent)          \
    X(lv_metadata_size)

#define LVM_LV_PROPERTY_NAME(name) #name,
// NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum below
#define LVM_LV_PROPERTY_ONE(name) +1

// How many there are.
inline constexpr int LVM_LV_PROPERTY_COUNT = 0 LVM_LV_PROPERTIES(LVM_LV_PROPERTY_ONE);
