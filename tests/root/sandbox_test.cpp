// SPDX-License-Identifier: GPL-2.0-or-later
// The sandbox that every real-LVM test, the benchmark and the demo run in
// (support/lvm-sandbox): LVM in it sees its devices and no others, its group
// lock is the one LVM takes, and removing it detaches its own loop devices
// and no others.
#include "lvm_sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace test_support;

namespace {

const std::string SANDBOX_TOOL = source_path("support/lvm-sandbox");

bool attached(const std::string &loop_device)
{
    const std::string name = loop_device.substr(loop_device.rfind('/') + 1);
    return access(("/sys/block/" + name + "/loop/backing_file").c_str(), F_OK) == 0;
}

std::string tool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{SANDBOX_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = run_program(argv);
    EXPECT_TRUE(run.exited(0)) << args[0] << ": " << run.err;
    return run.out;
}

class Sandbox : public LvmTest {};

TEST_F(Sandbox, LvmSeesOnlyItsOwnDevices)
{
    const std::string own = sandbox->add_device();
    sandbox->lvm({"pvcreate", "-y", own});
    LvmSandbox other;
    other.lvm({"pvcreate", "-y", other.add_device()});

    ProgramRun pvs = sandbox->try_lvm({"pvs", "--noheadings", "-o", "pv_name"});
    ASSERT_TRUE(pvs.exited(0)) << pvs.err;
    EXPECT_EQ(pvs.out, "  " + own + "\n");
}

// vgs takes the group's lock shared; with waiting for locks off it fails at
// once while the lock is held, and reads the group once it is let go.
TEST_F(Sandbox, HeldLockIsTheOneLvmTakes)
{
    const std::string vg = sandbox->unique_vg_name("locked");
    sandbox->lvm({"vgcreate", vg, sandbox->add_device()});
    const std::vector<std::string> vgs{"vgs", "--config", "global/wait_for_locks=0", vg};
    {
        GroupLockHolder lock(*sandbox, vg, 60);
        ProgramRun locked = sandbox->try_lvm(vgs);
        EXPECT_FALSE(locked.exited(0)) << locked.out;
        EXPECT_TRUE(lock.held());
    }
    ProgramRun unlocked = sandbox->try_lvm(vgs);
    EXPECT_TRUE(unlocked.exited(0)) << unlocked.err;
}

TEST_F(Sandbox, RemoveDetachesOnlyItsOwnLoopDevices)
{
    const std::string shared = sandbox->add_device();
    TempDir root;
    const std::string dir = root.path("sandbox");
    tool({"make", dir});
    tool({"use-device", dir, shared});
    std::string own = tool({"add-device", dir, "8M"});
    own.pop_back();  // its newline
    ASSERT_TRUE(attached(own)) << own;

    tool({"remove", dir});
    EXPECT_FALSE(attached(own)) << own;
    EXPECT_TRUE(attached(shared)) << shared;
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

}  // namespace
