// SPDX-License-Identifier: GPL-2.0-or-later
// `show` through a stand-in LVM program: the one fullreport it runs, the
// names it refuses before running anything, and the answers it will not
// open a group from.
#include "fake_lvm.h"

#include "lvm_query/lvm_query.h"
#include "lvm_report/failure.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

const std::string VG0_REPORT = source_path("captures/show-vg0.json");

// Runs the tool; the stand-in answers with a report file.
class ShowProcess : public FakeLvmTest {
protected:
    ProgramRun show(const std::vector<std::string> &args, const std::string &report_file,
                    EnvChanges env = {})
    {
        return run_with_answer_file(args, report_file, std::move(env));
    }

    std::vector<std::string> lvm_args() const { return logged("arg"); }
};

TEST_F(ShowProcess, OneFullreportForTheGroup)
{
    ProgramRun run = show({"show", "vg0"}, VG0_REPORT);
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.out, read_file(source_path("expected/show-vg0.txt")));
    EXPECT_EQ(lvm_args(), expected_lvm_args("show vg0"));
}

// A later LVM prints numbers and null, and adds a "log" beside the report:
// the answer is the same.
TEST_F(ShowProcess, LaterReportFormatGivesTheSameAnswer)
{
    ProgramRun run = show({"show", "vg0"}, source_path("captures/show-vg0-json-std.json"));
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.out, read_file(source_path("expected/show-vg0.txt")));
}

TEST_F(ShowProcess, BinaryFormIsTheSameValue)
{
    ProgramRun text = show({"show", "vg0"}, VG0_REPORT);
    ProgramRun binary = show({"-b", "show", "vg0"}, VG0_REPORT);
    ASSERT_TRUE(binary.exited(0));
    EXPECT_EQ(print_serialised(binary.out, "a{sv}"), text.out);
}

// A device path that is not UTF-8 still gives a valid value.
TEST_F(ShowProcess, DevicePathThatIsNotUtf8)
{
    std::string report = read_file(VG0_REPORT);
    report.replace(report.find("/dev/sdb"), 8, "/dev/s\xff\xfe");
    for (const char *form : {"-b", "-f"}) {
        ProgramRun run = show({form, "show", "vg0"}, dir.write("report.json", report));
        ASSERT_TRUE(run.exited(0)) << run.err;
        if (form == std::string("-b")) {
            EXPECT_TRUE(print_serialised(run.out, "a{sv}"));
        } else {
            EXPECT_NE(run.out.find("'device': <'/dev/s\xef\xbf\xbd\xef\xbf\xbd'>"), std::string::npos);
            EXPECT_TRUE(g_utf8_validate(run.out.data(), run.out.size(), nullptr));
        }
    }
}

// A device path holding a surrogate's bytes is repaired like any other
// invalid UTF-8.
TEST_F(ShowProcess, DevicePathWithSurrogateBytes)
{
    std::string report = read_file(VG0_REPORT);
    report.replace(report.find("/dev/sdb"), 8, "/dev/s\xed\xa0\x80");
    ProgramRun run = show({"show", "vg0"}, dir.write("report.json", report));
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_NE(run.out.find("'device': <'/dev/s\xef\xbf\xbd"), std::string::npos) << run.out;
    EXPECT_TRUE(g_utf8_validate(run.out.data(), run.out.size(), nullptr));
}

// LVM escapes a quote in a value as \" and nothing else: a device path
// holding a backslash or a control byte is answered as the bytes it is,
// in both forms.
TEST_F(ShowProcess, DevicePathsAsLvmPrintsThem)
{
    const std::string report = read_file(VG0_REPORT);
    const std::string expected = read_file(source_path("expected/show-vg0.txt"));
    const struct {
        const char *printed;  // by LVM, into its report
        const char *path;
    } cases[] = {
        {"/dev/disk/by-label/my\\x20disk", "/dev/disk/by-label/my\\x20disk"},
        {"/dev/disk\\tone", "/dev/disk\\tone"},
        {"/dev/disk\\\\one", "/dev/disk\\\\one"},
        {"/dev/\\udisk\\u00e9", "/dev/\\udisk\\u00e9"},
        {"/dev/a\x01b\tc", "/dev/a\x01b\tc"},
        {"/dev/a\\\"b\\\\\"c", "/dev/a\"b\\\"c"},
    };
    for (const auto &c : cases) {
        std::string changed = report;
        changed.replace(changed.find("/dev/sdb"), 8, c.printed);
        GVariant *device = g_variant_ref_sink(g_variant_new_string(c.path));
        const std::string answer = replace_all(expected, "'/dev/sdb'", take_text(g_variant_print(device, FALSE)));
        g_variant_unref(device);
        ProgramRun text = show({"show", "vg0"}, dir.write("report.json", changed));
        ASSERT_TRUE(text.exited(0)) << c.printed << ": " << text.err;
        EXPECT_EQ(text.out, answer) << c.printed;
        ProgramRun binary = show({"-b", "show", "vg0"}, dir.write("report.json", changed));
        ASSERT_TRUE(binary.exited(0)) << c.printed << ": " << binary.err;
        EXPECT_EQ(print_serialised(binary.out, "a{sv}"), answer) << c.printed;
    }
}

