// SPDX-License-Identifier: GPL-2.0-or-later
// On real device-mapper: with standard output closed by the caller, the
// answer's write fails as it should, even where the device-mapper read of
// an active snapshot opens a descriptor of its own (/dev/mapper/control), and
// whichever other standard descriptor is closed too.
#include "files.h"
#include "run_program.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

constexpr int UNAVAILABLE = 77;

TEST(ClosedOutputVm, ActiveSnapshotShowFailsToWriteItsAnswer)
{
    ProgramRun run = run_program({source_path("vm/run-in-vm"), "--disk", "64M", "--timeout", "300",
                                  source_path("vm/closed-output-scenario"), KESTRO_TOOL});
    if (run.exited(UNAVAILABLE))
        GTEST_SKIP() << run.err;
    ASSERT_TRUE(run.exited(0)) << run.err << run.out;
    const std::string expected = "=== output\nstatus=1\nWrite error: Bad file descriptor\n"
                                 "=== input_and_output\nstatus=1\nWrite error: Bad file descriptor\n";
    const std::size_t answers = run.out.find("=== ");
    ASSERT_NE(answers, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(answers), expected) << run.out;
}

}  // namespace
