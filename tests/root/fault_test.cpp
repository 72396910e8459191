// SPDX-License-Identifier: GPL-2.0-or-later
// Faults and bad input, one row each: what is done, the status the tool must
// end with and what must reach standard output.  Rows already made elsewhere
// are not repeated here: LVM missing, killed, printing nothing or a truncated
// or non-JSON report (tests/stand-in/lvm_process_test.cpp), a closed standard
// output and /dev/full (output_test.cpp there), refused group names
// (show_process_test.cpp there), foreign and exported groups (show_test.cpp)
// and the caller's limits and signals (lifecycle_test.cpp), both beside this
// file.
#include "lvm_sandbox.h"

#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string vg0_report()
{
    return read_file(source_path("captures/show-vg0.json"));
}

std::string vg0_text()
{
    return read_file(source_path("expected/show-vg0.txt"));
}

// A `vgs` report of `count` names of 120 bytes, and the list value the tool
// must make of it; made once for each count.
struct ManyNames {
    std::string report;
    std::string text;
    std::string bytes;
};

const ManyNames &many_names(std::size_t count)
{
    static std::map<std::size_t, ManyNames> made;
    auto [it, is_new] = made.try_emplace(count);
    if (!is_new)
        return it->second;
    ManyNames &names = it->second;
    names.report = "{\"report\":[{\"vg\":[";
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "vg" + std::to_string(i);
        name.resize(120, 'x');
        names.report += (i ? "," : "") + std::string("{\"vg_name\":\"") + name + "\"}";
        g_variant_builder_add(&list, "s", name.c_str());
    }
    names.report += "]}]}\n";
    GVariant *value = g_variant_ref_sink(g_variant_builder_end(&list));
    names.text = take_text(g_variant_print(value, FALSE)) + "\n";
    names.bytes = normal_form_bytes(value);
    g_variant_unref(value);
    return names;
}

constexpr std::size_t HUNDRED_MIB = std::size_t(100) << 20;
// Names enough for a report of 100 MiB.
constexpr std::size_t HUGE_COUNT = HUNDRED_MIB / 135 + 1;
// Names enough to fill any pipe many times over.
constexpr std::size_t PIPE_COUNT = 20000;
// What a reader that leaves early takes first.
const std::size_t TAKEN = RunOptions{}.taken;

// The vg0 report with a "log" member of 100 MiB beside it, as later LVM
// versions print one: it is passed over, however large.
std::string vg0_report_with_huge_log()
{
    std::string entry = R"({"log_seq_num":1,"log_type":"status","log_message":")" +
                        std::string(1000, 'm') + R"(","log_errno":0,"log_ret_code":1})";
    std::string log;
    log.reserve(HUNDRED_MIB + entry.size());
    while (log.size() < HUNDRED_MIB)
        log += (log.empty() ? "" : ",") + entry;
    std::string report = vg0_report();
    return report.replace(report.rfind('}'), 1, ",\"log\":[" + log + "]}");
}

// The vg0 report with its "vg" sub-report only.
std::string vg0_report_vg_only()
{
    std::string report = vg0_report();
    return report.substr(0, report.rfind(',', report.find("\"pv\""))) + "}]}\n";
}

enum class Tool { FakeLvm, RealLvm };

// Who runs the tool, and what it has done to the process the tool starts in.
enum class Caller {
    Root,               // the tests' own user
    Nobody,             // an unprivileged user, as a daemon that has dropped root runs it
    EffectiveNobody,    // the real user root, the effective one nobody
    SmallAddressSpace,  // SMALL_ADDRESS_SPACE (ulimit -v)
};

// Room for the tool, too little for LVM's device cache (LVM 2.03.16: "Failed
// to create bcache with 64 cache blocks.", from 16000 KiB to 22000 KiB).
constexpr rlim_t SMALL_ADDRESS_SPACE = rlim_t(20000) << 10;

struct Status {
    int exit_status;  // -1: killed
    int signal;
};

Status exits(int status)
{
    return {status, 0};
}

Status killed_by(int signal)
{
    return {-1, signal};
}

// What a row's expected output can be made from: a run of the tool with the
// sandbox's environment and nothing else.
struct Context {
    std::function<std::string(const std::vector<std::string> &args)> plain_run;
};

