// SPDX-License-Identifier: GPL-2.0-or-later
// The sandbox that every real-LVM test, the benchmark and the demo run in
// (support/lvm-sandbox): LVM in it sees its devices and no others, its group
// lock is the one LVM takes, and removing it detaches its own loop devices
// and no others.
#include "lvm_sandbox.h"
#include "wait.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace test_support;

namespace {

const std::string SANDBOX_TOOL = source_path("support/lvm-sandbox");

// The file a loop device is attached to; "" when it is attached to none.
// Another test may attach its own file to a number as soon as it is free.
std::string backing_file(const std::string &loop_device)
{
    const std::string name = loop_device.substr(loop_device.rfind('/') + 1);
    std::string file;
    g_autofree gchar *contents = nullptr;
    if (g_file_get_contents(("/sys/block/" + name + "/loop/backing_file").c_str(), &contents, nullptr, nullptr))
        file = g_strchomp(contents);
    return file;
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

// vgs takes the group's lock shared: with waiting for locks off it fails at
// once while the lock is held; waiting, it is one of the lock's waiters, and
// reads the group once the lock is let go.
TEST_F(Sandbox, HeldLockIsTheOneLvmTakes)
{
    const std::string vg = sandbox->unique_vg_name("locked");
    sandbox->lvm({"vgcreate", vg, sandbox->add_device()});
    GroupLockHolder lock(*sandbox, vg);
    ProgramRun refused = sandbox->try_lvm({"vgs", "--config", "global/wait_for_locks=0", vg});
    EXPECT_FALSE(refused.exited(0)) << refused.out;

    StartedProgram vgs({KESTRO_LVM_PROGRAM, "vgs", vg}, sandbox->tool_options());
    const pid_t pid = vgs.pid();
    EXPECT_TRUE(wait_until([&] { return std::ranges::count(lock.waiters(), pid) == 1 || vgs.ended(); },
                           "vgs waiting on the held lock"));
    EXPECT_FALSE(vgs.ended()) << "vgs ended while the lock was held";
    lock.release();
    ProgramRun read = vgs.finish();
    EXPECT_TRUE(read.exited(0)) << read.err;
    EXPECT_NE(read.out.find(vg), std::string::npos) << read.out;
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
    const std::string own_file = backing_file(own);
    ASSERT_EQ(own_file.rfind(dir + "/", 0), 0u) << own << " on " << own_file;
    const std::string shared_file = backing_file(shared);

    tool({"remove", dir});
    // The kernel lets a loop device go after losetup -d has returned; still
    // attached, it shows the removed file as "FILE (deleted)".
    EXPECT_TRUE(wait_until([&] { return backing_file(own).rfind(own_file, 0) != 0; },
                           "the kernel let " + own + " go"));
    EXPECT_EQ(backing_file(shared), shared_file) << shared;
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

// A loop device a test detaches is forgotten: the number, free again, may
// be another's by the time the sandbox goes, and remove leaves it alone.
TEST_F(Sandbox, DetachedDeviceIsForgotten)
{
    const std::string kept = sandbox->add_device(), pulled = sandbox->add_device();
    sandbox->detach_device(pulled);
    EXPECT_TRUE(wait_until([&] { return backing_file(pulled).empty(); }, "the kernel let " + pulled + " go"));
    EXPECT_EQ(sandbox->devices(), std::vector<std::string>{kept});
    // Another's device, very likely on the number just freed.
    TempDir elsewhere;
    const std::string file = elsewhere.write("disk", "");
    ASSERT_EQ(truncate(file.c_str(), 8 << 20), 0);
    ProgramRun attached = run_program({"losetup", "--find", "--show", file});
    ASSERT_TRUE(attached.exited(0)) << attached.err;
    const std::string others = attached.out.substr(0, attached.out.size() - 1);
    sandbox.reset();
    EXPECT_EQ(backing_file(others), file) << others << " was detached with the sandbox";
    run_program({"losetup", "-d", others});
}

}  // namespace
