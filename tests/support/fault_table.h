// SPDX-License-Identifier: GPL-2.0-or-later
// Faults and bad input, one row each: what is done, the status the tool must
// end with and what must reach standard output.  The stand-in tier holds the
// rows that only the stand-in LVM meets (tests/stand-in/fault_test.cpp), the
// root tier those that need real LVM (tests/root/fault_test.cpp); both run
// them with this fixture.  Rows already made elsewhere are not repeated:
// LVM missing, killed, printing nothing or a truncated or non-JSON report
// (stand-in/lvm_process_test.cpp), a closed standard output and /dev/full
// (stand-in/output_test.cpp), refused group names
// (stand-in/show_process_test.cpp), foreign and exported groups
// (root/show_test.cpp) and the caller's limits and signals (the lifecycle
// tables, lifecycle_table.h).
#pragma once

#include "callers.h"
#include "lvm_sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Status {
    int exit_status;  // -1: killed
    int signal;
};

inline Status exits(int status)
{
    return {status, 0};
}

inline Status killed_by(int signal)
{
    return {-1, signal};
}

// What a row's expected output can be made from: a run of the tool with the
// sandbox's environment and nothing else.
struct FaultContext {
    std::function<std::string(const std::vector<std::string> &args)> plain_run;
};

struct Fault {
    const char *what;
    std::vector<std::string> args;  // "@VG@" is the sandbox's group
    std::function<std::string()> lvm_prints = {};  // the stand-in's report; empty: nothing
    EnvChanges env = {};
    Reader reader = Reader::Whole;
    bool sigpipe_ignored = false;  // as a caller that ignores it passes on to its children
    Status status;
    std::function<std::string(FaultContext &)> out;
    std::optional<std::string> err = std::nullopt;  // standard error, where it is certain
    // The tool's own lines on standard error ("" for none: LVM has said why),
    // where LVM's lines around them are not certain.
    std::optional<std::string> tool_err = std::nullopt;
    Caller caller = Caller::Plain;
};

std::function<std::string(FaultContext &)> literally(std::string text);

// The output of the same command run without the row's changes.
std::function<std::string(FaultContext &)> as_plain_run(std::vector<std::string> args);

// A tier's table: `class Faults : public FaultTable` with a constructor that
// names its LVM, and `TEST_P(Faults, EndAsTheyMust) { end_as_they_must(); }`.
class FaultTable : public ::testing::TestWithParam<Fault> {
protected:
    explicit FaultTable(Lvm lvm) : lvm_(lvm) {}
    void SetUp() override;
    // Runs the row and checks how the run ended.
    void end_as_they_must();

private:
    std::string tool() const;
    // A run of the row's tool: "@VG@" in `args` is the sandbox's group, and
    // `changes` apply to the sandbox's environment.
    ProgramRun run(const std::vector<std::string> &args, const EnvChanges &changes, Reader reader,
                   bool sigpipe_ignored, Caller caller);

    Lvm lvm_;
    TempDir dir_;
    std::unique_ptr<LvmSandbox> sandbox_;
    std::string vg_;
    std::string tool_copy_;  // the tool, where a user other than the tests' own runs it
};

}  // namespace test_support