struct Fault {
    const char *what;
    Tool tool;
    std::vector<std::string> args;  // "@VG@" is the sandbox's group
    std::function<std::string()> lvm_prints = {};  // the stand-in's report; empty: nothing
    EnvChanges env = {};
    Reader reader = Reader::Whole;
    bool sigpipe_ignored = false;  // as a caller that ignores it passes on to its children
    Status status;
    std::function<std::string(Context &)> out;
    std::optional<std::string> err = std::nullopt;  // standard error, where it is certain
    // The tool's own lines on standard error ("" for none: LVM has said why),
    // where LVM's lines around them are not certain.
    std::optional<std::string> tool_err = std::nullopt;
    Caller caller = Caller::Root;
};

void PrintTo(const Fault &row, std::ostream *out)
{
    *out << row.what;
}

auto literally(std::string text)
{
    return [text](Context &) { return text; };
}

// The output of the same command run without the row's changes.
auto as_plain_run(std::vector<std::string> args)
{
    return [args](Context &context) { return context.plain_run(args); };
}

const char WARNING[] = "  WARNING: Device /dev/sdz has size of 0 sectors.";

const Fault FAULTS[] = {
    // LVM's own failures: no answer.  Where LVM failed it says why; where it
    // exited 0 without a report, or died, the tool says so.
    {.what = "list_lvm_exits_3", .tool = Tool::FakeLvm, .args = {"list"}, .env = {{"FAKE_LVM_STATUS", "3"}},
     .status = exits(2), .out = literally(""), .err = ""},
    {.what = "show_lvm_exits_3_after_a_report", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints = vg0_report, .env = {{"FAKE_LVM_STATUS", "3"}}, .status = exits(2), .out = literally(""),
     .err = ""},
    {.what = "list_lvm_prints_nothing", .tool = Tool::FakeLvm, .args = {"list"}, .status = exits(2),
     .out = literally(""), .err = failure_line(Failure::UnreadableReport, "vgs, at byte 0")},
    {.what = "list_lvm_interrupted_with_an_empty_list", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[]}]})"); }, .env = {{"FAKE_LVM_STATUS", "5"}},
     .status = exits(2), .out = literally(""), .err = ""},
    {.what = "list_lvm_segfaults", .tool = Tool::FakeLvm, .args = {"list"},
     .env = {{"FAKE_LVM_SIGNAL", "SEGV"}}, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::LvmKilled, "SIGSEGV")},
    {.what = "show_lvm_segfaults_after_a_report", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints = vg0_report, .env = {{"FAKE_LVM_SIGNAL", "SEGV"}}, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::LvmKilled, "SIGSEGV")},
    {.what = "list_name_not_utf8", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[{"vg_name":"vg)") + "\xff\"}]}]}"; },
     .status = exits(0), .out = literally("['vg\xef\xbf\xbd']\n"), .err = ""},
    {.what = "show_lv_name_not_utf8", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints = [] { return replaced(vg0_report(), "\"lv_name\":\"root\"", "\"lv_name\":\"ro\xc3ot\""); },
     .status = exits(0),
     .out = [](Context &) { return replaced(vg0_text(), "'name': <'root'>", "'name': <'ro\xef\xbf\xbdot'>"); },
     .err = ""},
    {.what = "show_lvm_warns_while_succeeding", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints = vg0_report, .env = {{"FAKE_LVM_STDERR", WARNING}}, .status = exits(0),
     .out = [](Context &) { return vg0_text(); }, .err = std::string(WARNING) + "\n"},
    {.what = "list_huge_report", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return many_names(HUGE_COUNT).report; }, .status = exits(0),
     .out = [](Context &) { return many_names(HUGE_COUNT).text; }, .err = ""},
    {.what = "show_huge_report", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints = vg0_report_with_huge_log, .status = exits(0), .out = [](Context &) { return vg0_text(); },
     .err = ""},
    // LVM prints every sub-report asked for, an empty one too: a report
    // without one is not a machine without groups or a group without LVs.
    {.what = "list_report_without_report_objects", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[]})"); }, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::UnreadableReport, "vgs, at byte 13: no report object")},
    {.what = "list_report_object_without_vg", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{}]})"); }, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::UnreadableReport, "vgs, at byte 13: no \"vg\" sub-report")},
    {.what = "show_report_with_only_vg", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints = vg0_report_vg_only, .status = exits(2), .out = literally(""),
     .err = failure_line(Failure::UnreadableReport, "fullreport, at byte 234: no \"pv\" sub-report")},
    // Numbers that do not fit in 64 bits once scaled are unreadable, never
    // wrapped: 2^42 extents of 4 MiB (an LV of 0 bytes, wrapped) make the
    // group unreadable; a percentage beyond them is no value.
    {.what = "show_lv_size_beyond_64_bits", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints =
         [] { return replaced(vg0_report(), "\"seg_size_pe\":\"10\"", "\"seg_size_pe\":\"4398046511104\""); },
     .status = exits(2), .out = literally(""), .err = failure_line(Failure::UnreadableReport, "fullreport: the size of LV \"root\" beyond 64 bits")},
    {.what = "show_percent_beyond_64_bits", .tool = Tool::FakeLvm, .args = {"show", "vg0"},
     .lvm_prints =
         [] {
             return replaced(vg0_report(), "\"data_percent\":\"12.34\"",
                             "\"data_percent\":\"18446744073709551615\"");
         },
     .status = exits(0),
     .out = [](Context &) { return replaced(vg0_text(), "'data_percent': <uint64 12340000>, ", ""); },
     .err = ""},
    // Run by a user other than root, LVM opens none of the group's devices,
    // says only that it runs so, and prints an empty list: no answer.  show
    // fails as LVM does, and LVM says why.
    {.what = "list_as_nobody", .tool = Tool::RealLvm, .args = {"list"}, .status = exits(2),
     .out = literally(""), .tool_err = failure_line(Failure::EmptyListWithoutRoot),
     .caller = Caller::Nobody},
    {.what = "show_as_nobody", .tool = Tool::RealLvm, .args = {"show", "@VG@"}, .status = exits(2),
     .out = literally(""), .tool_err = "", .caller = Caller::Nobody},
    // The names such an LVM does list stand; an effective user other than
    // root is enough for LVM's warning, and for the list's failure.
    {.what = "list_as_nobody_names_stand", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[{"vg_name":"zeta"}]}]})"); },
     .status = exits(0), .out = literally("['zeta']\n"), .err = "", .caller = Caller::Nobody},
    {.what = "list_as_effective_user_nobody", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return std::string(R"({"report":[{"vg":[]}]})"); }, .status = exits(2),
     .out = literally(""), .err = failure_line(Failure::EmptyListWithoutRoot),
     .caller = Caller::EffectiveNobody},
    // LVM without the room for its device cache reads no device: show fails
    // as LVM does.
    {.what = "show_in_small_address_space", .tool = Tool::RealLvm, .args = {"show", "@VG@"},
     .status = exits(2), .out = literally(""), .tool_err = "", .caller = Caller::SmallAddressSpace},

    // Readers of standard output.
    {.what = "text_read_one_byte_at_a_time", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::OneByteAtATime,
     .status = exits(0), .out = [](Context &) { return many_names(PIPE_COUNT).text; }, .err = ""},
    {.what = "binary_read_one_byte_at_a_time", .tool = Tool::FakeLvm, .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::OneByteAtATime,
     .status = exits(0), .out = [](Context &) { return many_names(PIPE_COUNT).bytes; }, .err = ""},
    // Standard output non-blocking, its reader late: the tool waits for it.
    {.what = "text_non_blocking_read_late", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::NonBlockingLate,
     .status = exits(0), .out = [](Context &) { return many_names(PIPE_COUNT).text; }, .err = ""},
    {.what = "binary_non_blocking_read_late", .tool = Tool::FakeLvm, .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::NonBlockingLate,
     .status = exits(0), .out = [](Context &) { return many_names(PIPE_COUNT).bytes; }, .err = ""},
    // The reader has gone: the tool ends as command-line tools do, by
    // SIGPIPE, having written nothing but the start of the value.
    {.what = "text_reader_leaves_early", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .status = killed_by(SIGPIPE),
     .out = [](Context &) { return many_names(PIPE_COUNT).text.substr(0, TAKEN); }, .err = ""},
    {.what = "binary_reader_leaves_early", .tool = Tool::FakeLvm, .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .status = killed_by(SIGPIPE),
     .out = [](Context &) { return many_names(PIPE_COUNT).bytes.substr(0, TAKEN); }, .err = ""},
    // A caller that ignores SIGPIPE sees the failed write instead.
    {.what = "text_reader_leaves_early_sigpipe_ignored", .tool = Tool::FakeLvm, .args = {"list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .sigpipe_ignored = true, .status = exits(1),
     .out = [](Context &) { return many_names(PIPE_COUNT).text.substr(0, TAKEN); },
     .err = "Write error: Broken pipe\n"},
    {.what = "binary_reader_leaves_early_sigpipe_ignored", .tool = Tool::FakeLvm, .args = {"-b", "list"},
     .lvm_prints = [] { return many_names(PIPE_COUNT).report; }, .reader = Reader::LeavesEarly,
     .sigpipe_ignored = true, .status = exits(1),
     .out = [](Context &) { return many_names(PIPE_COUNT).bytes.substr(0, TAKEN); },
     .err = "Write error: Broken pipe\n"},

    // The caller's environment, with real LVM: none of it may send LVM's
    // report or messages elsewhere or change the answer.
    {.what = "caller_sets_lvm_out_fd", .tool = Tool::RealLvm, .args = {"show", "@VG@"},
     .env = {{"LVM_OUT_FD", "2"}}, .status = exits(0), .out = as_plain_run({"show", "@VG@"})},
    {.what = "caller_sets_lvm_report_fd", .tool = Tool::RealLvm, .args = {"-b", "show", "@VG@"},
     .env = {{"LVM_REPORT_FD", "2"}}, .status = exits(0), .out = as_plain_run({"-b", "show", "@VG@"})},
    {.what = "caller_sets_lvm_err_fd_to_stdout", .tool = Tool::RealLvm, .args = {"show", "@VG@"},
     .env = {{"LVM_ERR_FD", "1"}}, .status = exits(0), .out = as_plain_run({"show", "@VG@"})},
    {.what = "list_caller_sets_lvm_report_fd", .tool = Tool::RealLvm, .args = {"list"},
     .env = {{"LVM_REPORT_FD", "2"}}, .status = exits(0), .out = as_plain_run({"list"})},
    {.what = "german_locale", .tool = Tool::RealLvm, .args = {"show", "@VG@"},
     .env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, .status = exits(0),
     .out = as_plain_run({"show", "@VG@"})},
    // The caller's LVM_SYSTEM_DIR (the sandbox's) wins over -f's directory.
    {.what = "no_locking_under_callers_system_dir", .tool = Tool::RealLvm, .args = {"-f", "show", "@VG@"},
     .status = exits(0), .out = as_plain_run({"show", "@VG@"})},
};

