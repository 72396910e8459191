// SPDX-License-Identifier: GPL-2.0-or-later
#include "fake_lvm.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

std::vector<std::string> expected_lvm_args(const std::string &tool_args)
{
    const std::string golden = source_path("expected/lvm-commands.txt");
    std::ifstream in(golden);
    std::vector<std::string> args;
    bool in_command = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$ ", 0) == 0) {
            if (in_command)
                break;
            // For "show vg0" the line "$ show vg0" turns collecting on, and the next line starting
            // with "$ " ends it.
            in_command = line.substr(2) == tool_args;
        } else if (in_command) {
            args.push_back(line);
        }
    }
    // The flag, not an empty list, tells that the command is absent: one listed without arguments
    // is valid.
    if (!in_command)
        throw std::runtime_error("no \"$ " + tool_args + "\" in " + golden);
    return args;
}

namespace {

void write_as_lvm(const nlohmann::json &value, std::string &out)
{
    auto write_string = [&out](const std::string &text) {
        out += '"';
        for (const char c : text) {
            // Only the quote is escaped; backslashes, control bytes and invalid UTF-8 pass
            // unchanged, which the library's own dump would escape or reject.
            if (c == '"')
                out += '\\';
            out += c;
        }
        out += '"';
    };
    if (value.is_object()) {
        out += '{';
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (member != value.begin())
                out += ',';
            write_string(member.key());
            out += ':';
            write_as_lvm(member.value(), out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i)
                out += ',';
            write_as_lvm(value[i], out);
        }
        out += ']';
    } else {
        // Every leaf must be a string: get throws on a number, a boolean or null.
        write_string(value.get<std::string>());
    }
}

}  // namespace

std::string as_lvm_prints(const nlohmann::json &report)
{
    std::string out;
    write_as_lvm(report, out);
    return out;
}

ProgramRun FakeLvmTest::run_with_answer_file(const std::vector<std::string> &args,
                                             const std::string &answer_file, EnvChanges env)
{
    unlink(dir.path("log").c_str());
    env["FAKE_LVM_LOG"] = dir.path("log");
    env["FAKE_LVM_OUTPUT"] = answer_file;
    RunOptions options = with_env(env);
    options.inherit_fd7 = true;
    return run_fake_tool(args, options);
}

ProgramRun FakeLvmTest::run_with_answer(const std::vector<std::string> &args,
                                        const std::string &answer, EnvChanges env)
{
    return run_with_answer_file(args, dir.write("answer", answer), std::move(env));
}

ProgramRun FakeLvmTest::run_with_runs(const std::vector<std::string> &args, EnvChanges env)
{
    unlink(dir.path("log").c_str());
    // runs() counts every line of this file, so one left by an earlier call would add to the
    // count.
    unlink(dir.path("runs").c_str());
    env["FAKE_LVM_LOG"] = dir.path("log");
    env["FAKE_LVM_RUNS"] = dir.path("runs");
    return run_fake_tool(args, with_env(env));
}

int FakeLvmTest::runs() const
{
    const std::string lines = read_file(dir.path("runs"));
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

bool FakeLvmTest::lvm_ran() const
{
    return access(dir.path("log").c_str(), F_OK) == 0;
}

std::vector<std::string> FakeLvmTest::logged(const std::string &kind, int run) const
{
    // Run 0 reads "log"; run 3 reads "log.3".
    std::ifstream log(dir.path(run ? "log." + std::to_string(run) : "log"));
    std::vector<std::string> values;
    for (std::string line; std::getline(log, line);)
        if (line.rfind(kind + "=", 0) == 0)
            values.push_back(line.substr(kind.size() + 1));
    return values;
}

std::optional<std::string> FakeLvmTest::logged_env(const std::string &name, int run) const
{
    for (const std::string &entry : logged("env", run))
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

}  // namespace test_support
