// SPDX-License-Identifier: GPL-2.0-or-later
// `show` against real LVM: groups of every kind of LV, made with lvcreate or
// loaded from metadata, reported whole and compared with what the old
// library answered for them.
#include "fake_lvm.h"
#include "lvm_sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

using namespace test_support;

namespace {

// Regenerate the expected files by setting KESTRO_UPDATE_EXPECTED=1 (then
// read every change before committing it).
const bool UPDATE_EXPECTED = getenv("KESTRO_UPDATE_EXPECTED") != nullptr;

struct Scenario {
    const char *name;
    int devices;
    // Makes the group `vg` on the sandbox's devices.
    std::function<void(LvmSandbox &, const std::string &vg, const std::vector<std::string> &)> make;
};

void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name;
}

auto from_metadata(const char *name)
{
    return [name](LvmSandbox &sandbox, const std::string &vg, const std::vector<std::string> &devs) {
        sandbox.load_scenario(name, vg, devs);
    };
}

const Scenario SCENARIOS[] = {
    {"linear", 1,
     [](LvmSandbox &s, const std::string &vg, const std::vector<std::string> &d) {
         s.lvm({"vgcreate", vg, d[0]});
         s.lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lv0", vg});
     }},
    {"striped", 2,
     [](LvmSandbox &s, const std::string &vg, const std::vector<std::string> &d) {
         s.lvm({"vgcreate", vg, d[0], d[1]});
         s.lvm({"lvcreate", "-an", "-Zn", "-i2", "-I64k", "-L", "16m", "-n", "striped", vg});
     }},
    // Several segments on several PVs, and LVs whose names are not in the
    // order they were made: LVM's order must stand.
    {"segments", 2,
     [](LvmSandbox &s, const std::string &vg, const std::vector<std::string> &d) {
         s.lvm({"vgcreate", vg, d[0], d[1]});
         s.lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "zz", vg, d[0]});
         s.lvm({"lvextend", "-L", "+8m", vg + "/zz", d[1]});
         s.lvm({"lvextend", "-L", "+4m", vg + "/zz", d[0]});
         s.lvm({"lvcreate", "-an", "-Zn", "-l", "20", "-n", "aa", vg});
         s.lvm({"lvcreate", "-an", "-Zn", "-l", "1", "-n", "mm", vg});
     }},
    {"empty", 2,
     [](LvmSandbox &s, const std::string &vg, const std::vector<std::string> &d) {
         s.lvm({"vgcreate", vg, d[0], d[1]});
     }},
    {"thin", 1, from_metadata("thin")},
    {"snapshot", 1, from_metadata("snapshot")},
    {"raid1", 2, from_metadata("raid1")},
    {"mirror", 3, from_metadata("mirror")},
    {"cache", 2, from_metadata("cache")},
    {"pvmove", 2, from_metadata("pvmove")},
    {"exported", 1, from_metadata("exported")},
    {"missing_pv", 2,
     [](LvmSandbox &s, const std::string &vg, const std::vector<std::string> &d) {
         s.load_scenario("missing_pv", vg, d);
         s.wipe_device(d[1]);
     }},
};

// A device path, where no digit follows (/dev/loop1 is not /dev/loop12).
std::string replace_device(const std::string &text, const std::string &device, const std::string &to)
{
    return std::regex_replace(text, std::regex(device + "(?![0-9])"), to);
}

// KESTRO_RECAPTURE_REPORTS=1 also records the tool's own LVM run for each
// group, as tests/captures/scenarios/NAME.{json,stderr,status}, with the names
// made fixed (tests/scenarios/recapture runs it so).
const bool RECAPTURE = getenv("KESTRO_RECAPTURE_REPORTS") != nullptr;

class Show : public LvmTest {
protected:
    // The text with what differs from run to run named instead: each group's
    // name as `names` says, the devices (@PV0@, ...), and the UUIDs that
    // lvcreate chose (as @UUID:VG@, @UUID:PV0@, @UUID:lvname@).
    std::string normalised(std::string text, const std::map<std::string, std::string> &names)
    {
        std::vector<std::string> rows;
        for (const auto &[vg, name] : names) {
            const std::string select = "vg_name=" + vg;
            for (std::vector<std::string> command :
                 {std::vector<std::string>{"vgs", "-o", "vg_name,vg_uuid"},
                  {"pvs", "-o", "pv_name,pv_uuid"}, {"lvs", "-a", "-o", "lv_name,lv_uuid"}}) {
                command.insert(command.end(), {"--noheadings", "--separator", "|", "-S", select,
                                               "--config", "report{mark_hidden_devices=0}"});
                std::istringstream out(sandbox->try_lvm(command).out);
                for (std::string row; std::getline(out, row);)
                    rows.push_back(std::regex_replace(row, std::regex("^\\s+"), ""));
            }
        }
        const std::vector<std::string> &devices = sandbox->devices();
        for (const std::string &row : rows) {
            std::string name = row.substr(0, row.find('|'));
            std::string uuid = row.substr(row.find('|') + 1);
            if (names.contains(name))
                name = "VG";
            for (std::size_t i = 0; i < devices.size(); ++i)
                if (name == devices[i])
                    name = "PV" + std::to_string(i);
            if (uuid.find("-0000-0000-0000-0000-") == std::string::npos)
                text = replace_all(text, uuid, "@UUID:" + name + "@");
        }
        for (std::size_t i = 0; i < devices.size(); ++i)
            text = replace_device(text, devices[i], "@PV" + std::to_string(i) + "@");
        for (const auto &[vg, name] : names)
            text = replace_all(text, vg, name);
        return text;
    }

