// SPDX-License-Identifier: GPL-2.0-or-later
// The LVM application interface the queries are written against: a library
// handle, volume groups, logical and physical volumes, and intrusive circular
// lists to walk them.  The old lvm2app library that offered this interface is
// gone from LVM 2.03; this layer answers the same calls from LVM's own JSON
// report.  README.md in this directory lists the rules the answers follow.
//
// Everything a call hands out belongs to the handle (names) or to the volume
// group (groups, volumes, lists, strings) and stays valid until lvm_quit or
// lvm_vg_close.  Callers copy what they keep.
#pragma once

#include "lvm_report/lv_property_names.h"

#include <cstdint>

// A circular doubly linked list.  The head is a bare node; every item starts
// with a node, so a node pointer is also a pointer to its item.  Walk it from
// head->n until the walk comes back to head.
struct dm_list {
    dm_list *n;
    dm_list *p;
};

typedef struct lvm *lvm_t;
typedef struct volume_group *vg_t;
typedef struct logical_volume *lv_t;
typedef struct physical_volume *pv_t;

struct lvm_str_list {
    dm_list list;
    const char *str;
};

struct lvm_lv_list {
    dm_list list;
    lv_t lv;
};

struct lvm_pv_list {
    dm_list list;
    pv_t pv;
};

// One property of a volume.  When is_valid is clear, nothing else is set.
struct lvm_property_value {
    bool is_valid;
    bool is_string;
    bool is_integer;
    union {
        const char *string;
        uint64_t integer;
    } value;
};

// The item a list node belongs to.  Every item type above begins with its node.
template <typename Item>
inline Item *dm_list_item(dm_list *node)
{
    return reinterpret_cast<Item *>(node);
}

// A handle that reads LVM's configuration from system_dir (null: LVM's default
// directory).  Null only when the LVM program cannot be run at all.
lvm_t lvm_init(const char *system_dir);
void lvm_quit(lvm_t libh);

// The names of all volume groups, in LVM's order; null when LVM gave no usable
// answer.
dm_list *lvm_list_vg_names(lvm_t libh);

// Opens one group read-only (mode "r", flags 0): null when it cannot be opened.
vg_t lvm_vg_open(lvm_t libh, const char *vgname, const char *mode, uint32_t flags);
int lvm_vg_close(vg_t vg);

const char *lvm_vg_get_name(const vg_t vg);
const char *lvm_vg_get_uuid(const vg_t vg);
uint64_t lvm_vg_get_size(const vg_t vg);
uint64_t lvm_vg_get_free_size(const vg_t vg);
uint64_t lvm_vg_get_extent_size(const vg_t vg);
dm_list *lvm_vg_list_lvs(vg_t vg);
dm_list *lvm_vg_list_pvs(vg_t vg);

const char *lvm_lv_get_name(const lv_t lv);
const char *lvm_lv_get_uuid(const lv_t lv);
uint64_t lvm_lv_get_size(const lv_t lv);
// A property by name, one of LVM_LV_PROPERTIES; any other has no value.
lvm_property_value lvm_lv_get_property(const lv_t lv, const char *name);

const char *lvm_pv_get_name(const pv_t pv);
const char *lvm_pv_get_uuid(const pv_t pv);
uint64_t lvm_pv_get_size(const pv_t pv);
uint64_t lvm_pv_get_free(const pv_t pv);
