// SPDX-License-Identifier: GPL-2.0-or-later
// The framing offsets at every size boundary the tool's values reach.  An
// offset takes 1 byte while its container, offsets included, is at most
// 0xff bytes, 2 while it is at most 0xffff, then 4.  Values are made whose
// every kind of container (a "{sv}" entry, an LV dictionary, the LV list, the
// top-level dictionary, the name list) lands on each side of each boundary,
// and a few thousand of random shape; the writer's bytes must be the normal
// form of the same value made with GVariantBuilder, and the printer's text
// g_variant_print's.
#include "gvariant/framing.h"
#include "gvariant/printer.h"
#include "gvariant/writer.h"
#include "values.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

using test_support::normal_form_bytes;
using test_support::take_text;

namespace {

// A value of the show command's shape: a dictionary whose entries are
// strings, numbers or lists of dictionaries of strings and numbers.
struct Dict;
using Scalar = std::variant<std::string, uint64_t>;
struct Entry {
    std::string key;
    std::variant<std::string, uint64_t, std::vector<Dict>> value;
};
struct Dict {
    std::vector<Entry> entries;
};

void write_scalar(gvariant::Writer &writer, const std::string &key, const std::string &s)
{
    writer.add(key.c_str(), s.c_str());
}

void write_scalar(gvariant::Writer &writer, const std::string &key, uint64_t n)
{
    writer.add(key.c_str(), n);
}

GVariant *written(const Dict &top)
{
    gvariant::Writer writer;
    for (const Entry &entry : top.entries) {
        if (const auto *list = std::get_if<std::vector<Dict>>(&entry.value)) {
            writer.begin_list(entry.key.c_str());
            for (const Dict &dict : *list) {
                writer.begin_dict();
                for (const Entry &inner : dict.entries)
                    std::visit([&](const auto &v) {
                        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::vector<Dict>>)
                            write_scalar(writer, inner.key, v);
                    }, inner.value);
                writer.end_dict();
            }
            writer.end_list();
        } else {
            std::visit([&](const auto &v) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::vector<Dict>>)
                    write_scalar(writer, entry.key, v);
            }, entry.value);
        }
    }
    return g_variant_ref_sink(writer.finish());
}

GVariant *built_dict(const Dict &dict);

GVariant *built_value(const Entry &entry)
{
    if (const auto *s = std::get_if<std::string>(&entry.value))
        return g_variant_new_string(s->c_str());
    if (const auto *n = std::get_if<uint64_t>(&entry.value))
        return g_variant_new_uint64(*n);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aa{sv}"));
    for (const Dict &dict : std::get<std::vector<Dict>>(entry.value))
        g_variant_builder_add_value(&list, built_dict(dict));
    return g_variant_builder_end(&list);
}

GVariant *built_dict(const Dict &dict)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const Entry &entry : dict.entries)
        g_variant_builder_add(&builder, "{sv}", entry.key.c_str(), built_value(entry));
    return g_variant_builder_end(&builder);
}

// The containers whose framing is checked, and the sizes each one reached:
// its body plus its offsets at 1 byte each, and at 2 bytes each.  The
// boundaries lie between 0xff and 0x100 of the first and 0xffff and 0x10000
// of the second.
enum Container { ENTRY, LIST_ENTRY, LV_DICT, LV_LIST, TOP_DICT, NAME_LIST };
const char *const CONTAINER_NAMES[] = {"entry", "list entry", "LV dictionary", "LV list",
                                       "top-level dictionary", "name list"};

struct Reached {
    std::map<Container, std::set<std::size_t>> one_byte, two_byte;

    // `container` is GLib's serialised form with `count` offsets.
    void note(Container kind, GVariant *container, std::size_t count)
    {
        std::size_t size = g_variant_get_size(container);
        if (count == 0)
            return;
        std::size_t offset = size <= 0xff ? 1 : size <= 0xffff ? 2 : 4;
        std::size_t body = size - count * offset;
        one_byte[kind].insert(body + count);
        two_byte[kind].insert(body + 2 * count);
    }
};

