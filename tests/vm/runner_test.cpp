// SPDX-License-Identifier: GPL-2.0-or-later
// The VM runner's own behaviour: what the guest's command says comes back,
// and every way a run can fail ends in a non-zero status with a message that
// names the failure, never in a pass.
#include "files.h"
#include "run_program.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

// run-in-vm's status for "this machine cannot run a guest, and nothing asks
// it to".
constexpr int UNAVAILABLE = 77;

ProgramRun run_in_vm(std::vector<std::string> args, const RunOptions &options = {})
{
    args.insert(args.begin(), source_path("vm/run-in-vm"));
    return run_program(args, options);
}

#define SKIP_WHERE_NO_VM(run)                                                      \
    do {                                                                           \
        if ((run).exited(UNAVAILABLE))                                             \
            GTEST_SKIP() << (run).err;                                             \
    } while (false)

TEST(VmRunner, HandsBackTheCommandsOutputAndStatus)
{
    // The device-mapper targets the scenarios use are there, and the disks.
    ProgramRun run = run_in_vm({"--disk", "8M", "--disk", "1G", "sh", "-c",
                                "echo out; echo err >&2; ls /dev/vda /dev/vdb; "
                                "for t in snapshot thin-pool raid mirror cache writecache delay; do "
                                "dmsetup targets | grep -q \"^$t \" || echo no $t; done; "
                                "grep -q raid1 /proc/modules || echo no raid1; exit 3"});
    SKIP_WHERE_NO_VM(run);
    EXPECT_TRUE(run.exited(3)) << run.err;
    EXPECT_EQ(run.out, "out\nerr\n/dev/vda\n/dev/vdb\n") << run.err;
    EXPECT_NE(run.err.find("the command exited 3"), std::string::npos) << run.err;
}

TEST(VmRunner, KillsAGuestThatOutlivesItsLimit)
{
    ProgramRun run = run_in_vm({"--timeout", "40", "sh", "-c", "echo started; sleep 1000"});
    SKIP_WHERE_NO_VM(run);
    EXPECT_TRUE(run.exited(124)) << run.err;
    EXPECT_NE(run.err.find("did not finish within 40 s"), std::string::npos) << run.err;
}

TEST(VmRunner, FailsWithoutAKernel)
{
    TempDir cache;
    ProgramRun run = run_in_vm({"true"}, with_env({{"KESTRO_VM_CACHE", cache.path("vm")},
                                                   {"KESTRO_VM_KERNEL_PACKAGE", "linux-image-0.0.0-0-none"}}));
    SKIP_WHERE_NO_VM(run);
    EXPECT_TRUE(run.exited(125)) << run.err;
    EXPECT_NE(run.err.find("no kernel: 'apt-get download linux-image-0.0.0-0-none' fetched nothing"),
              std::string::npos)
        << run.err;
}

// Where the machine cannot run a guest: a skip only where nothing asks for
// the tier, a failure where CI=true does, and a skip where the leg that runs
// the tier elsewhere says so, even on a machine that could run it.
TEST(VmRunner, SkipsOnlyWhereAllowed)
{
    const std::optional<std::string> unset;
    struct Row {
        const char *what;
        EnvChanges env;
        int status;
        const char *message;
    } rows[] = {
        {"no qemu", {{"KESTRO_VM_QEMU", "/nonexistent/qemu"}, {"CI", unset}, {"KESTRO_SKIP_VM_TESTS", unset}, {"KESTRO_SKIP_ROOT_TESTS", unset}},
         UNAVAILABLE, "skipped: no /nonexistent/qemu"},
        {"no qemu, CI=true", {{"KESTRO_VM_QEMU", "/nonexistent/qemu"}, {"CI", "true"}, {"KESTRO_SKIP_VM_TESTS", unset}, {"KESTRO_SKIP_ROOT_TESTS", unset}},
         125, "no /nonexistent/qemu (./scripts/install-deps installs it) (required when CI=true)"},
        {"CI=true, KESTRO_SKIP_VM_TESTS=1", {{"CI", "true"}, {"KESTRO_SKIP_VM_TESTS", "1"}, {"KESTRO_SKIP_ROOT_TESTS", unset}},
         UNAVAILABLE, "skipped: KESTRO_SKIP_VM_TESTS=1"},
        {"CI=true, KESTRO_SKIP_ROOT_TESTS=1 (a package build)", {{"CI", "true"}, {"KESTRO_SKIP_VM_TESTS", unset}, {"KESTRO_SKIP_ROOT_TESTS", "1"}},
         UNAVAILABLE, "skipped: KESTRO_SKIP_ROOT_TESTS is set"},
    };
    for (const Row &row : rows) {
        ProgramRun run = run_in_vm({"true"}, with_env(row.env));
        EXPECT_TRUE(run.exited(row.status)) << row.what << ": " << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << row.what << ": " << run.err;
    }
}

}  // namespace
