// What the layer's handle and lists are made of.
#pragma once

#include "lvm_app.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace lvm_report {

inline void dm_list_init(dm_list *head)
{
    head->n = head->p = head;
}

inline void dm_list_add(dm_list *head, dm_list *item)
{
    item->n = head;
    item->p = head->p;
    head->p->n = item;
    head->p = item;
}

// A list of strings that owns them.  Deques keep addresses stable as items
// are added, so the links stay good.
struct StrList {
    dm_list head;
    std::deque<std::string> strings;
    std::deque<lvm_str_list> items;

    StrList() { dm_list_init(&head); }
    StrList(const StrList &) = delete;
    StrList &operator=(const StrList &) = delete;

    void add(std::string s)
    {
        strings.push_back(std::move(s));
        items.push_back(lvm_str_list{{}, strings.back().c_str()});
        dm_list_add(&head, &items.back().list);
    }
};

}  // namespace lvm_report

struct lvm {
    std::optional<std::string> system_dir;
    std::deque<lvm_report::StrList> name_lists;
};
