// SPDX-License-Identifier: GPL-2.0-or-later
// -f against real LVM: while another process holds a group's lock, a plain
// run waits for it and a -f run answers before it is let go, with the same
// report.
#include "lvm_sandbox.h"

#include "lvm_query/lvm_query.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Not a time bound: how long a run that waits for the lock after all (a
// broken -f) is given before the lock is let go, so that it fails the test
// instead of hanging it.  A run that takes no lock ends long before.
const auto HANG_GUARD = 120s;

// The tree's configuration in NOLOCKING_CONFIG_DIR for the test's length: an
// installed one is used as it is, if it is the same; what the test put there
// is removed afterwards.
class InstalledConfig {
public:
    InstalledConfig()
    {
        // Another build's tests may be installing into the same place.
        if (lock_ < 0 || flock(lock_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " KESTRO_HOST_PATHS_LOCK);
        std::string tree = read_file(source_path("../data/lvm-nolocking/lvm.conf"));
        if (tree.empty())
            throw std::runtime_error("no data/lvm-nolocking/lvm.conf in the source tree");
        if (access(file_.c_str(), F_OK) == 0) {
            if (read_file(file_) != tree)
                throw std::runtime_error(file_ + " differs from the source tree's");
            return;
        }
        // Each missing directory, outermost first, so they are removed in reverse.
        for (std::string dir = NOLOCKING_CONFIG_DIR; access(dir.c_str(), F_OK) != 0;
             dir = dir.substr(0, dir.rfind('/')))
            made_dirs_.insert(made_dirs_.begin(), dir);
        for (const std::string &dir : made_dirs_)
            mkdir(dir.c_str(), 0755);
        std::ofstream(file_) << tree;
        installed_ = true;
    }
    ~InstalledConfig()
    {
        if (installed_)
            unlink(file_.c_str());
        for (auto dir = made_dirs_.rbegin(); dir != made_dirs_.rend(); ++dir)
            rmdir(dir->c_str());
        if (lock_ >= 0)
            close(lock_);
    }
    InstalledConfig(const InstalledConfig &) = delete;
    InstalledConfig &operator=(const InstalledConfig &) = delete;

private:
    const int lock_ = open(KESTRO_HOST_PATHS_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const std::string file_ = std::string(NOLOCKING_CONFIG_DIR) + "/lvm.conf";
    std::vector<std::string> made_dirs_;
    bool installed_ = false;
};

// The group's lock, taken as LVM takes it: flock on V_<group> in the locking
// directory.  The file is left as it was found.
class HeldLock {
public:
    HeldLock(const std::string &locking_dir, const std::string &vg) : path_(locking_dir + "/V_" + vg)
    {
        g_mkdir_with_parents(locking_dir.c_str(), 0700);
        existed_ = access(path_.c_str(), F_OK) == 0;
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path_);
    }
    // How many processes wait for the lock: blocked requests on the file in
    // /proc/locks ("N: -> FLOCK ... MAJ:MIN:INODE ...").
    int waiters() const
    {
        struct stat st {};
        if (fstat(fd_, &st) != 0)
            return 0;
        char id[64];
        snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                 static_cast<unsigned long>(st.st_ino));
        std::istringstream locks(read_file("/proc/locks"));
        int count = 0;
        for (std::string line; std::getline(locks, line);)
            if (line.find(" -> FLOCK ") != std::string::npos && line.find(id) != std::string::npos)
                ++count;
        return count;
    }
    void release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    ~HeldLock()
    {
        release();
        if (!existed_)
            unlink(path_.c_str());
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

private:
    std::string path_;
    bool existed_ = false;
    int fd_ = -1;
};

struct LockedRuns {
    ProgramRun plain;
    bool plain_waited = false;  // was waiting for the lock, and had not ended, while it was held
    ProgramRun forced;
    bool forced_ended_while_locked = false;
};

class NoLocking : public LvmTest {
protected:
    NoLocking() { locks = LvmSandbox::Locks::Host; }

    void SetUp() override
    {
        LvmTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        config = std::make_unique<InstalledConfig>();
        // No LVs: their kernel status depends on activation, which the
        // sandbox turns off and the installed configuration does not.
        vg = sandbox->unique_vg_name("locked");
        sandbox->lvm({"vgcreate", vg, sandbox->add_device(), sandbox->add_device()});
    }

    // The plain run sees the sandbox only; the -f run must not be given an
    // LVM_SYSTEM_DIR (it would win over -f), so it scans the whole machine.
    LockedRuns run_while_locked(const std::vector<std::string> &args)
    {
        std::vector<std::string> forced_args{"-f"};
        forced_args.insert(forced_args.end(), args.begin(), args.end());
        RunOptions forced_options = sandbox->tool_options();
        forced_options.env["LVM_SYSTEM_DIR"] = std::nullopt;

        LockedRuns runs;
        HeldLock lock(sandbox->locking_dir(), vg);
        auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
        auto plain = std::async(std::launch::async,
                                [&] { return run_tool(args, sandbox->tool_options()); });
        auto forced = std::async(std::launch::async,
                                 [&] { return run_tool(forced_args, forced_options); });
        // The -f run must end while the lock is held; it has failed once
        // both runs wait for the lock.
        while (!(runs.forced_ended_while_locked = forced.wait_for(10ms) == std::future_status::ready) &&
               lock.waiters() < 2 && std::chrono::steady_clock::now() < guard) {
        }
        // The plain run must be seen waiting for it, not ended.
        bool waiting = lock.waiters() > 0;
        while (!waiting && std::chrono::steady_clock::now() < guard &&
               plain.wait_for(10ms) == std::future_status::timeout)
            waiting = lock.waiters() > 0;
        runs.plain_waited = waiting && plain.wait_for(0s) == std::future_status::timeout;
        lock.release();
        runs.plain = plain.get();
        runs.forced = forced.get();
        return runs;
    }

    std::unique_ptr<InstalledConfig> config;
    std::string vg;
};

// list takes no group's lock with or without -f.
TEST_F(NoLocking, ListAnswersWhileAGroupIsLocked)
{
    LockedRuns runs = run_while_locked({"list"});
    EXPECT_FALSE(runs.plain_waited);
    ASSERT_TRUE(runs.plain.exited(0)) << runs.plain.err;
    EXPECT_EQ(runs.plain.out, "['" + vg + "']\n");

    ASSERT_TRUE(runs.forced.exited(0)) << runs.forced.err;
    EXPECT_TRUE(runs.forced_ended_while_locked);
    // The whole machine's groups; other tests' come and go meanwhile.
    GVariant *names = g_variant_parse(G_VARIANT_TYPE("as"), runs.forced.out.c_str(), nullptr,
                                      nullptr, nullptr);
    ASSERT_TRUE(names) << runs.forced.out;
    const gchar **list = g_variant_get_strv(names, nullptr);
    EXPECT_TRUE(g_strv_contains(list, vg.c_str())) << runs.forced.out;
    g_free(list);
    g_variant_unref(names);
}

TEST_F(NoLocking, ShowAnswersWhileTheGroupIsLocked)
{
    LockedRuns runs = run_while_locked({"show", vg});
    EXPECT_TRUE(runs.plain_waited);
    ASSERT_TRUE(runs.plain.exited(0)) << runs.plain.err;
    EXPECT_NE(runs.plain.out.find("'name': <'" + vg + "'>"), std::string::npos) << runs.plain.out;

    EXPECT_TRUE(runs.forced_ended_while_locked);
    ASSERT_TRUE(runs.forced.exited(0)) << runs.forced.err;
    EXPECT_EQ(runs.forced.out, runs.plain.out);
}

}  // namespace
