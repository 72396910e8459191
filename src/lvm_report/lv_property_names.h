// SPDX-License-Identifier: GPL-2.0-or-later
// The LV properties the layer answers by name, one row each, as LVM's
// lib/report/columns.h has one row for each field: X(name, type).
//
// - name: the dictionary key the queries ask for, and the "lv" column of
//   LVM's report that the property's rule reads (the old library answered a
//   property from the report field of its name);
// - type: what the facade answers, STRING a string, INTEGER an integer,
//   PERCENT an integer in millionths of a percent (model/percent.h).
//
// The rows' order is the order in which the queries ask and LVM is asked.
// Everything else is expanded from these rows: the queries' list of names and
// its count, the report's "lv" columns, an LV's cells and its properties, the
// rules' table and the facade's lookup.
//
// To add a property: its row here; its rule, a function named as the property
// in model/lv_property_rules.cpp; its cases, a column on each side of
// tests/unit/lv_properties.table.  HACKING.md, "To change an LV-property
// rule", lists the rest: the fuzz dictionary, and the goldens and captures
// that a new column changes.
#pragma once

#define LVM_LV_PROPERTIES(X)     \
    X(lv_attr, STRING)           \
    X(lv_path, STRING)           \
    X(move_pv, STRING)           \
    X(pool_lv, STRING)           \
    X(origin, STRING)            \
    X(data_percent, PERCENT)     \
    X(metadata_percent, PERCENT) \
    X(copy_percent, PERCENT)     \
    X(lv_metadata_size, INTEGER)

// Each name is one object of the whole program (an inline variable), so
// that every list made of the names holds the same addresses: the facade
// finds a name of the queries' list by its address, without reading it.
namespace lv_property_name {
#define LVM_LV_PROPERTY_NAME_OBJECT(name, type) inline constexpr char name[] = #name;
LVM_LV_PROPERTIES(LVM_LV_PROPERTY_NAME_OBJECT)
#undef LVM_LV_PROPERTY_NAME_OBJECT
}  // namespace lv_property_name

#define LVM_LV_PROPERTY_NAME(name, type) ::lv_property_name::name,
// NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum below
#define LVM_LV_PROPERTY_ONE(name, type) +1

// How many there are.
inline constexpr int LVM_LV_PROPERTY_COUNT = 0 LVM_LV_PROPERTIES(LVM_LV_PROPERTY_ONE);
