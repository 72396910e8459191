// SPDX-License-Identifier: GPL-2.0-or-later
// A user's lvm.conf (or command profile) cannot change the answer: every
// report/ and log/ setting of LVM 2.03 that shapes its output, set away from
// its default, gives the same `list` and `show` as the plain configuration.
#include "lvm_sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace test_support;

namespace {

// One case of the test: `line` is pasted between the braces of a `section` block, so it may hold
// several assignments parted by spaces. Rows that leave out the last field are tried both ways, in
// lvm.conf and in a profile.
struct Setting {
    const char *what;
    const char *section;
    const char *line;
    // Also tried in a command profile: LVM refuses a profile that sets
    // anything else, and then fails whoever runs it.
    bool profilable = true;
};

// After C++ unescaping, the separator rows read separator = "\"", so LVM is told to put a bare
// double quote between fields, a character that quoted output also uses.
const Setting SETTINGS[] = {
    {"report_prefixes", "report", "prefixes = 1"},
    {"report_compact_output", "report", "compact_output = 1"},
    {"report_compact_output_cols", "report",
     "compact_output_cols = \"lv_attr,move_pv,pool_lv,origin,data_percent,metadata_percent,copy_percent\""},
    {"report_aligned", "report", "aligned = 0"},
    {"report_buffered", "report", "buffered = 0"},
    {"report_headings", "report", "headings = 0"},
    {"report_separator", "report", "separator = \"\\\"\""},
    {"report_list_item_separator", "report", "list_item_separator = \"\\\"\""},
    {"report_quoted", "report", "quoted = 0"},
    {"report_columns_as_rows", "report", "columns_as_rows = 1"},
    {"report_binary_values_as_numeric", "report", "binary_values_as_numeric = 1"},
    {"report_mark_hidden_devices", "report", "mark_hidden_devices = 1"},
    {"report_two_word_unknown_device", "report", "two_word_unknown_device = 1", false},
    {"report_output_format", "report", "output_format = \"basic\""},
    {"report_vgs_sort", "report", "vgs_sort = \"-vg_name\""},
    {"report_vgs_cols", "report", "vgs_cols = \"vg_uuid\""},
    {"report_sorts_full", "report",
     "vgs_sort_full = \"-vg_name\" pvs_sort_full = \"-pv_name\" lvs_sort_full = \"-lv_name\" "
     "segs_sort_full = \"-seg_start\" pvsegs_sort_full = \"-pvseg_start\""},
    {"report_cols_full", "report",
     "vgs_cols_full = \"vg_uuid\" pvs_cols_full = \"pv_uuid\" lvs_cols_full = \"lv_uuid\" "
     "segs_cols_full = \"segtype\" pvsegs_cols_full = \"pvseg_size\""},
    {"log_report_command_log", "log", "report_command_log = 1"},
    {"log_command_log_selection", "log", "report_command_log = 1 command_log_selection = \"all\""},
    {"log_command_names", "log", "command_names = 1", false},
    {"log_prefix", "log", "prefix = \"{\"", false},
    {"log_verbose", "log", "verbose = 1", false},
    {"log_indent", "log", "indent = 1", false},
    {"log_activation", "log", "activation = 1", false},
    {"log_silent", "log", "silent = 1", false},
    {"global_units", "global", "units = \"h\" suffix = 1 si_unit_consistency = 0"},
};

using test_support::PrintTo;

// gtest builds a new fixture for each setting, so every case has its own sandbox and a changed
// lvm.conf or a leftover profile cannot reach the next one.
class UsersLvmConf : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override
    {
        KESTRO_NEED_LVM_SANDBOX();
        sandbox_ = std::make_unique<LvmSandbox>();
        thin_ = sandbox_->unique_vg_name("conf_thin");
        sandbox_->load_scenario("thin", thin_, {sandbox_->add_device()});
        missing_ = sandbox_->unique_vg_name("conf_missing");
        std::vector<std::string> devices{sandbox_->add_device(), sandbox_->add_device()};
        sandbox_->load_scenario("missing_pv", missing_, devices);
        // Wiped only after the scenario is loaded onto both devices, which leaves the second group
        // short of one PV.
        sandbox_->wipe_device(devices[1]);
    }

