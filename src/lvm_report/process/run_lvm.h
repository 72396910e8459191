// SPDX-License-Identifier: GPL-2.0-or-later
// The one place that starts the LVM program.
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvm_report {

struct GStrvDeleter {
    void operator()(gchar **p) const { g_strfreev(p); }
};

struct LvmRun {
    std::vector<char> output;  // its answer, whole: the report, or its standard output
    std::string messages;      // what it wrote to standard output and error
    int exit_status;           // it exited; it was not killed
};

// What run_lvm does with LVM's messages: passes them on to the tool's
// standard error as they come, or only keeps them, for the caller to pass
// on or drop (pass_on_messages).
enum class Messages { PassOn, Keep };
// Where LVM's answer is: its report, or, for a command that prints no
// report, its standard output.
enum class Answer { Report, StandardOutput };

// Runs the LVM program, fixed at build time, with these arguments after its
// name, and waits for it.  Standard input is /dev/null; the report goes to a
// descriptor of its own (LVM_REPORT_FD), kept whole in memory; what LVM
// writes to its standard output and error, its messages, is kept and passed
// on to the tool's standard error as it comes.  system_dir, when set,
// becomes the child's LVM_SYSTEM_DIR unless the caller's environment already
// names one (an empty one counts as none).  The child is tied to the tool's
// life: it is stopped when the tool ends, however the tool ends.  Nothing
// when the program could not be started, was killed by a signal or its
// report could not be kept; then one line on standard error says why.
std::optional<LvmRun> run_lvm(const std::vector<std::string> &args,
                              const std::optional<std::string> &system_dir, Messages messages = Messages::PassOn,
                              Answer answer = Answer::Report);

// Writes LVM's messages to the tool's standard error, as run_lvm does.
void pass_on_messages(std::string_view messages);

// The caller's own LVM_SYSTEM_DIR, which wins over the tool's.  An empty
// one counts as none: LVM would look for "/lvm.conf" and, finding none, run
// on its built-in defaults.
std::optional<std::string> callers_system_dir();

// The environment run_lvm gives the child: the caller's, less what would
// change LVM's output, plus LC_ALL=C, the report's descriptor and
// system_dir's LVM_SYSTEM_DIR.
std::unique_ptr<gchar *, GStrvDeleter> lvm_environment(const std::optional<std::string> &system_dir,
                                                       Answer answer = Answer::Report);

// The absolute path of the LVM program this build runs.
const char *lvm_program_path();

// Called in the child first, before it is tied to the tool's life.  Does
// nothing in the tool as installed; a test build stops the child here, so
// that a test can end the tool before the tie is made.
void before_tie_to_tool_hook();

}  // namespace lvm_report
