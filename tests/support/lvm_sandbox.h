// SPDX-License-Identifier: GPL-2.0-or-later
// A private LVM world for one test, made by support/lvm-sandbox: backing
// files on loop devices, an LVM_SYSTEM_DIR whose lvm.conf sees only those
// devices, activation off.
// Everything it made is removed when it goes, whether the test passed or not.
#pragma once

#include "fake_lvm.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

namespace test_support {

// The LVM a table's runs of the tool meet: the stand-in (support/fake-lvm,
// KESTRO_FAKE_LVM_TOOL), which needs nothing, or the real one in a sandbox.
enum class Lvm { Fake, Real };

class LvmSandbox {
public:
    // Where LVM keeps its lock files: in the sandbox, or where the host's LVM
    // keeps them (/run/lock/lvm), for a test that holds a lock as LVM would.
    enum class Locks { Private, Host };

    explicit LvmSandbox(Locks locks = Locks::Private);
    ~LvmSandbox();
    LvmSandbox(const LvmSandbox &) = delete;
    LvmSandbox &operator=(const LvmSandbox &) = delete;

    // Why this machine cannot host a sandbox (not root, no loop devices), or "".
    static std::string unavailable_reason();
    // Whether a test that needs a sandbox must fail rather than skip without
    // one: where CI=true, unless a package build skips such tests.
    static bool required();

    // A new loop device on a sparse backing file; lvm.conf accepts it at once.
    std::string add_device(const std::string &size = "64M");

    // A volume-group name no other test uses.
    std::string unique_vg_name(const std::string &base);

    // Loads tests/scenarios/NAME.vg as group `vg` on `devices` (one for each
    // PV of the template, in order), with support/lvm-load-metadata.
    void load_scenario(const std::string &name, const std::string &vg,
                       const std::vector<std::string> &devices);

    // Erases a PV's label and metadata, so that its group finds it missing.
    void wipe_device(const std::string &device);

    // Damages a PV's metadata as support/lvm-damage-metadata does:
    // how = {"text"}, {"header"} or {"flag", NAME}.
    void damage_metadata(const std::string &device, const std::vector<std::string> &how);

    // LVM names a device by its path that matches `regex` where it has
    // several (devices/preferred_names).
    void prefer_names(const std::string &regex);

    // LVM sees `path` too (another name of one of its devices, say).
    void use_device(const std::string &path);

    // Detaches one of the sandbox's loop devices, as a disk that is pulled;
    // the sandbox forgets it, so that its end never detaches the number
    // another test has got meanwhile.
    void detach_device(const std::string &device);

    // Lets every user read the sandbox's lvm.conf (its devices and lock files
    // stay root's), for a test that runs LVM as a user other than root.
    void let_other_users_read_config();

    // Runs an LVM command in the sandbox; it must succeed.
    void lvm(const std::vector<std::string> &args);
    ProgramRun try_lvm(const std::vector<std::string> &args);

    // LVM's own unsorted order of the groups (`vgs -O ""`) around `runs`,
    // which run the tool: the order that its answers must hold.  LVM 2.03.31
    // takes that order from a device cache shaped by every block device on
    // the machine, so it can change between two runs on the same devices
    // when another test makes a loop device; `runs` is repeated until the
    // order before and after is the same (a test failure if it never is).
    std::vector<std::string> lvms_order_around(const std::function<void()> &runs);

    // What a tool run needs to see this sandbox and nothing else.
    RunOptions tool_options() const;

    // The directory that support/lvm-sandbox keeps the sandbox in.
    const std::string &dir() const { return dir_; }
    const std::string &system_dir() const { return system_dir_; }
    // Where LVM keeps its lock files for this sandbox.
    const std::string &locking_dir() const { return locking_dir_; }
    const std::vector<std::string> &devices() const { return devices_; }

private:
    TempDir root_;  // removed after the devices are detached
    std::string dir_;
    EnvChanges environment_;  // what `lvm-sandbox make` printed
    std::string system_dir_;
    std::string locking_dir_;
    std::vector<std::string> devices_;
};

// A group's lock held as another LVM command holds it (`lvm-sandbox
// hold-lock`: an flock in the sandbox's locking directory), in a process of
// its own, until release() or the end.  A test tells a run that waits on it
// by the kernel's list of blocked requests, not by time.
class GroupLockHolder {
public:
    GroupLockHolder(const LvmSandbox &sandbox, const std::string &vg);
    ~GroupLockHolder();
    GroupLockHolder(const GroupLockHolder &) = delete;
    GroupLockHolder &operator=(const GroupLockHolder &) = delete;

    // The processes blocked in flock on the lock (from /proc/locks).
    std::vector<pid_t> waiters() const;
    // Lets it go, as LVM does (the file removed), so that whoever waits on
    // it goes on; the end does it where the test did not.
    void release();

private:
    std::string path_;  // the lock's file, as hold-lock names it
    pid_t flock_pid_ = 0;
};

// The first child of a process (from /proc), or 0.
pid_t child_of(pid_t parent);

// In a test's SetUp: skips the test where the machine cannot host a
// sandbox, or fails it where one is required.
#define KESTRO_NEED_LVM_SANDBOX()                                                  \
    do {                                                                           \
        const std::string why_no_sandbox = ::test_support::LvmSandbox::unavailable_reason(); \
        if (!why_no_sandbox.empty()) {                                             \
            if (::test_support::LvmSandbox::required())                            \
                FAIL() << why_no_sandbox << " (required when CI=true)";            \
            GTEST_SKIP() << why_no_sandbox;                                        \
        }                                                                          \
    } while (false)

// Base for tests that need real LVM: skips where the machine cannot host a
// sandbox, and fails instead when CI=true says it must.
class LvmTest : public ::testing::Test {
protected:
    void SetUp() override;

    LvmSandbox::Locks locks = LvmSandbox::Locks::Private;
    std::unique_ptr<LvmSandbox> sandbox;
};

}  // namespace test_support
