// SPDX-License-Identifier: GPL-2.0-or-later
// Callers whose limits or signal settings get in the way of running LVM, one
// row each: each run ends with its status and, where the failure is the
// tool's own, the tool's one line on standard error; a failure is never an
// answer.  The stand-in tier holds the rows that only the stand-in LVM
// meets (tests/stand-in/lifecycle_test.cpp), the root tier those that need
// real LVM (tests/root/lifecycle_test.cpp); both run them with this fixture.
#pragma once

#include "callers.h"
#include "lvm_sandbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Limit {
    const char *what;
    std::vector<std::string> args;  // "@VG@": the sandbox's group
    Caller caller;
    bool breaks_lvm_conf = false;  // the sandbox's lvm.conf gets a syntax error
    int status;
    // Expected standard output: the plain run's, when true; else nothing.
    bool answers;
    // The tool's own lines on standard error: this one; "" for none, where
    // LVM's words (which must then say something) are all; nullopt where it
    // is not checked.
    std::optional<std::string> err = std::nullopt;
};

// The stand-in's answer to `list`.
inline const std::string TWO_GROUPS = R"({"report":[{"vg":[{"vg_name":"zeta"},{"vg_name":"alpha"}]}]})";

// A tier's table: `class CallerLimits : public CallerLimitTable` with a
// constructor that names its LVM, and
// `TEST_P(CallerLimits, FailureIsNeverAnAnswer) { failure_is_never_an_answer(); }`.
class CallerLimitTable : public ::testing::TestWithParam<Limit> {
protected:
    explicit CallerLimitTable(Lvm lvm) : lvm_(lvm) {}
    void SetUp() override;
    // Runs the row's command plainly and as its caller, and checks the second.
    void failure_is_never_an_answer();

private:
    ProgramRun run(Caller caller);
    // show-vg0.json with a PV whose path is 64 MiB long.
    std::string huge_device_path_report();

    Lvm lvm_;
    TempDir dir_;
    std::unique_ptr<LvmSandbox> sandbox_;
    std::string vg_;
};

}  // namespace test_support
