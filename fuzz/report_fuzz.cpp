// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the reading of LVM's JSON report, as `list` reads it (the groups'
// names), as `show` reads it (one group with its LVs, PVs and their
// properties) and as `show-all` reads it (each group of the report), and
// checks what can be checked without LVM:
// - a report that is read is JSON at all, its strings as LVM writes them:
//   nlohmann reads it made standard JSON, as the scanner's oracle makes it;
// - every name and UUID answered is the value of that very column somewhere
//   in the input (after the repair of invalid UTF-8 that the reader does);
// - every string the value carries is valid UTF-8, and the value is built
//   with the same calls the tool makes, with GLib's criticals made fatal.
#include "gvariant/printer.h"
#include "lvm_query/lvm_query.h"
#include "lvm_report/lvm_app_from_report.h"
#include "lvm_report/process/lvm_commands.h"

#include "json_scanner_oracle.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

// The switches live beside the tool's entry point, which this target has not.
bool binary_output = false;
bool no_locking = false;

namespace {

using json = nlohmann::json;

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "report_fuzz: %s: '%s'\n", what, detail.c_str());
    abort();
}

// Every scalar member of every object in the input, by its key, as the
// reader turns values into text: strings as they are, numbers as their
// text, null as "".
class MemberValues {
public:
    std::map<std::string, std::set<std::string>> values;

    bool null() { return scalar(""); }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t v) { return scalar(std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(std::to_string(v)); }
    bool number_float(json::number_float_t, const json::string_t &text) { return scalar(text); }
    bool string(json::string_t &v) { return scalar(v); }
    bool binary(json::binary_t &) { return true; }
    bool start_object(std::size_t) { return in_object_.push_back(true), true; }
    bool end_object() { return in_object_.pop_back(), true; }
    bool start_array(std::size_t) { return in_object_.push_back(false), true; }
    bool end_array() { return in_object_.pop_back(), true; }
    bool key(json::string_t &name) { return key_ = name, true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        number_overflow = error.id == 406;
        return false;
    }

    // nlohmann refuses a number beyond a double's range ("number overflow",
    // 406); the reader keeps every number as its text.
    bool number_overflow = false;

private:
    bool scalar(const std::string &value)
    {
        if (!in_object_.empty() && in_object_.back())
            values[key_].insert(value);
        return true;
    }

    std::vector<bool> in_object_;
    std::string key_;
};

void expect_from_input(const MemberValues &input, const char *column, const char *value)
{
    if (!g_utf8_validate(value, -1, nullptr))
        fail("not UTF-8", value);
    auto found = input.values.find(column);
    if (found == input.values.end() || found->second.count(value) == 0)
        fail((std::string(column) + " not in the input").c_str(), value);
}

void check_group(vg_t vg, const char *vgname, const MemberValues &input)
{
    if (std::string(lvm_vg_get_name(vg)) != vgname)
        fail("another group", lvm_vg_get_name(vg));
    expect_from_input(input, lvm_report::VG_COLUMNS[lvm_report::VG_UUID], lvm_vg_get_uuid(vg));

    dm_list *lv_list = lvm_vg_list_lvs(vg);
    for (dm_list *node = lv_list->n; node != lv_list; node = node->n) {
        lv_t lv = dm_list_item<lvm_lv_list>(node)->lv;
        expect_from_input(input, lvm_report::LV_COLUMNS[lvm_report::LV_NAME], lvm_lv_get_name(lv));
        expect_from_input(input, lvm_report::LV_COLUMNS[lvm_report::LV_UUID], lvm_lv_get_uuid(lv));
        for (const char *property : LV_REPORT_PROPERTIES) {
            lvm_property_value value = lvm_lv_get_property(lv, property);
            if (value.is_valid && value.is_string && !g_utf8_validate(value.value.string, -1, nullptr))
                fail("property not UTF-8", property);
        }
    }
    dm_list *pv_list = lvm_vg_list_pvs(vg);
    for (dm_list *node = pv_list->n; node != pv_list; node = node->n) {
        pv_t pv = dm_list_item<lvm_pv_list>(node)->pv;
        expect_from_input(input, lvm_report::PV_COLUMNS[lvm_report::PV_NAME], lvm_pv_get_name(pv));
        expect_from_input(input, lvm_report::PV_COLUMNS[lvm_report::PV_UUID], lvm_pv_get_uuid(pv));
    }

    // The value as the tool writes it: its bytes must be a normal-form
    // "a{sv}" as GLib checks it, and its text g_variant_print's.
    GVariant *written = g_variant_ref_sink(vg_report_value(vg));
    GVariant *checked = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE("a{sv}"), g_variant_get_data(written), g_variant_get_size(written), FALSE,
        nullptr, nullptr));
    if (!g_variant_is_normal_form(checked))
        fail("written value not in normal form", vgname);
    std::string text = gvariant::print_value(written);
    gchar *glib_text = g_variant_print(checked, FALSE);
    if (text != glib_text)
        fail("text differs from g_variant_print", text);
    g_free(glib_text);
    g_variant_unref(checked);
    g_variant_unref(written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A critical from GLib (a string that is not UTF-8, a wrong format) is a
    // finding, not a message.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);

    // The input as the reader sees it, for the checks: standard JSON that
    // says what LVM's text says, its invalid UTF-8 repaired.
    const std::string standard = test_support::standard_json(text);
    gchar *repaired = g_utf8_make_valid(standard.data(), static_cast<gssize>(standard.size()));
    MemberValues input;
    bool is_json = json::sax_parse(std::string_view(repaired), &input);
    g_free(repaired);
    if (input.number_overflow)
        return 0;  // nothing to check the reading against

    auto names = lvm_report::read_report(text, lvm_report::VG_NAMES_REPORT);
    std::string vgname = "vg0";
    if (names) {
        if (!is_json)
            fail("read a report that is not JSON", std::string(text));
        const lvm_report::ReportTable &vgs = (*names)[0];
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (std::size_t row = 0; row < vgs.rows(); ++row) {
            expect_from_input(input, lvm_report::VG_COLUMNS[lvm_report::VG_NAME],
                              std::string(vgs.cell(row, 0)).c_str());
            g_variant_builder_add(&list, "s", std::string(vgs.cell(row, 0)).c_str());
        }
        g_variant_unref(g_variant_ref_sink(g_variant_builder_end(&list)));
        if (vgs.rows() == 1)
            vgname = vgs.cell(0, 0);
    }

    lvm_t handle = lvm_report::handle_without_lvm();
    vg_t vg = lvm_report::open_vg_from_report(handle, text, vgname.c_str());
    if (vg) {
        if (!is_json)
            fail("opened a group from a report that is not JSON", std::string(text));
        check_group(vg, vgname.c_str(), input);
        lvm_vg_close(vg);
    }
    for (vg_t each : lvm_report::open_all_from_report(handle, text)) {
        if (!is_json)
            fail("opened groups from a report that is not JSON", std::string(text));
        expect_from_input(input, lvm_report::VG_COLUMNS[lvm_report::VG_NAME], lvm_vg_get_name(each));
        check_group(each, lvm_vg_get_name(each), input);
        lvm_vg_close(each);
    }
    lvm_quit(handle);
    return 0;
}
