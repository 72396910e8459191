// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a program the way the tests need: chosen environment, captured output.
#pragma once

#include "files.h"

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

// Whether this build runs under AddressSanitizer, which makes every program
// slower and reserves terabytes of address space for itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
constexpr bool SANITIZED_BUILD = __has_feature(address_sanitizer);
#else
constexpr bool SANITIZED_BUILD = false;
#endif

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
    NonBlockingLate,  // the tool's end of the pipe is non-blocking (as a
                      // Node.js parent leaves it), and reading starts once
                      // the writer has filled it and must wait
    None,            // nothing: the caller only waits for the program to end
};

struct RunOptions {
    EnvChanges env;
    std::optional<std::string> stdout_path;  // write standard output to this file
    std::vector<int> closed;                 // standard descriptors to start with closed
    bool inherit_fd7 = false;                // start with /dev/null open as descriptor 7
    Reader reader = Reader::Whole;
    std::size_t taken = 4096;                // what Reader::LeavesEarly takes
    bool sigpipe_ignored = false;  // start with SIGPIPE ignored, as a caller that
                                   // ignores it passes on to its children
    // Run in the child last, before exec: what a caller may have done to the
    // process the program starts in (its limits, its signals).
    std::function<void()> caller_setup;
};

inline RunOptions with_env(EnvChanges env)
{
    RunOptions options;
    options.env = std::move(env);
    return options;
}

// A program started as the options say, for a test that acts on it while it
// runs; finish() reads its output as the options say and waits for it.
class StartedProgram {
public:
    StartedProgram(const std::vector<std::string> &argv, const RunOptions &options = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    // 0 when it ended before it could be told.
    pid_t pid() const { return pid_; }
    // Whether it has ended and been waited for.
    bool ended() const;
    ProgramRun finish();

private:
    RunOptions options_;
    std::optional<TempDir> err_dir_;  // standard error, where it is not read from a pipe
    GSubprocess *process_ = nullptr;
    pid_t pid_ = 0;
};

ProgramRun run_program(const std::vector<std::string> &argv, const RunOptions &options = {});

// A process's state letter, as /proc tells it ('T' when stopped, 'Z' a
// zombie), or '?' once it is gone.
char process_state(pid_t pid);
// Whether a process has ended, as /proc tells: gone, or a zombie.
bool process_ended(pid_t pid);

// The command that runs a build of the tool with these arguments: after the
// words of KESTRO_TOOL_WRAPPER when that is set, so that every run of the
// tool in a test can happen under valgrind.  Every test runs the tool
// through it; a case that valgrind cannot run is labelled no-valgrind in
// tests/CMakeLists.txt, beside its reason, rather than going around it.
std::vector<std::string> tool_command(const std::string &tool, const std::vector<std::string> &args);

// The tool's arguments for a command in a form: the form's switches (none,
// -b, -f), then the command's words.
std::vector<std::string> in_form(std::vector<std::string> form, std::initializer_list<std::string> words);

// A run of the tool built for the tests' stand-in LVM program, or of the real one.
ProgramRun run_tool(const std::vector<std::string> &args, const RunOptions &options = {});
ProgramRun run_fake_tool(const std::vector<std::string> &args, const RunOptions &options = {});

// The lines of a run's standard error that are the tool's own ("kestro-lvm: ...").
std::string tool_lines(const std::string &err);

// A table row prints as its `what`, in test names and failure messages.  A
// test file brings it in with `using test_support::PrintTo;` beside its rows.
template <typename Row>
    requires requires(const Row &row) { row.what; }
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.what;
}

}  // namespace test_support