// Names that are no group's, refused before LVM runs: LVM itself would take
// some of them as a path, a tag, an LV or an option.  The message shows the
// name with its unprintable bytes escaped.
TEST_F(ShowProcess, InvalidNamesDoNotRunLvm)
{
    for (const std::string &name :
         {std::string(""), std::string("/dev/vg0"), std::string("vg0/lv"), std::string("@tag"),
          std::string("-b"), std::string("--config=x"), std::string("."), std::string(".."),
          std::string("../x"), std::string("a b"), std::string("vg0;id"), std::string(128, 'v'),
          std::string("vg\xff")}) {
        ProgramRun run = show({"show", name}, VG0_REPORT);
        gchar *printable = g_strescape(name.c_str(), nullptr);
        EXPECT_TRUE(run.exited(2)) << name;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(run.err, failure_line(Failure::InvalidVgName, "\"" + std::string(printable) + "\""));
        g_free(printable);
        EXPECT_FALSE(lvm_ran()) << name;
    }
    // The longest valid name is asked for.
    std::string longest(127, 'v');
    ProgramRun run = show({"show", longest}, VG0_REPORT, {{"FAKE_LVM_STATUS", "5"}});
    EXPECT_TRUE(run.exited(2));
    EXPECT_EQ(lvm_args().back(), longest);
    EXPECT_EQ(run.err, "");
    ProgramRun unprintable = show({"show", "vg\xff\n"}, VG0_REPORT);
    EXPECT_EQ(unprintable.err, "kestro-lvm: not a valid volume group name: \"vg\\377\\n\"\n");
}

// Whatever else LVM answers, the group is not opened: status 2, nothing on
// standard output.  Where LVM failed it has said why; where it exited 0
// with no report of the group, or was killed, the tool says so.
TEST_F(ShowProcess, GroupNotOpened)
{
    std::string report = read_file(VG0_REPORT);
    // The line says which command and where its report stopped being read,
    // or what the report that was read lacks.
    auto unreadable = [](const std::string &where) {
        return failure_line(Failure::UnreadableReport, "fullreport" + where);
    };
    struct Case {
        const char *what;
        std::string report;
        EnvChanges env;
        std::string err;
    };
    const Case cases[] = {
        {"not_found", "{\"report\":[]}\n", {{"FAKE_LVM_STATUS", "5"}}, ""},
        {"report_but_failed", report, {{"FAKE_LVM_STATUS", "5"}}, ""},
        {"initialisation_failed", "", {{"FAKE_LVM_STATUS", "4"}}, ""},
        {"killed", report, {{"FAKE_LVM_SIGNAL", "TERM"}}, failure_line(Failure::LvmKilled, "SIGTERM")},
        {"nothing", "", {}, unreadable(", at byte 0")},
        {"truncated", report.substr(0, report.size() / 2), {}, unreadable(", at byte " + std::to_string(report.size() / 2))},
        {"not_json", "  Volume group \"vg0\" not found\n", {}, unreadable(", at byte 2")},
        {"another_group", std::string(report).replace(report.find("\"vg0\""), 5, "\"vg1\""), {},
         unreadable(": a group of another name")},
    };
    for (const Case &c : cases) {
        ProgramRun run = show({"show", "vg0"}, dir.write("report.json", c.report), c.env);
        EXPECT_TRUE(run.exited(2)) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
}

// -f reaches LVM as its configuration directory and changes nothing else.
TEST_F(ShowProcess, NoLockingChangesOnlyTheDirectory)
{
    ProgramRun plain = show({"show", "vg0"}, VG0_REPORT, {{"LVM_SYSTEM_DIR", std::nullopt}});
    std::vector<std::string> plain_args = lvm_args();
    ProgramRun unlocked = show({"-f", "show", "vg0"}, VG0_REPORT, {{"LVM_SYSTEM_DIR", std::nullopt}});
    EXPECT_EQ(lvm_args(), plain_args);
    EXPECT_EQ(unlocked.out, plain.out);
    EXPECT_EQ(logged_env("LVM_SYSTEM_DIR"), KESTRO_FAKE_NOLOCKING_CONFIG_DIR);
}

}  // namespace
