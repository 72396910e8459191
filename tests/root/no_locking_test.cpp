// SPDX-License-Identifier: GPL-2.0-or-later
// -f against real LVM: while another process holds a group's lock, a plain
// run waits for it and a -f run answers before it is let go, with the same
// report.
#include "lvm_sandbox.h"
#include "wait.h"

#include "lvm_query/lvm_query.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <tuple>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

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
        GroupLockHolder lock(*sandbox, vg);
        auto plain = std::async(std::launch::async,
                                [&] { return run_tool(args, sandbox->tool_options()); });
        auto forced = std::async(std::launch::async,
                                 [&] { return run_tool(forced_args, forced_options); });
        auto ended = [](auto &run) { return run.wait_for(0s) == std::future_status::ready; };
        // The -f run must end while the lock is held; it has failed once
        // both runs wait for the lock.
        EXPECT_TRUE(wait_until([&] { return ended(forced) || lock.waiters().size() >= 2; },
                               "the -f run ending or waiting on the lock"));
        runs.forced_ended_while_locked = ended(forced);
        // The plain run must be seen waiting for it, not ended.
        bool waiting = false;
        EXPECT_TRUE(wait_until([&] { return (waiting = !lock.waiters().empty()) || ended(plain); },
                               "the plain run waiting on the lock or ending"));
        runs.plain_waited = waiting && !ended(plain);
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

// -f's configuration replaces the host's, which the host's system ID and
// command profiles come from: they stand all the same.  The host's
// configuration is here a private one (the sandbox's, with a system ID and
// a profile), bound over /etc/lvm in a mount namespace of the tool's own.
TEST_F(NoLocking, HostsSystemIdAndProfilesStand)
{
    auto host_config = [&](const TempDir &dir, const std::string &system_id) {
        dir.write("lvm.conf", read_file(sandbox->system_dir() + "/lvm.conf") + "global {\n    system_id_source = \"lvmlocal\"\n}\n");
        dir.write("lvmlocal.conf", "local {\n    system_id = \"" + system_id + "\"\n}\n");
        mkdir(dir.path("profile").c_str(), 0755);
        dir.write("profile/kestro-test.profile", "report {\n    compact_output = 1\n}\n");
    };
    const std::string owned = sandbox->unique_vg_name("owned"), foreign = sandbox->unique_vg_name("foreign");
    const std::string owned_pv = sandbox->add_device(), foreign_pv = sandbox->add_device();
    TempDir host, elsewhere;
    host_config(host, "kestrohost");
    host_config(elsewhere, "elsewhere");
    for (const auto &[dir, vg, pv] : {std::tuple{&host, owned, owned_pv}, {&elsewhere, foreign, foreign_pv}}) {
        const std::vector<std::string> create{KESTRO_LVM_PROGRAM, "vgcreate", vg, pv};
        ProgramRun made = run_program(create, with_env({{"LVM_SYSTEM_DIR", dir->path("")}, {"LVM_SUPPRESS_FD_WARNINGS", "1"}}));
        ASSERT_TRUE(made.exited(0)) << made.err;
    }
    const ProgramRun plain = run_tool({"show", owned}, with_env({{"LVM_SYSTEM_DIR", host.path("")}}));
    ASSERT_TRUE(plain.exited(0)) << plain.err;

    auto forced = [&](const std::string &vg, EnvChanges env) {
        env["LVM_SYSTEM_DIR"] = std::nullopt;
        env["LVM_SUPPRESS_FD_WARNINGS"] = "1";
        std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                      "mount --bind \"$0\" /etc/lvm && exec \"$@\"", host.path("")};
        const std::vector<std::string> tool = tool_command(KESTRO_TOOL, {"-f", "show", vg});
        argv.insert(argv.end(), tool.begin(), tool.end());
        return run_program(argv, with_env(env));
    };
    ProgramRun owned_run = forced(owned, {});
    EXPECT_TRUE(owned_run.exited(0)) << owned_run.err;
    EXPECT_EQ(owned_run.out, plain.out);
    EXPECT_EQ(owned_run.err.find("unknown local system ID"), std::string::npos) << owned_run.err;

    ProgramRun profiled = forced(owned, {{"LVM_COMMAND_PROFILE", "kestro-test"}});
    EXPECT_TRUE(profiled.exited(0)) << profiled.err;
    EXPECT_EQ(profiled.out, plain.out);

    ProgramRun foreign_run = forced(foreign, {});
    EXPECT_TRUE(foreign_run.exited(2)) << foreign_run.out;
    EXPECT_EQ(foreign_run.out, "");
    EXPECT_NE(foreign_run.err.find("Cannot access VG " + foreign + " with system ID elsewhere"), std::string::npos)
        << foreign_run.err;
}

}  // namespace