// Takes on a user's and group's identity, every supplementary group
// dropped (the real user and group stay root where only the effective ones
// change): in a child, before exec.
bool become(uid_t uid, gid_t gid, bool effective_only = false)
{
    const uid_t real_uid = effective_only ? 0 : uid;
    const gid_t real_gid = effective_only ? 0 : gid;
    return setgroups(0, nullptr) == 0 && setresgid(real_gid, gid, gid) == 0 &&
           setresuid(real_uid, uid, uid) == 0;
}

// Whether user nobody may run the program: every directory on its path open
// to other users.
bool nobody_may_run(const passwd &nobody, const std::string &program)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(become(nobody.pw_uid, nobody.pw_gid) && access(program.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the caller does to the process the tool starts in, before exec.
std::function<void()> caller_setup(Caller caller)
{
    switch (caller) {
    case Caller::Root:
        break;
    case Caller::Nobody:
    case Caller::EffectiveNobody: {
        const passwd *nobody = getpwnam("nobody");  // the row has checked that there is one
        return [uid = nobody->pw_uid, gid = nobody->pw_gid,
                effective_only = caller == Caller::EffectiveNobody] {
            if (!become(uid, gid, effective_only))
                _exit(126);
        };
    }
    case Caller::SmallAddressSpace:
        return [] {
            rlimit limit{SMALL_ADDRESS_SPACE, SMALL_ADDRESS_SPACE};
            setrlimit(RLIMIT_AS, &limit);
        };
    }
    return {};
}

class Faults : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override
    {
        const Fault &row = GetParam();
        if (row.caller == Caller::SmallAddressSpace && SANITIZED_BUILD)
            GTEST_SKIP() << "built with AddressSanitizer, which cannot start in "
                         << (SMALL_ADDRESS_SPACE >> 10) << " KiB of address space";
        // Such a process may not be traced, not even by itself, nor read its
        // own environment, so LeakSanitizer's check at exit fails whatever
        // ASAN_OPTIONS says.
        if (row.caller == Caller::EffectiveNobody && SANITIZED_BUILD)
            GTEST_SKIP() << "built with AddressSanitizer, whose leak check cannot run where the real "
                            "and effective users differ";
        if (row.tool == Tool::RealLvm) {
            KESTRO_NEED_LVM_SANDBOX();
            sandbox_ = std::make_unique<LvmSandbox>();
            vg_ = sandbox_->unique_vg_name("faults");
            sandbox_->lvm({"vgcreate", vg_, sandbox_->add_device(), sandbox_->add_device()});
            sandbox_->lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lv0", vg_});
            sandbox_->lvm({"lvcreate", "-an", "-Zn", "-i2", "-I64k", "-L", "8m", "-n", "lv1", vg_});
        }
        if (row.caller == Caller::Nobody || row.caller == Caller::EffectiveNobody) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody && LvmSandbox::required())
                FAIL() << "there is no user nobody (required when CI=true)";
            if (!nobody)
                GTEST_SKIP() << "there is no user nobody";
            // The stand-in's report, the sandbox's lvm.conf, and a copy of
            // the tool that runs real LVM: the checkout may lie where other
            // users cannot reach it.
            if (chmod(dir_.path(".").c_str(), 0755) != 0)
                FAIL() << "cannot open " << dir_.path(".") << " to other users";
            if (row.tool == Tool::RealLvm) {
                tool_copy_ = dir_.path("kestro-lvm");
                ASSERT_TRUE(run_program({"install", "-m", "755", KESTRO_TOOL, tool_copy_}).exited(0));
            }
            // The stand-in LVM's path is built into its tool: it runs only
            // where the checkout is open to other users.
            std::vector<std::string> programs{tool()};
            if (row.tool == Tool::FakeLvm)
                programs.push_back(source_path("support/fake-lvm"));
            for (const std::string &program : programs)
                if (!nobody_may_run(*nobody, program))
                    GTEST_SKIP() << program << " is not executable by user nobody where the checkout lies";
            if (sandbox_)
                sandbox_->let_other_users_read_config();
        }
    }

    std::string tool() const
    {
        if (!tool_copy_.empty())
            return tool_copy_;
        return GetParam().tool == Tool::RealLvm ? KESTRO_TOOL : KESTRO_FAKE_LVM_TOOL;
    }

    EnvChanges environment(const EnvChanges &changes) const
    {
        EnvChanges env = sandbox_ ? sandbox_->tool_options().env : EnvChanges{};
        for (const auto &[name, value] : changes)
            env[name] = value;
        return env;
    }

    // A run of the row's tool: "@VG@" in `args` is the sandbox's group, and
    // `changes` apply to the sandbox's environment.
    ProgramRun run(const std::vector<std::string> &args, const EnvChanges &changes, Reader reader,
                   bool sigpipe_ignored, Caller caller)
    {
        std::vector<std::string> tool_args;
        for (const std::string &arg : args)
            tool_args.push_back(arg == "@VG@" ? vg_ : arg);
        RunOptions options = with_env(environment(changes));
        options.reader = reader;
        options.sigpipe_ignored = sigpipe_ignored;
        options.caller_setup = caller_setup(caller);
        return run_program(tool_command(tool(), tool_args), options);
    }

    TempDir dir_;
    std::unique_ptr<LvmSandbox> sandbox_;
    std::string vg_;
    std::string tool_copy_;  // the tool, where a caller other than root runs it
};