    // Runs the tool with `args` and its LVM run recorded, and keeps what LVM
    // printed and its status as tests/captures/scenarios/NAME.*, normalised.
    void recapture(const std::vector<std::string> &args, const std::string &name,
                   const std::map<std::string, std::string> &names)
    {
        TempDir record;
        RunOptions options = sandbox->tool_options();
        options.env["KESTRO_RECORD_DIR"] = record.path("");
        run_program(tool_command(KESTRO_RECORDING_LVM_TOOL, args), options);
        for (auto [recorded, suffix] : {std::pair{"report", ".json"}, {"messages", ".stderr"}, {"status", ".status"}})
            std::ofstream(source_path("captures/scenarios/" + name + suffix), std::ios::binary)
                << normalised(read_file(record.path(recorded)), names);
    }
};

class ShowScenario : public Show, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ShowScenario, ReportsTheWholeGroup)
{
    const Scenario &scenario = GetParam();
    std::vector<std::string> devices;
    for (int i = 0; i < scenario.devices; ++i)
        devices.push_back(sandbox->add_device());
    std::string vg = sandbox->unique_vg_name(scenario.name);
    scenario.make(*sandbox, vg, devices);

    ProgramRun text = run_tool({"show", vg}, sandbox->tool_options());
    ASSERT_TRUE(text.exited(0)) << text.err;
    std::string expected_path = source_path(std::string("expected/scenarios/") + scenario.name + ".txt");
    std::string actual = normalised(text.out, {{vg, "@VG@"}});
    if (RECAPTURE)
        recapture({"show", vg}, scenario.name, {{vg, std::string("kt_") + scenario.name}});
    if (UPDATE_EXPECTED)
        std::ofstream(expected_path) << actual;
    EXPECT_EQ(actual, read_file(expected_path));

    // The binary form is the same value.
    ProgramRun binary = run_tool({"-b", "show", vg}, sandbox->tool_options());
    ASSERT_TRUE(binary.exited(0)) << binary.err;
    EXPECT_EQ(print_serialised(binary.out, "a{sv}"), text.out);
}

INSTANTIATE_TEST_SUITE_P(Lvm, ShowScenario, ::testing::ValuesIn(SCENARIOS),
                         [](const auto &info) { return std::string(info.param.name); });

// Groups that exist but cannot be opened, and one that does not exist.
TEST_F(Show, RefusesGroupsItCannotOpen)
{
    std::string foreign = sandbox->unique_vg_name("foreign");
    sandbox->load_scenario("foreign", foreign, {sandbox->add_device()});
    std::string shared = sandbox->unique_vg_name("shared");
    sandbox->load_scenario("shared", shared, {sandbox->add_device()});
    std::string duplicate = sandbox->unique_vg_name("dup");
    sandbox->load_scenario("duplicate_a", duplicate, {sandbox->add_device()});
    sandbox->load_scenario("duplicate_b", duplicate, {sandbox->add_device()});

    const std::string none = sandbox->unique_vg_name("none");
    if (RECAPTURE) {
        const std::map<std::string, std::string> names = {
            {foreign, "kt_foreign"}, {shared, "kt_shared"}, {duplicate, "kt_duplicate"}, {none, "kt_none"}};
        for (const auto &[vg, name] : names)
            recapture({"show", vg}, name.substr(3), names);
        recapture({"list"}, "list", names);
        std::ofstream(source_path("expected/scenarios/list.txt"))
            << normalised(run_tool({"list"}, sandbox->tool_options()).out, names);
    }
    for (const std::string &vg : {foreign, shared, duplicate, none}) {
        for (const char *form : {"-b", "-f"}) {
            ProgramRun run = run_tool({form, "show", vg}, sandbox->tool_options());
            EXPECT_TRUE(run.exited(2)) << vg << ": " << run.err;
            EXPECT_EQ(run.out, "") << vg;
        }
    }
    // Listed all the same, the duplicate twice.
    ProgramRun list = run_tool({"list"}, sandbox->tool_options());
    auto times_listed = [&list](const std::string &vg) {
        std::size_t count = 0;
        for (std::size_t at = list.out.find("'" + vg + "'"); at != std::string::npos;
             at = list.out.find("'" + vg + "'", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(times_listed(foreign), 1u) << list.out;
    EXPECT_EQ(times_listed(shared), 1u) << list.out;
    EXPECT_EQ(times_listed(duplicate), 2u) << list.out;
}

}  // namespace
