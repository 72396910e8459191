// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the tool built for the stand-in LVM program (fake-lvm): each gets
// a private directory for the stand-in's answer and its record of the run.
#pragma once

#include "run_program.h"
#include "values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The LVM arguments that the tool run with `tool_args` ("show vg0") must
// pass, from the golden file expected/lvm-commands.txt.
std::vector<std::string> expected_lvm_args(const std::string &tool_args);

// A report (JSON of objects, arrays and strings) as LVM writes it: a quote
// in a string as \" and every other byte as it is.
std::string as_lvm_prints(const nlohmann::json &report);

class FakeLvmTest : public ::testing::Test {
protected:
    // Runs the tool, with descriptor 7 open; the stand-in answers the
    // contents of `answer_file` and does what `env` tells it.
    ProgramRun run_with_answer_file(const std::vector<std::string> &args,
                                    const std::string &answer_file, EnvChanges env = {});
    ProgramRun run_with_answer(const std::vector<std::string> &args, const std::string &answer,
                               EnvChanges env = {});

    // Runs the tool where the stand-in answers each run as the N-numbered
    // variables in `env` say (FAKE_LVM_OUTPUT_2, FAKE_LVM_STDERR_1, ...,
    // see fake-lvm); runs() then tells how many LVM runs there were.
    ProgramRun run_with_runs(const std::vector<std::string> &args, EnvChanges env);
    int runs() const;

    bool lvm_ran() const;
    // The stand-in's record of its last run (of run N, where given): "arg",
    // "env", "stdin" or "fd7".
    std::vector<std::string> logged(const std::string &kind, int run = 0) const;
    std::optional<std::string> logged_env(const std::string &name, int run = 0) const;

    TempDir dir;
};

}  // namespace test_support
