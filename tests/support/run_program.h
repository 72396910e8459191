// Runs a program the way the tests need: chosen environment, captured output.
#pragma once

#include "files.h"

#include <cstddef>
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

// How standard output is read, when it is a pipe.
enum class Reader {
    Whole,           // as fast as it comes
    Slow,            // 7 bytes to each read, pausing now and then: the writer
                     // finds the pipe full and waits, again and again
    OneByteAtATime,  // 1 byte to each read
    LeavesEarly,     // RunOptions::taken bytes, then the reader closes its end
                     // and reads no more
};

struct RunOptions {
    EnvChanges env;
    std::optional<std::string> stdout_path;  // write standard output to this file
    bool stdout_closed = false;              // start with descriptor 1 closed
    bool inherit_fd7 = false;                // start with /dev/null open as descriptor 7
    Reader reader = Reader::Whole;
    std::size_t taken = 4096;                // what Reader::LeavesEarly takes
    bool sigpipe_ignored = false;  // start with SIGPIPE ignored, as a caller that
                                   // ignores it passes on to its children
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

// A table row prints as its `what`, in test names and failure messages.  A
// test file brings it in with `using test_support::PrintTo;` beside its rows.
template <typename Row>
    requires requires(const Row &row) { row.what; }
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.what;
}

}  // namespace test_support
