// SPDX-License-Identifier: GPL-2.0-or-later
// The show value is written as serialised bytes and printed from them, not
// built with GVariantBuilder and printed by g_variant_print.  Both forms must
// come out byte for byte as the plain way makes them, from the same reports.
#include "gvariant/printer.h"
#include "lvm_query/lvm_query.h"
#include "lvm_report/lvm_app_from_report.h"
#include "fake_lvm.h"
#include "fullreport.h"
#include "run_program.h"
#include "values.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace test_support;

// The switches live beside the tool's entry point, which this test has not.
bool binary_output = false;
bool no_locking = false;

namespace {

// The value as GVariantBuilder makes it, entry by entry with "{sv}".
GVariant *builder_report(vg_t vg)
{
    GVariantBuilder report, lvs, pvs, entry;
    g_variant_builder_init(&report, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&report, "{sv}", "name", g_variant_new_string(lvm_vg_get_name(vg)));
    g_variant_builder_add(&report, "{sv}", "uuid", g_variant_new_string(lvm_vg_get_uuid(vg)));
    g_variant_builder_add(&report, "{sv}", "size", g_variant_new_uint64(lvm_vg_get_size(vg)));
    g_variant_builder_add(&report, "{sv}", "free-size", g_variant_new_uint64(lvm_vg_get_free_size(vg)));
    g_variant_builder_add(&report, "{sv}", "extent-size", g_variant_new_uint64(lvm_vg_get_extent_size(vg)));

    g_variant_builder_init(&lvs, G_VARIANT_TYPE("aa{sv}"));
    dm_list *lv_list = lvm_vg_list_lvs(vg);
    for (dm_list *node = lv_list->n; node != lv_list; node = node->n) {
        lv_t lv = dm_list_item<lvm_lv_list>(node)->lv;
        g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&entry, "{sv}", "name", g_variant_new_string(lvm_lv_get_name(lv)));
        g_variant_builder_add(&entry, "{sv}", "uuid", g_variant_new_string(lvm_lv_get_uuid(lv)));
        g_variant_builder_add(&entry, "{sv}", "size", g_variant_new_uint64(lvm_lv_get_size(lv)));
        for (const char *name : LV_REPORT_PROPERTIES) {
            lvm_property_value value = lvm_lv_get_property(lv, name);
            if (value.is_valid && value.is_string)
                g_variant_builder_add(&entry, "{sv}", name, g_variant_new_string(value.value.string));
            else if (value.is_valid && value.is_integer)
                g_variant_builder_add(&entry, "{sv}", name, g_variant_new_uint64(value.value.integer));
        }
        g_variant_builder_add(&lvs, "@a{sv}", g_variant_builder_end(&entry));
    }
    g_variant_builder_add(&report, "{sv}", "lvs", g_variant_builder_end(&lvs));

    g_variant_builder_init(&pvs, G_VARIANT_TYPE("aa{sv}"));
    dm_list *pv_list = lvm_vg_list_pvs(vg);
    for (dm_list *node = pv_list->n; node != pv_list; node = node->n) {
        pv_t pv = dm_list_item<lvm_pv_list>(node)->pv;
        g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&entry, "{sv}", "device", g_variant_new_string(lvm_pv_get_name(pv)));
        g_variant_builder_add(&entry, "{sv}", "uuid", g_variant_new_string(lvm_pv_get_uuid(pv)));
        g_variant_builder_add(&entry, "{sv}", "size", g_variant_new_uint64(lvm_pv_get_size(pv)));
        g_variant_builder_add(&entry, "{sv}", "free-size", g_variant_new_uint64(lvm_pv_get_free(pv)));
        g_variant_builder_add(&pvs, "@a{sv}", g_variant_builder_end(&entry));
    }
    g_variant_builder_add(&report, "{sv}", "pvs", g_variant_builder_end(&pvs));
    return g_variant_ref_sink(g_variant_builder_end(&report));
}

// Strings that GLib's printer quotes or escapes, or that need repair.
const char *const AWKWARD[] = {
    "", "'", "\"", "'\"", "a'b", "a\"b", "\\x", "\\'", "'\\\"", "tab\there", "nl\n", "\x01\x1f",
    "del\x7f", "caf\xc3\xa9", "nel\xc2\x85", "zw\xe2\x80\x8b", "bom\xef\xbb\xbf",
    "max\xf4\x8f\xbf\xbf", "tag\xf3\xa0\x80\x81", "emoji\xf0\x9f\x98\x80", "bad\xff\xfe",
    "ctl\x1b[0m", "bell\a\b\f\r\v",
};

// A group whose names, paths and UUIDs are the strings above, with enough
// LVs that the framing offsets of the outer containers take 2 and 4 bytes.
std::string awkward_report(int lv_count)
{
    GroupRows rows;
    for (int i = 0; i < lv_count; ++i) {
        std::string odd = AWKWARD[i % std::size(AWKWARD)];
        std::string uuid = "lv" + std::to_string(i);
        rows.lvs.push_back({{"lv_uuid", uuid}, {"lv_name", "lv" + odd + std::to_string(i)},
                            {"lv_attr", i % 2 ? "-wi-a-----" : "-wi-XX----"},
                            {"lv_path", i % 3 ? "/dev/vg/" + odd : ""}, {"move_pv", i % 5 ? "" : odd},
                            {"pool_lv", i % 7 ? "" : "pool" + odd}, {"data_percent", i % 4 ? "" : "12.34"},
                            {"lv_metadata_size", i % 6 ? "" : "4194304"}, {"seg_count", "1"}});
        rows.segs.push_back({{"lv_uuid", uuid}, {"seg_size_pe", std::to_string(i % 300)},
                             {"stripes", "1"}, {"segtype", "linear"}});
    }
    for (std::size_t i = 0; i < 3; ++i)
        rows.pvs.push_back({{"pv_name", std::string("/dev/") + AWKWARD[i * 7 % std::size(AWKWARD)]},
                            {"pv_uuid", "pv" + std::to_string(i)}, {"pv_size", "1099511627776"},
                            {"pv_free", "0"}});
    rows.vg = {{"vg_name", "vg"}, {"vg_uuid", "q'\"\\x"}, {"vg_size", "18446744073709551615"},
               {"vg_free", "0"}, {"vg_extent_size", "4194304"}};
    // LVM prints a device path's bytes as they are, invalid UTF-8 included.
    return fullreport(rows);
}