    // Runs the same four commands in a fixed order: 0 is list, 1 and 2 show the thin and the
    // missing-PV group, 3 is the binary show of the thin one. Entries in `extra` replace variables
    // of the same name in the tool's environment.
    std::vector<ProgramRun> answers(const EnvChanges &extra = {})
    {
        RunOptions options = sandbox_->tool_options();
        for (const auto &[name, value] : extra)
            options.env[name] = value;
        std::vector<ProgramRun> runs;
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"list"}, {"show", thin_}, {"show", missing_}, {"-b", "show", thin_}})
            runs.push_back(run_tool(args, options));
        return runs;
    }

    // Pairs the runs by index, so both vectors must come from answers(). Only exit status and
    // standard output count; standard error may differ and is just printed on failure. A failure
    // with "2" is `show` of the group with the missing PV.
    void expect_same(const std::vector<ProgramRun> &plain, const std::vector<ProgramRun> &changed)
    {
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_TRUE(changed[i].exited(plain[i].exit_status)) << i << ": " << changed[i].err;
            EXPECT_EQ(changed[i].out, plain[i].out) << i;
        }
    }

    std::unique_ptr<LvmSandbox> sandbox_;
    std::string thin_;
    std::string missing_;
};

// The plain and the changed answers are taken in one order of LVM's groups.
TEST_P(UsersLvmConf, ChangesNoAnswer)
{
    const Setting &setting = GetParam();
    std::vector<ProgramRun> plain, changed;

    // In lvm.conf itself: the sandbox's has no report or log section, and
    // its global section gets the line added.
    const std::string conf = sandbox_->system_dir() + "/lvm.conf";
    const std::string base = read_file(conf);
    std::string changed_conf = base;
    // The 9 is the length of "global {\n", so the header is swapped for itself plus the new line
    // and the rest of the block stays. The sandbox's file must contain that exact text: otherwise
    // find gives npos and replace throws.
    if (std::string(setting.section) == "global")
        changed_conf.replace(changed_conf.find("global {\n"), 9, std::string("global {\n    ") + setting.line + "\n");
    else
        changed_conf += std::string(setting.section) + " {\n    " + setting.line + "\n}\n";
    // Each temporary ofstream closes at the end of its statement, so the file is fully written
    // before the next run reads it. Putting `base` back keeps the profile half below free of this
    // change.
    sandbox_->lvms_order_around([&] {
        plain = answers();
        std::ofstream(conf) << changed_conf;
        changed = answers();
        std::ofstream(conf) << base;
    });
    // Without this, two sets of runs that failed alike would compare equal and the test would pass
    // having shown nothing.
    for (const ProgramRun &run : plain)
        ASSERT_TRUE(run.exited(0) && !run.out.empty()) << run.err;
    {
        SCOPED_TRACE("lvm.conf");
        expect_same(plain, changed);
    }

    // In a command profile, which LVM reads on top of lvm.conf.
    if (!setting.profilable)
        return;
    // ofstream creates no directories, so this must come first. The file's stem has to match the
    // LVM_COMMAND_PROFILE value given below.
    g_mkdir_with_parents((sandbox_->system_dir() + "/profile").c_str(), 0700);
    std::ofstream(sandbox_->system_dir() + "/profile/kestro-test.profile")
        << setting.section << " {\n    " << setting.line << "\n}\n";
    // The plain answers are taken afresh, because LVM's group order may differ from that of the
    // first half.
    sandbox_->lvms_order_around([&] {
        plain = answers();
        changed = answers({{"LVM_COMMAND_PROFILE", "kestro-test"}});
    });
    SCOPED_TRACE("LVM_COMMAND_PROFILE");
    expect_same(plain, changed);
}

// `what` becomes the end of the test's name, as in ChangesNoAnswer/report_prefixes, so it must be
// unique in the table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lvm, UsersLvmConf, ::testing::ValuesIn(SETTINGS),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
