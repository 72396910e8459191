// SPDX-License-Identifier: GPL-2.0-or-later
#include "lifecycle_table.h"

#include <fstream>

namespace test_support {

void CallerLimitTable::SetUp()
{
    KESTRO_NEED_CALLER(GetParam().caller);
    if (lvm_ == Lvm::Real) {
        KESTRO_NEED_LVM_SANDBOX();
        sandbox_ = std::make_unique<LvmSandbox>();
        vg_ = sandbox_->unique_vg_name("limits");
        sandbox_->lvm({"vgcreate", vg_, sandbox_->add_device()});
        sandbox_->lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lv0", vg_});
    }
}

ProgramRun CallerLimitTable::run(Caller caller)
{
    std::vector<std::string> args;
    for (const std::string &arg : GetParam().args)
        args.push_back(arg == "@VG@" ? vg_ : arg);
    if (sandbox_)
        return run_program(tool_command(KESTRO_TOOL, args), as_caller(sandbox_->tool_options().env, caller));
    // The choice looks at the row's caller, not at the `caller` of this run: the plain run of a
    // heap-starving row then reads the same huge report, and its output can be compared. A `list`
    // row gets the two groups whatever its caller.
    const std::string report = args[0] == "list" ? dir_.write("vgs.json", TWO_GROUPS)
                               : starves_the_heap(GetParam().caller)
                                   ? huge_device_path_report()
                                   : source_path("captures/show-vg0.json");
    return run_program(tool_command(KESTRO_FAKE_LVM_TOOL, args), as_caller({{"FAKE_LVM_OUTPUT", report}}, caller));
}

std::string CallerLimitTable::huge_device_path_report()
{
    std::string report = read_file(source_path("captures/show-vg0.json"));
    const std::string path = "\"/dev/sdb\"";
    // 64 << 20 is 67,108,864 bytes of "x". The capture must contain "/dev/sdb" in quotes:
    // otherwise find() gives npos and replace() throws std::out_of_range.
    report.replace(report.find(path), path.size(), "\"/dev/" + std::string(64 << 20, 'x') + "\"");
    return dir_.write("huge.json", report);
}

void CallerLimitTable::failure_is_never_an_answer()
{
    const Limit &row = GetParam();
    // Run before lvm.conf is broken: it shows that the command works here and gives the answer to
    // compare with. An empty answer could not be told from a failure, so it ends the test.
    ProgramRun plain = run(Caller::Plain);
    ASSERT_TRUE(plain.exited(0)) << plain.err;
    ASSERT_FALSE(plain.out.empty());
    // The brace is never closed. The temporary stream is closed at the end of this statement, so
    // the text is in the file before the next run.
    if (row.breaks_lvm_conf)
        std::ofstream(sandbox_->system_dir() + "/lvm.conf", std::ios::app) << "global {\n";

    ProgramRun result = run(row.caller);
    EXPECT_TRUE(result.exited(row.status)) << result.exit_status << " " << result.signal << ": " << result.err;
    EXPECT_EQ(result.out, row.answers ? plain.out : "");
    if (!row.err)
        return;
    EXPECT_EQ(tool_lines(result.err), *row.err) << result.err;
    if (row.status != 0) {
        EXPECT_NE(result.err, "") << "nothing says why";
    }
}

}  // namespace test_support
