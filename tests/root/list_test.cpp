// SPDX-License-Identifier: GPL-2.0-or-later
// `list` against real LVM in a sandbox: no groups, one, several; both forms.
#include "fake_lvm.h"
#include "lvm_sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace test_support;

namespace {

class List : public LvmTest {
protected:
    // The text form, and the binary form read back as "as" and printed.
    void expect_list(const std::string &text)
    {
        ProgramRun run = run_tool({"list"}, sandbox->tool_options());
        ASSERT_TRUE(run.exited(0)) << run.err;
        EXPECT_EQ(run.out, text);
        ProgramRun binary = run_tool({"-b", "list"}, sandbox->tool_options());
        ASSERT_TRUE(binary.exited(0)) << binary.err;
        EXPECT_EQ(print_serialised(binary.out, "as"), text);
    }
};

TEST_F(List, NoGroups)
{
    sandbox->add_device();
    expect_list("[]\n");
    ProgramRun binary = run_tool({"-b", "list"}, sandbox->tool_options());
    EXPECT_EQ(binary.out, "");
}

TEST_F(List, OneGroup)
{
    std::string vg = sandbox->unique_vg_name("one");
    sandbox->lvm({"vgcreate", vg, sandbox->add_device()});
    expect_list("['" + vg + "']\n");
}

// LVM's own order, not sorted by name: vgs with its default sort would give
// the opposite of what it lists unsorted here.
TEST_F(List, SeveralGroupsInLvmsOrder)
{
    std::vector<std::string> names;
    for (const char *base : {"m", "z", "a"}) {
        names.push_back(sandbox->unique_vg_name(base));
        sandbox->lvm({"vgcreate", names.back(), sandbox->add_device()});
    }
    ProgramRun unsorted = sandbox->try_lvm(
        {"vgs", "--noheadings", "-o", "vg_name", "-O", "", "--config", "log{prefix=\"\"}"});
    ASSERT_TRUE(unsorted.exited(0));
    std::string expected = "[";
    gchar **lines = g_strsplit(g_strstrip(unsorted.out.data()), "\n", -1);
    for (gchar **line = lines; *line; ++line)
        expected += std::string(line == lines ? "" : ", ") + "'" + g_strstrip(*line) + "'";
    g_strfreev(lines);
    expected += "]\n";
    ASSERT_EQ(std::count(expected.begin(), expected.end(), ','), 2) << expected;
    expect_list(expected);
}

// The names need no group's lock: while another command holds one, list
// still answers, and ends while that lock is held.
TEST_F(List, AnswersWhileAGroupIsLocked)
{
    std::string locked = sandbox->unique_vg_name("locked");
    sandbox->lvm({"vgcreate", locked, sandbox->add_device()});
    std::string exported = sandbox->unique_vg_name("exported");
    sandbox->load_scenario("exported", exported, {sandbox->add_device()});
    GroupLockHolder lock(*sandbox, locked, 60);
    for (const char *form : {"-b", "-f"}) {
        ProgramRun run = run_tool({form, "list"}, sandbox->tool_options());
        EXPECT_TRUE(lock.held()) << form << ": list waited for the lock";
        ASSERT_TRUE(run.exited(0)) << run.err;
        std::string text = form == std::string("-b") ? print_serialised(run.out, "as").value_or("") : run.out;
        EXPECT_NE(text.find("'" + locked + "'"), std::string::npos) << text;
        EXPECT_NE(text.find("'" + exported + "'"), std::string::npos) << text;
    }
}

}  // namespace