// Outputs of up to 100 MiB: a mismatch is told by size and first difference.
void expect_same_output(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return;
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    ADD_FAILURE() << "standard output differs at byte " << at << " of " << actual.size()
                  << " (expected " << expected.size() << "): '" << actual.substr(at, 80)
                  << "' instead of '" << expected.substr(at, 80) << "'";
}

TEST_P(Faults, EndAsTheyMust)
{
    const Fault &row = GetParam();
    for (const auto &[name, value] : row.env)
        if (name == "LC_ALL" && value) {
            locale_t locale = newlocale(LC_ALL_MASK, value->c_str(), nullptr);
            if (!locale && getenv("CI") && std::string(getenv("CI")) == "true")
                FAIL() << "locale " << *value << " is not installed (required when CI=true)";
            if (!locale)
                GTEST_SKIP() << "locale " << *value << " is not installed";
            freelocale(locale);
        }

    EnvChanges changes = row.env;
    if (row.lvm_prints)
        changes["FAKE_LVM_OUTPUT"] = dir_.write("report.json", row.lvm_prints());
    ProgramRun result = run(row.args, changes, row.reader, row.sigpipe_ignored, row.caller);

    Context context{[this](const std::vector<std::string> &args) {
                        ProgramRun plain = run(args, {}, Reader::Whole, false, Caller::Root);
                        EXPECT_TRUE(plain.exited(0) && !plain.out.empty()) << plain.err;
                        return plain.out;
                    }};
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

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(FAULTS),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
