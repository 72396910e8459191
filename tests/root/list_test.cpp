// SPDX-License-Identifier: GPL-2.0-or-later
// `list` against real LVM in a sandbox: no groups, one, several; both forms.
#include "fake_lvm.h"
#include "lvm_sandbox.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

class List : public LvmTest {
protected:
    struct Answers {
        ProgramRun text, binary;
    };

    Answers list()
    {
        return {run_tool({"list"}, sandbox->tool_options()), run_tool({"-b", "list"}, sandbox->tool_options())};
    }

    // The text form, and the binary form read back as "as" and printed.
    void expect_list(const Answers &answers, const std::string &text)
    {
        ASSERT_TRUE(answers.text.exited(0)) << answers.text.err;
        EXPECT_EQ(answers.text.out, text);
        ASSERT_TRUE(answers.binary.exited(0)) << answers.binary.err;
        EXPECT_EQ(print_serialised(answers.binary.out, "as"), text);
    }

    void expect_list(const std::string &text) { expect_list(list(), text); }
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
    Answers answers;
    std::vector<std::string> order = sandbox->lvms_order_around([&] { answers = list(); });
    ASSERT_EQ(order.size(), 3u);
    std::string expected = "[";
    for (const std::string &name : order)
        expected += std::string(name == order.front() ? "" : ", ") + "'" + name + "'";
    expected += "]\n";
    expect_list(answers, expected);
}

// The names need no group's lock: while another command holds one, list
// still answers, and ends while that lock is held.
TEST_F(List, AnswersWhileAGroupIsLocked)
{
    std::string locked = sandbox->unique_vg_name("locked");
    sandbox->lvm({"vgcreate", locked, sandbox->add_device()});
    std::string exported = sandbox->unique_vg_name("exported");
    sandbox->load_scenario("exported", exported, {sandbox->add_device()});
    GroupLockHolder lock(*sandbox, locked);
    for (const char *form : {"-b", "-f"}) {
        StartedProgram tool(tool_command(KESTRO_TOOL, {form, "list"}), sandbox->tool_options());
        ASSERT_TRUE(wait_until([&] { return tool.ended() || !lock.waiters().empty(); },
                               std::string(form) + " list ending or waiting on the lock"));
        EXPECT_TRUE(lock.waiters().empty()) << form << ": list waits for the lock";
        ASSERT_TRUE(tool.ended());
        ProgramRun run = tool.finish();
        ASSERT_TRUE(run.exited(0)) << run.err;
        std::string text = form == std::string("-b") ? print_serialised(run.out, "as").value_or("") : run.out;
        EXPECT_NE(text.find("'" + locked + "'"), std::string::npos) << text;
        EXPECT_NE(text.find("'" + exported + "'"), std::string::npos) << text;
    }
}

}  // namespace
