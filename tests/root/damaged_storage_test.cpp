// SPDX-License-Identifier: GPL-2.0-or-later
// The tool on damaged and changing storage, against real LVM on loop
// devices: one broken disk never hides the healthy groups, a group LVM
// cannot read is named where LVM knows its name, a group that exists
// throughout a rename is always listed, and a device path is LVM's name for
// it, byte for byte.  Never a short or a wrong answer.
#include "lvm_sandbox.h"
#include "values.h"
#include "wait.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

using test_support::PrintTo;

// A list answer's names, read back from its text; nothing if it is not one.
std::optional<std::vector<std::string>> names_of(const ProgramRun &run)
{
    GVariant *value = g_variant_parse(G_VARIANT_TYPE("as"), run.out.c_str(), nullptr, nullptr, nullptr);
    if (!value)
        return std::nullopt;
    std::vector<std::string> names;
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
        const gchar *name = nullptr;
        g_variant_get_child(value, i, "&s", &name);
        names.emplace_back(name);
    }
    g_variant_unref(value);
    return names;
}

// Damage done to the PV of a second group, "other", beside a healthy one,
// and what LVM says of it on standard error: where it scans every device
// (every run), and where it reads the damaged group (list, show other).
struct Damage {
    const char *what;
    std::vector<std::string> how;  // lvm-damage-metadata's words, or {"detach"}
    bool named;                    // LVM still knows the damaged group's name
    const char *scan_says, *read_says;
};

const Damage DAMAGES[] = {
    // The label and the metadata area's header intact: LVM retries its scan,
    // saying so on standard output, and no longer knows the group.
    {.what = "metadata_text", .how = {"text"}, .named = false, .scan_says = "Retrying metadata scan.",
     .read_says = "not found"},
    {.what = "metadata_header_zeroed", .how = {"header"}, .named = false, .scan_says = "", .read_says = "not found"},
    // As a newer LVM may write: the scan's summary still names the group.
    {.what = "unknown_lv_flag", .how = {"flag", "FUTURE_FLAG"}, .named = true, .scan_says = "",
     .read_says = "Unknown status flag 'FUTURE_FLAG'."},
    // The disk pulled: the group is gone with it.
    {.what = "disk_gone", .how = {"detach"}, .named = false, .scan_says = "", .read_says = "not found"},
};

class DamagedStorage : public LvmTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStorage, LeavesTheHealthyGroupsAnswered)
{
    const Damage &damage = GetParam();
    const std::string good = sandbox->unique_vg_name("good"), other = sandbox->unique_vg_name("other");
    sandbox->lvm({"vgcreate", good, sandbox->add_device()});
    sandbox->lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "lv0", good});
    const std::string damaged = sandbox->add_device();
    sandbox->lvm({"vgcreate", other, damaged});
    sandbox->lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "lv0", other});
    const RunOptions options = sandbox->tool_options();
    using Form = std::vector<std::string>;
    const Form forms[] = {{}, {"-b"}, {"-f"}};
    std::map<Form, ProgramRun> healthy;
    for (const Form &form : forms)
        healthy[form] = run_tool(in_form(form, {"show", good}), options);

    if (damage.how[0] == "detach")
        sandbox->detach_device(damaged);
    else
        sandbox->damage_metadata(damaged, damage.how);
    for (const Form &form : forms) {
        SCOPED_TRACE(form.empty() ? "plain" : form[0]);
        // list: every group LVM can name, the damaged one last where it can.
        ProgramRun list = run_tool(in_form(form, {"list"}), options);
        ASSERT_TRUE(list.exited(0)) << list.err;
        EXPECT_EQ(form == Form{"-b"} ? print_serialised(list.out, "as") : list.out,
                  "['" + good + (damage.named ? "', '" + other : "") + "']\n");
        EXPECT_NE(list.err.find(damage.scan_says), std::string::npos) << list.err;
        if (damage.named) {
            EXPECT_NE(list.err.find(damage.read_says), std::string::npos) << list.err;
        }
        EXPECT_EQ(tool_lines(list.err), "");

        ProgramRun shown = run_tool(in_form(form, {"show", good}), options);
        ASSERT_TRUE(shown.exited(0)) << shown.err;
        EXPECT_EQ(shown.out, healthy[form].out);
        EXPECT_NE(shown.err.find(damage.scan_says), std::string::npos) << shown.err;

        // The damaged group itself: LVM's reason, and no answer.
        ProgramRun refused = run_tool(in_form(form, {"show", other}), options);
        EXPECT_TRUE(refused.exited(2)) << refused.out;
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find(damage.read_says), std::string::npos) << refused.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Lvm, DamagedStorage, ::testing::ValuesIn(DAMAGES),
                         [](const auto &info) { return std::string(info.param.what); });

class ChangingStorage : public LvmTest {};