// Notes the size of every container in a show value as GLib made it.
void note_show_value(Reached &reached, GVariant *top)
{
    reached.note(TOP_DICT, top, g_variant_n_children(top));
    for (gsize i = 0; i < g_variant_n_children(top); ++i) {
        GVariant *entry = g_variant_get_child_value(top, i);
        GVariant *boxed = g_variant_get_child_value(entry, 1);
        GVariant *value = g_variant_get_variant(boxed);
        bool is_list = g_variant_is_of_type(value, G_VARIANT_TYPE("aa{sv}"));
        reached.note(is_list ? LIST_ENTRY : ENTRY, entry, 1);
        if (is_list) {
            reached.note(LV_LIST, value, g_variant_n_children(value));
            for (gsize j = 0; j < g_variant_n_children(value); ++j) {
                GVariant *dict = g_variant_get_child_value(value, j);
                reached.note(LV_DICT, dict, g_variant_n_children(dict));
                for (gsize k = 0; k < g_variant_n_children(dict); ++k) {
                    GVariant *inner = g_variant_get_child_value(dict, k);
                    reached.note(ENTRY, inner, 1);
                    g_variant_unref(inner);
                }
                g_variant_unref(dict);
            }
        }
        g_variant_unref(value);
        g_variant_unref(boxed);
        g_variant_unref(entry);
    }
}

// The show value: written and built, bytes and text compared.
void check_show_value(const Dict &top, Reached &reached, const std::string &what)
{
    GVariant *mine = written(top);
    GVariant *glibs = g_variant_ref_sink(built_dict(top));
    ASSERT_EQ(normal_form_bytes(mine), normal_form_bytes(glibs)) << what;
    ASSERT_EQ(gvariant::print_value(mine), take_text(g_variant_print(glibs, FALSE))) << what;
    note_show_value(reached, glibs);
    g_variant_unref(mine);
    g_variant_unref(glibs);
}

// The list value: built by GVariantBuilder, printed by the printer.
void check_name_list(const std::vector<std::string> &names, Reached &reached, const std::string &what)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string &name : names)
        g_variant_builder_add(&builder, "s", name.c_str());
    GVariant *list = g_variant_ref_sink(g_variant_builder_end(&builder));
    ASSERT_EQ(gvariant::print_value(list), take_text(g_variant_print(list, FALSE))) << what;
    reached.note(NAME_LIST, list, names.size());
    g_variant_unref(list);
}

// An LV dictionary whose last entry is its path, so that the dictionary
// grows a byte with each byte of the path.
Dict lv(const std::string &name, const std::string &path)
{
    return {{{"name", name}, {"uuid", "lvuuid-0000"}, {"size", uint64_t(4194304)},
             {"copy_percent", uint64_t(100000000)}, {"lv_path", path}}};
}

// A show value in which one string is `length` bytes long, placed last in
// the container `kind` (and in each container inside it), so that the
// container grows a byte with each byte of the string.
Dict grown(Container kind, std::size_t length)
{
    const std::string s(length, 'x');
    switch (kind) {
    case ENTRY:
        return {{{"name", s}}};
    case LIST_ENTRY:
        return {{{"lvs", std::vector<Dict>{{{{"name", s}}}}}}};
    case LV_DICT:
        return {{{"name", "vg"}, {"lvs", std::vector<Dict>{lv("lv0", "/dev/vg/" + s)}}}};
    case LV_LIST:
        return {{{"name", "vg"},
                 {"lvs", std::vector<Dict>{lv("lv0", "/dev/vg/lv0"), lv("lv1", ""), lv("lv2", s)}},
                 {"pvs", std::vector<Dict>{}}}};
    case TOP_DICT:
    default:
        return {{{"name", "vg"}, {"size", uint64_t(1) << 40},
                 {"lvs", std::vector<Dict>{lv("lv0", "/dev/vg/lv0")}},
                 {"pvs", std::vector<Dict>{{{{"device", "/dev/sda"}}}, {{{"device", s}}}}}}};
    }
}

// The size of `kind` in `top`, by its body plus offsets of `offset` bytes.
std::size_t measured(Container kind, std::size_t length, std::size_t offset)
{
    Reached reached;
    if (kind == NAME_LIST) {
        check_name_list({"vg0", std::string(length, 'n'), "vg2"}, reached, "");
    } else {
        check_show_value(grown(kind, length), reached, "");
    }
    const auto &sizes = (offset == 1 ? reached.one_byte : reached.two_byte)[kind];
    return *sizes.rbegin();
}

