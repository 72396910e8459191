// Runs a program the way the tests need: chosen environment, captured output.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

struct ProgramRun {
    std::string out;
    std::string err;
    int exit_status = -1;  // -1 when it was killed
    int signal = 0;        // the signal that killed it, or 0

    bool exited(int status) const { return exit_status == status; }
};

// Changes to the test's own environment: a value sets, nullopt unsets.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RunOptions {
    EnvChanges env;
    std::optional<std::string> stdout_path;  // write standard output to this file
    bool stdout_closed = false;              // start with descriptor 1 closed
    bool inherit_fd7 = false;                // start with /dev/null open as descriptor 7
};

inline RunOptions with_env(EnvChanges env)
{
    RunOptions options;
    options.env = std::move(env);
    return options;
}

ProgramRun run_program(const std::vector<std::string> &argv, const RunOptions &options = {});

// The command that runs a build of the tool with these arguments: after the
// words of KESTRO_TOOL_WRAPPER when that is set, so that every run of the
// tool in a test can happen under valgrind.
std::vector<std::string> tool_command(const std::string &tool, const std::vector<std::string> &args);

// A run of the tool built for the tests' stand-in LVM program, or of the real one.
ProgramRun run_tool(const std::vector<std::string> &args, const RunOptions &options = {});
ProgramRun run_fake_tool(const std::vector<std::string> &args, const RunOptions &options = {});

// The path of a file under the tests' source directory.
std::string source_path(const std::string &relative);

// A table row prints as its `what`, in test names and failure messages.  A
// test file brings it in with `using test_support::PrintTo;` beside its rows.
template <typename Row>
    requires requires(const Row &row) { row.what; }
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.what;
}

}  // namespace test_support
