// SPDX-License-Identifier: GPL-2.0-or-later
// show-all against real LVM: on a machine that does not change meanwhile,
// the element for each group is byte for byte show's answer for it, in both
// forms, with and without -f, in list's order; the groups show never opens
// by design are not there and leave the answer whole; a group LVM cannot
// read is left out, said so, and the answer is partial (status 3).
#include "lvm_sandbox.h"
#include "values.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

class ShowAll : public LvmTest {
protected:
    // Groups of several kinds, made with lvcreate or loaded from metadata,
    // and one of each kind show never opens.  Their names by kind.
    void make_groups()
    {
        auto group = [this](const std::string &kind) { return names[kind] = sandbox->unique_vg_name(kind); };
        sandbox->lvm({"vgcreate", group("linear"), sandbox->add_device(), sandbox->add_device()});
        for (const char *lv : {"zz", "aa", "mm"})
            sandbox->lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", lv, names["linear"]});
        for (const char *kind : {"thin", "snapshot", "exported"})
            sandbox->load_scenario(kind, group(kind), {sandbox->add_device()});
        sandbox->load_scenario("raid1", group("raid1"), {sandbox->add_device(), sandbox->add_device()});
        const std::vector<std::string> missing{sandbox->add_device(), sandbox->add_device()};
        sandbox->load_scenario("missing_pv", group("missing_pv"), missing);
        sandbox->wipe_device(missing[1]);
        // Another host's, and a shared one where LVM does not use lvmlockd.
        sandbox->load_scenario("foreign", group("foreign"), {sandbox->add_device()});
        sandbox->load_scenario("shared", group("shared"), {sandbox->add_device()});
    }

    RunOptions options() const { return sandbox->tool_options(); }

    std::map<std::string, std::string> names;
};

TEST_F(ShowAll, EachGroupIsItsShowAnswerInListsOrder)
{
    make_groups();
    for (const std::vector<std::string> &form : {std::vector<std::string>{}, {"-f"}}) {
        SCOPED_TRACE(form.empty() ? "plain" : "-f");
        ProgramRun text, bytes;
        std::vector<std::string> order = sandbox->lvms_order_around([&] {
            text = run_tool(in_form(form, {"show-all"}), options());
            bytes = run_tool(in_form(form, {"-b", "show-all"}), options());
        });
        ASSERT_TRUE(text.exited(0)) << text.err;
        ASSERT_TRUE(bytes.exited(0)) << bytes.err;
        EXPECT_EQ(tool_lines(text.err), "");
        // list's order, without the groups show never opens.
        std::erase_if(order, [this](const std::string &vg) { return vg == names["foreign"] || vg == names["shared"]; });
        const std::optional<std::vector<std::string>> got = element_bytes(bytes.out);
        ASSERT_TRUE(got) << "the -b answer is not in normal form";
        ASSERT_EQ(got->size(), order.size()) << text.out;
        std::string expected_text = "[";
        for (std::size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE(order[i]);
            ProgramRun shown = run_tool(in_form(form, {"show", order[i]}), options());
            ProgramRun shown_bytes = run_tool(in_form(form, {"-b", "show", order[i]}), options());
            ASSERT_TRUE(shown.exited(0)) << shown.err;
            EXPECT_EQ((*got)[i], shown_bytes.out);
            expected_text += (i ? ", " : "") + shown.out.substr(0, shown.out.size() - 1);
        }
        EXPECT_EQ(text.out, expected_text + "]\n");
    }
}

// Two groups of one name are two elements, as LVM reports them; show of the
// name answers neither.
TEST_F(ShowAll, TwoGroupsOfOneNameAreTwoElements)
{
    const std::string vg = sandbox->unique_vg_name("twice");
    sandbox->load_scenario("duplicate_a", vg, {sandbox->add_device()});
    sandbox->load_scenario("duplicate_b", vg, {sandbox->add_device()});
    ProgramRun all = run_tool({"-b", "show-all"}, options());
    ASSERT_TRUE(all.exited(0)) << all.err;
    const std::optional<std::vector<std::string>> elements = element_bytes(all.out);
    ASSERT_TRUE(elements) << "the answer is not in normal form";
    std::vector<std::string> uuids;
    for (const std::string &element : *elements) {
        GBytes *data = g_bytes_new(element.data(), element.size());
        GVariant *dict = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("a{sv}"), data, FALSE));
        g_bytes_unref(data);
        const gchar *name = nullptr, *uuid = nullptr;
        g_variant_lookup(dict, "name", "&s", &name);
        g_variant_lookup(dict, "uuid", "&s", &uuid);
        EXPECT_EQ(name, vg);
        uuids.emplace_back(uuid);
        g_variant_unref(dict);
    }
    std::sort(uuids.begin(), uuids.end());
    EXPECT_EQ(uuids, (std::vector<std::string>{"dupVGA-0000-0000-0000-0000-0000-000000",
                                               "dupVGB-0000-0000-0000-0000-0000-000000"}));
    ProgramRun shown = run_tool({"show", vg}, options());
    EXPECT_TRUE(shown.exited(2));
    EXPECT_EQ(shown.out, "");
}

// A group whose metadata LVM cannot read: left out, named, status 3; the
// others as show answers them.
TEST_F(ShowAll, LeavesOutAGroupLvmCannotRead)
{
    const std::string good = sandbox->unique_vg_name("good"), odd = sandbox->unique_vg_name("odd");
    sandbox->lvm({"vgcreate", good, sandbox->add_device()});
    const std::string damaged = sandbox->add_device();
    sandbox->lvm({"vgcreate", odd, damaged});
    sandbox->lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "lv0", odd});
    sandbox->damage_metadata(damaged, {"flag", "FUTURE_FLAG"});
    ProgramRun shown = run_tool({"show", good}, options());
    ASSERT_TRUE(shown.exited(0)) << shown.err;
    for (const char *form : {"", "-f"}) {
        ProgramRun all = *form ? run_tool({form, "show-all"}, options()) : run_tool({"show-all"}, options());
        EXPECT_TRUE(all.exited(3)) << form << all.err;
        EXPECT_EQ(all.out, "[" + shown.out.substr(0, shown.out.size() - 1) + "]\n") << form;
        EXPECT_EQ(tool_lines(all.err), failure_line(Failure::GroupLeftOut, odd + ": LVM could not read its metadata"))
            << form;
        EXPECT_NE(all.err.find("Unknown status flag 'FUTURE_FLAG'."), std::string::npos) << form;
    }
}

}  // namespace