TEST(Framing, EveryContainerOnBothSidesOfEachBoundary)
{
    Reached reached;
    for (Container kind : {ENTRY, LIST_ENTRY, LV_DICT, LV_LIST, TOP_DICT, NAME_LIST}) {
        for (auto [boundary, offset] : {std::pair<std::size_t, std::size_t>{0xff, 1}, {0xffff, 2}}) {
            // The container grows a byte for each byte of the string: start
            // a little short of the boundary and go a little past it.
            std::size_t base = measured(kind, 0, offset);
            std::size_t first = boundary > base + 12 ? boundary - base - 12 : 0;
            for (std::size_t length = first; length <= first + 28; ++length) {
                std::string what = std::string(CONTAINER_NAMES[kind]) + ", string of " +
                                   std::to_string(length);
                if (kind == NAME_LIST)
                    check_name_list({"vg0", std::string(length, 'n'), "vg2"}, reached, what);
                else
                    check_show_value(grown(kind, length), reached, what);
                if (HasFatalFailure())
                    return;
            }
        }
    }
    // Each container was exactly at each boundary and one byte past it.
    for (Container kind : {ENTRY, LIST_ENTRY, LV_DICT, LV_LIST, TOP_DICT, NAME_LIST}) {
        for (std::size_t size : {0xff, 0x100})
            EXPECT_TRUE(reached.one_byte[kind].count(size)) << CONTAINER_NAMES[kind] << " at " << size;
        for (std::size_t size : {0xffff, 0x10000})
            EXPECT_TRUE(reached.two_byte[kind].count(size)) << CONTAINER_NAMES[kind] << " at " << size;
    }
}

// Each offset size, 8 bytes too (a container of 4 GiB, which no test
// builds): the offset's bytes lowest first, and read back the same.
TEST(Framing, OffsetsOfEverySizeAreLittleEndian)
{
    const uint64_t offset = 0x0807060504030201;
    for (std::size_t size : {1, 2, 4, 8}) {
        char bytes[9] = "........";
        const std::size_t value = std::size_t(size == 8 ? offset : offset & ((uint64_t(1) << (8 * size)) - 1));
        gvariant::write_offset(bytes, value, size);
        EXPECT_EQ(std::string(bytes, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", size) +
                                             std::string(8 - size, '.'))
            << size;
        EXPECT_EQ(gvariant::read_offset(bytes, size), value) << size;
    }
}

// Strings of every kind the printer treats apart: plain, quoted either way,
// escaped, and non-ASCII (left to GLib).
std::string random_string(std::mt19937 &random, std::size_t length)
{
    static const std::string pieces[] = {"a", "Z", "0", "-", "'", "\"", "\\", " ", "\t", "\xc3\xa9",
                                         "\xe2\x82\xac"};
    std::string s;
    while (s.size() < length)
        s += pieces[random() % 100 < 90 ? random() % 5 : random() % std::size(pieces)];
    return s;
}

// Lengths near nothing, near the first boundary, and now and then near the
// second.
std::size_t random_length(std::mt19937 &random)
{
    unsigned roll = random() % 1000;
    if (roll < 3)
        return 65400 + random() % 200;
    if (roll < 150)
        return 200 + random() % 80;
    return random() % 24;
}

Scalar random_scalar(std::mt19937 &random)
{
    if (random() % 3 == 0)
        return uint64_t(random()) << (random() % 33);
    return random_string(random, random_length(random));
}

Entry scalar_entry(std::mt19937 &random)
{
    Entry entry{random_string(random, random() % 12), {}};
    std::visit([&](auto &&v) { entry.value = v; }, random_scalar(random));
    return entry;
}

TEST(Framing, RandomShapesMatchGLib)
{
    std::mt19937 random(20261218);
    Reached reached;
    for (int shape = 0; shape < 3000; ++shape) {
        Dict top;
        for (unsigned e = random() % 7; e; --e) {
            if (random() % 3) {
                top.entries.push_back(scalar_entry(random));
                continue;
            }
            std::vector<Dict> list(random() % 6);
            for (Dict &dict : list)
                for (unsigned i = random() % 7; i; --i)
                    dict.entries.push_back(scalar_entry(random));
            top.entries.push_back({random_string(random, random() % 6), std::move(list)});
        }
        check_show_value(top, reached, "show value " + std::to_string(shape));

        std::vector<std::string> names(random() % 8);
        for (std::string &name : names)
            name = random_string(random, random_length(random));
        check_name_list(names, reached, "name list " + std::to_string(shape));
        if (HasFatalFailure())
            return;
    }
    // The shapes crossed the first boundary in every kind of container.
    for (Container kind : {ENTRY, LIST_ENTRY, LV_DICT, LV_LIST, TOP_DICT, NAME_LIST}) {
        EXPECT_LE(*reached.one_byte[kind].begin(), 0xffu) << CONTAINER_NAMES[kind];
        EXPECT_GT(*reached.one_byte[kind].rbegin(), 0x100u) << CONTAINER_NAMES[kind];
    }
}

}  // namespace
