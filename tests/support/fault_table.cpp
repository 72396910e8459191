// SPDX-License-Identifier: GPL-2.0-or-later
#include "fault_table.h"

#include <clocale>
#include <cstdlib>
#include <sys/stat.h>

namespace test_support {

namespace {

// Outputs of up to 100 MiB: a mismatch is told by size and first difference.
void expect_same_output(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return;
    // Stops at the first byte that differs, or at the end of the shorter text when one begins the
    // other. Actual "abc" against expected "abcd" gives 3: substr(3) of the first is then "",
    // which is allowed at exactly the end, and the message shows '' instead of 'd'.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    ADD_FAILURE() << "standard output differs at byte " << at << " of " << actual.size()
                  << " (expected " << expected.size() << "): '" << actual.substr(at, 80)
                  << "' instead of '" << expected.substr(at, 80) << "'";
}

}  // namespace

std::function<std::string(FaultContext &)> literally(std::string text)
{
    // The closure owns the text, since a row keeps it long after this call has returned.
    return [text = std::move(text)](FaultContext &) { return text; };
}

std::function<std::string(FaultContext &)> as_plain_run(std::vector<std::string> args)
{
    // Nothing runs here: the tool is run when end_as_they_must() calls the row's `out`, with the
    // plain_run it supplies.
    return [args = std::move(args)](FaultContext &context) { return context.plain_run(args); };
}

void FaultTable::SetUp()
{
    const Fault &row = GetParam();
    KESTRO_NEED_CALLER(row.caller);
    if (lvm_ == Lvm::Real) {
        KESTRO_NEED_LVM_SANDBOX();
        sandbox_ = std::make_unique<LvmSandbox>();
        vg_ = sandbox_->unique_vg_name("faults");
        sandbox_->lvm({"vgcreate", vg_, sandbox_->add_device(), sandbox_->add_device()});
        // Left inactive (-an), the volume has no device to write to, so LVM must also be told not
        // to zero its start (-Zn).
        sandbox_->lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lv0", vg_});
        // Two stripes (-i2) need two physical volumes, hence the two devices in the group above.
        sandbox_->lvm({"lvcreate", "-an", "-Zn", "-i2", "-I64k", "-L", "8m", "-n", "lv1", vg_});
    }
    if (becomes_nobody(row.caller)) {
        // The stand-in's report, the sandbox's lvm.conf, and a copy of the
        // tool that runs real LVM: the checkout may lie where other users
        // cannot reach it.
        if (chmod(dir_.path(".").c_str(), 0755) != 0)
            FAIL() << "cannot open " << dir_.path(".") << " to other users";
        if (lvm_ == Lvm::Real) {
            // Set before tool() is asked below, which from then on returns the copy: the check and
            // the row's runs use the same file.
            tool_copy_ = dir_.path("kestro-lvm");
            ASSERT_TRUE(run_program({"install", "-m", "755", KESTRO_TOOL, tool_copy_}).exited(0));
        }
        // The stand-in LVM's path is built into its tool: it runs only where
        // the checkout is open to other users.
        std::vector<std::string> programs{tool()};
        if (lvm_ == Lvm::Fake)
            programs.push_back(source_path("support/fake-lvm"));
        for (const std::string &program : programs)
            if (!nobody_may_run(program))
                GTEST_SKIP() << program << " is not executable by user nobody where the checkout lies";
        if (sandbox_)
            sandbox_->let_other_users_read_config();
    }
}

std::string FaultTable::tool() const
{
    if (!tool_copy_.empty())
        return tool_copy_;
    return lvm_ == Lvm::Real ? KESTRO_TOOL : KESTRO_FAKE_LVM_TOOL;
}

ProgramRun FaultTable::run(const std::vector<std::string> &args, const EnvChanges &changes, Reader reader,
                           bool sigpipe_ignored, Caller caller)
{
    std::vector<std::string> tool_args;
    // Replaced where the whole argument is "@VG@"; a longer argument that contains it is passed as
    // it stands.
    for (const std::string &arg : args)
        tool_args.push_back(arg == "@VG@" ? vg_ : arg);
    EnvChanges env = sandbox_ ? sandbox_->tool_options().env : EnvChanges{};
    // Applied last, so a row's value wins over the sandbox's for the same variable.
    for (const auto &[name, value] : changes)
        env[name] = value;
    RunOptions options = as_caller(env, caller, reader);
    options.sigpipe_ignored = sigpipe_ignored;
    return run_program(tool_command(tool(), tool_args), options);
}

void FaultTable::end_as_they_must()
{
    const Fault &row = GetParam();
    for (const auto &[name, value] : row.env)
        if (name == "LC_ALL" && value) {
            // Made just to learn whether the locale is installed. Where it is not, the row is
            // skipped, but fails under CI=true, so that it cannot go unrun there unnoticed. Both
            // macros return from this function before the tool is run.
            locale_t locale = newlocale(LC_ALL_MASK, value->c_str(), nullptr);
            if (!locale && getenv("CI") && std::string(getenv("CI")) == "true")
                FAIL() << "locale " << *value << " is not installed (required when CI=true)";
            if (!locale)
                GTEST_SKIP() << "locale " << *value << " is not installed";
            freelocale(locale);
        }

    EnvChanges changes = row.env;
    // Without a report function, FAKE_LVM_OUTPUT stays as the row's own `env` has it.
    if (row.lvm_prints)
        changes["FAKE_LVM_OUTPUT"] = dir_.write("report.json", row.lvm_prints());
    ProgramRun result = run(row.args, changes, row.reader, row.sigpipe_ignored, row.caller);

    // Called from row.out() below, so after the row's own run, and not at all for a literal
    // output. It goes through run(), so "@VG@" is replaced here too. EXPECT, because an ASSERT
    // cannot return from a function with a result.
    FaultContext context{[this](const std::vector<std::string> &args) {
        ProgramRun plain = run(args, {}, Reader::Whole, false, Caller::Plain);
        EXPECT_TRUE(plain.exited(0) && !plain.out.empty()) << plain.err;
        return plain.out;
    }};
    // Status and signal are checked as a pair: exits(2) is {2, 0}, a kill by signal 9 is {-1, 9}.
    EXPECT_EQ(result.exit_status, row.status.exit_status) << result.err;
    EXPECT_EQ(result.signal, row.status.signal);
    expect_same_output(result.out, row.out(context));
    if (row.err) {
        EXPECT_EQ(result.err, *row.err);
    }
    if (row.tool_err) {
        EXPECT_EQ(tool_lines(result.err), *row.tool_err) << result.err;
    }
}

}  // namespace test_support