struct Report {
    const char *what;
    std::string json;
    const char *vg;
};

void PrintTo(const Report &report, std::ostream *out)
{
    *out << report.what;
}

class ShowValue : public ::testing::TestWithParam<Report> {};

TEST_P(ShowValue, HasTheBuildersBytesAndText)
{
    std::unique_ptr<lvm, void (*)(lvm_t)> handle(lvm_report::handle_without_lvm(), lvm_quit);
    vg_t vg = lvm_report::open_vg_from_report(handle.get(), GetParam().json, GetParam().vg);
    ASSERT_NE(vg, nullptr);
    GVariant *written = g_variant_ref_sink(vg_report_value(vg));
    GVariant *built = builder_report(vg);
    EXPECT_EQ(normal_form_bytes(written), normal_form_bytes(built));
    EXPECT_EQ(gvariant::print_value(written), take_text(g_variant_print(built, FALSE)));
    g_variant_unref(written);
    g_variant_unref(built);
}

std::vector<Report> reports()
{
    std::vector<Report> all = {
        {"awkward strings, 1 LV", awkward_report(1), "vg"},
        {"awkward strings, 40 LVs", awkward_report(40), "vg"},
        {"awkward strings, 2000 LVs", awkward_report(2000), "vg"},
        {"show-vg0", read_file(source_path("captures/show-vg0.json")), "vg0"},
        {"show-vg0 json_std", read_file(source_path("captures/show-vg0-json-std.json")), "vg0"},
    };
    for (const char *name : {"cache", "empty", "exported", "linear", "mirror", "missing_pv",
                             "pvmove", "raid1", "segments", "snapshot", "striped", "thin"}) {
        static std::deque<std::string> names;
        names.push_back(std::string("kt_") + name);
        all.push_back({name, read_file(source_path(std::string("captures/scenarios/") + name + ".json")),
                       names.back().c_str()});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Reports, ShowValue, ::testing::ValuesIn(reports()));

// The printer on its own, against g_variant_print, on values of the tool's
// types in every shape (empty containers, awkward strings, the first element
// annotated and the rest not) and on types it leaves to GLib.
TEST(PrintValue, MatchesGVariantPrint)
{
    std::vector<std::string> texts = {
        "@as []", "@a{sv} {}", "{'l': <@aa{sv} []>}", "{'l': <[@a{sv} {}, {}]>}",
        "{'l': <[{'n': <uint64 0>}, {'n': <uint64 18446744073709551615>}]>}",
        "{'b': <true>, 'i': <int32 -5>, 'y': <byte 0x41>, 'ay': <b'bytes'>, 'm': <@ms nothing>}",
        "{'t': <('s', uint64 1)>, 'v': <<'nested'>>, 'as': <['x', 'y']>, 'd': <2.5>}",
        "['a', 'b']", "@aa{sv} []", "[@a{sv} {}]",
    };
    for (const std::string &text : texts) {
        GVariant *value = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(value, nullptr) << text;  // not floating: this reference is ours
        EXPECT_EQ(gvariant::print_value(value), take_text(g_variant_print(value, FALSE))) << text;
        g_variant_unref(value);
    }

    GVariantBuilder names, dict;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
    for (const char *s : AWKWARD) {
        gchar *valid = g_utf8_make_valid(s, -1);
        g_variant_builder_add(&names, "s", valid);
        g_variant_builder_add(&dict, "{sv}", valid, g_variant_new_string(valid));
        g_free(valid);
    }
    for (GVariant *value : {g_variant_builder_end(&names), g_variant_builder_end(&dict)}) {
        g_variant_ref_sink(value);
        EXPECT_EQ(gvariant::print_value(value), take_text(g_variant_print(value, FALSE)));
        g_variant_unref(value);
    }
}

// The scan of a string's bytes stops at the first that needs care: a quote,
// a backslash, or one GLib prints (a control character, DEL, non-ASCII).
// Each sits first, in the middle and last, alone and after a byte of the
// other kind, so that a byte missed after the stop shows.
TEST(PrintValue, StringsWithABytePrintedWithCare)
{
    const std::string careful[] = {"'", "\"", "\\", "\t", "\x7f", "\xc3\xa9"};
    std::vector<std::string> strings;
    for (const std::string &c : careful)
        for (const char *before : {"", "'", "\\", "\x01"})
            for (const std::string &s : {c, "ab" + c, "a" + c + "b", c + "ab"})
                strings.push_back(*before ? "a" + std::string(before) + s : s);
    for (const std::string &s : strings) {
        GVariant *value = g_variant_ref_sink(g_variant_new_string(s.c_str()));
        EXPECT_EQ(gvariant::print_value(value), take_text(g_variant_print(value, FALSE))) << s;
        g_variant_unref(value);
    }
}

}  // namespace