// While another command renames a group back and forth, list reads without
// a lock and LVM can meet the group under one name in its scan and the
// other when it reads it: every answer still holds the group, under either
// name, or is no answer (status 2) saying why.
TEST_F(ChangingStorage, ListHoldsAGroupThroughoutItsRename)
{
    const std::string good = sandbox->unique_vg_name("good"), other = sandbox->unique_vg_name("renamed");
    const std::string renamed = other + "2";
    sandbox->lvm({"vgcreate", good, sandbox->add_device()});
    sandbox->lvm({"vgcreate", other, sandbox->add_device()});

    std::atomic<bool> stop{false};
    std::atomic<int> renames{0}, failed_renames{0}, lists{0}, short_answers{0}, refusals{0};
    std::thread renamer([&] {
        for (bool back = false; !stop; back = !back) {
            if (!sandbox->try_lvm({"vgrename", back ? renamed : other, back ? other : renamed}).exited(0))
                ++failed_renames, back = !back;
            else
                ++renames;
        }
    });
    std::string gave_up = failure_line(Failure::GroupLostInEveryRead);
    gave_up.back() = ':';
    // Enough of both that a list meets a rename half done: LVM's race is hit
    // in about one list of a hundred here.
    auto enough = [&] { return renames >= 100 && lists >= 400; };
    std::vector<std::thread> listers;
    std::mutex lock;
    std::vector<std::string> wrong;
    for (int i = 0; i < 4; ++i)
        listers.emplace_back([&, i] {
            while (!stop && !enough()) {
                ProgramRun run = run_tool(i % 2 ? std::vector<std::string>{"-f", "list"} : std::vector<std::string>{"list"},
                                          sandbox->tool_options());
                ++lists;
                std::optional<std::vector<std::string>> names = names_of(run);
                auto holds = [&names](const std::string &name) {
                    return std::ranges::find(*names, name) != names->end();
                };
                if (run.exited(2) && run.out.empty() && tool_lines(run.err).starts_with(gave_up)) {
                    ++refusals;
                } else if (!run.exited(0) || !names || !holds(good) || !(holds(other) || holds(renamed))) {
                    ++short_answers;
                    std::lock_guard<std::mutex> hold(lock);
                    wrong.push_back("status " + std::to_string(run.exit_status) + ": " + run.out + run.err);
                }
            }
        });
    EXPECT_TRUE(wait_until(enough, "100 renames and 400 lists", std::chrono::seconds(300)));
    stop = true;
    for (std::thread &lister : listers)
        lister.join();
    renamer.join();
    EXPECT_EQ(short_answers, 0) << (wrong.empty() ? "" : wrong.front());
    EXPECT_EQ(failed_renames, 0);
    std::cout << lists << " lists, " << renames << " renames, " << refusals << " answered status 2\n";
}

// A device path as LVM names it, byte for byte: LVM prints a backslash, a
// control byte or a quote's escape in its report as the path has them
// (udev names every by-label link with \x20 for a space).  A path that
// ends in a backslash cannot be told from an escaped quote there, and its
// group gets no answer rather than a wrong one.
class DevicePaths : public LvmTest {
protected:
    void TearDown() override
    {
        if (!links_.empty())
            std::filesystem::remove_all(links_);
        LvmTest::TearDown();
    }
    std::string links_;
};

TEST_F(DevicePaths, AreLvmsNamesByteForByte)
{
    links_ = "/dev/" + sandbox->unique_vg_name("kestro-links");
    std::filesystem::create_directory(links_);
    sandbox->prefer_names("^" + links_ + "/");
    const std::string names[] = {"my\\x20disk", "tab\\tname", "two\\\\back", "u\\u00e9", "quote\"d", "raw\ttab"};
    // LVM takes the devices by their own names, and names them by the links.
    std::vector<std::string> paths;
    const std::string vg = sandbox->unique_vg_name("paths");
    std::vector<std::string> create{"vgcreate", vg};
    for (const std::string &name : names) {
        paths.push_back(links_ + "/" + name);
        create.push_back(sandbox->add_device());
        std::filesystem::create_symlink(create.back(), paths.back());
    }
    sandbox->lvm(create);
    ProgramRun pvs = sandbox->try_lvm({"pvs", "--noheadings", "-o", "pv_name", "-S", "vg_name=" + vg});
    for (const std::string &path : paths)
        EXPECT_NE(pvs.out.find(path), std::string::npos) << "LVM names it otherwise: " << pvs.out;

    for (const char *form : {"-b", ""}) {
        SCOPED_TRACE(form);
        ProgramRun run = *form ? run_tool({form, "show", vg}, sandbox->tool_options())
                               : run_tool({"show", vg}, sandbox->tool_options());
        ASSERT_TRUE(run.exited(0)) << run.err;
        std::optional<std::string> text = *form ? print_serialised(run.out, "a{sv}") : run.out;
        ASSERT_TRUE(text);
        GVariant *value = g_variant_parse(G_VARIANT_TYPE("a{sv}"), text->c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(value, nullptr) << *text;
        GVariant *pv_list = g_variant_lookup_value(value, "pvs", G_VARIANT_TYPE("aa{sv}"));
        EXPECT_EQ(strings_at(pv_list, "device"), paths);
        g_variant_unref(pv_list);
        g_variant_unref(value);
    }

    const std::string lonely = sandbox->unique_vg_name("ending");
    const std::string device = sandbox->add_device();
    std::filesystem::create_symlink(device, links_ + "/ends\\");
    sandbox->lvm({"vgcreate", lonely, device});
    ProgramRun refused = run_tool({"show", lonely}, sandbox->tool_options());
    EXPECT_TRUE(refused.exited(2)) << refused.out;
    EXPECT_EQ(refused.out, "");
}

}  // namespace
