// `show` against real LVM: groups of every kind of LV, made with lvcreate or
// loaded from metadata, reported whole and compared with what the old
// library answered for them.
#include "lvm_sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Show : public LvmTest, public ::testing::WithParamInterface<Scenario> {
protected:
    // The text with what differs from run to run named instead: the group's
    // name, the devices, and the UUIDs that lvcreate chose (as @UUID:VG@,
    // @UUID:PV0@, @UUID:lvname@).
    std::string normalised(std::string text, const std::string &vg)
    {
        const std::string select = "vg_name=" + vg;
        std::vector<std::string> rows;
        for (std::vector<std::string> command :
             {std::vector<std::string>{"vgs", "-o", "vg_name,vg_uuid"},
              {"pvs", "-o", "pv_name,pv_uuid"}, {"lvs", "-a", "-o", "lv_name,lv_uuid"}}) {
            command.insert(command.end(), {"--noheadings", "--separator", "|", "-S", select,
                                           "--config", "report{mark_hidden_devices=0}"});
            std::istringstream out(sandbox->try_lvm(command).out);
            for (std::string row; std::getline(out, row);)
                rows.push_back(std::regex_replace(row, std::regex("^\\s+"), ""));
        }
        const std::vector<std::string> &devices = sandbox->devices();
        for (const std::string &row : rows) {
            std::string name = row.substr(0, row.find('|'));
            std::string uuid = row.substr(row.find('|') + 1);
            if (name == vg)
                name = "VG";
            for (std::size_t i = 0; i < devices.size(); ++i)
                if (name == devices[i])
                    name = "PV" + std::to_string(i);
            if (uuid.find("-0000-0000-0000-0000-") == std::string::npos)
                text = replace_all(text, "'" + uuid + "'", "'@UUID:" + name + "@'");
        }
        for (std::size_t i = 0; i < devices.size(); ++i)
            text = replace_all(text, "'" + devices[i] + "'", "'@PV" + std::to_string(i) + "@'");
        return replace_all(text, vg, "@VG@");
    }
};

TEST_P(Show, ReportsTheWholeGroup)
{
    const Scenario &scenario = GetParam();
    std::vector<std::string> devices;
    for (int i = 0; i < scenario.devices; ++i)
        devices.push_back(sandbox->add_device());
    std::string vg = sandbox->unique_vg_name(scenario.name);
    scenario.make(*sandbox, vg, devices);

    ProgramRun text = run_tool({"show", vg}, sandbox->tool_options());
    ASSERT_TRUE(text.exited(0)) << text.err;
    std::string expected_path = source_path(std::string("lvm/expected/") + scenario.name + ".txt");
    std::string actual = normalised(text.out, vg);
    if (UPDATE_EXPECTED)
        std::ofstream(expected_path) << actual;
    EXPECT_EQ(actual, read_file(expected_path));

    // The binary form is the same value.
    ProgramRun binary = run_tool({"-b", "show", vg}, sandbox->tool_options());
    ASSERT_TRUE(binary.exited(0)) << binary.err;
    GVariant *value = g_variant_new_from_data(G_VARIANT_TYPE("a{sv}"), binary.out.data(),
                                              binary.out.size(), FALSE, nullptr, nullptr);
    EXPECT_TRUE(g_variant_is_normal_form(value));
    gchar *printed = g_variant_print(value, FALSE);
    EXPECT_EQ(std::string(printed) + "\n", text.out);
    g_free(printed);
    g_variant_unref(value);
}

INSTANTIATE_TEST_SUITE_P(Lvm, Show, ::testing::ValuesIn(SCENARIOS),
                         [](const auto &info) { return std::string(info.param.name); });

// Groups that exist but cannot be opened, and one that does not exist.
TEST_F(LvmTest, ShowRefusesGroupsItCannotOpen)
{
    std::string foreign = sandbox->unique_vg_name("foreign");
    sandbox->load_scenario("foreign", foreign, {sandbox->add_device()});
    std::string duplicate = sandbox->unique_vg_name("dup");
    sandbox->load_scenario("duplicate_a", duplicate, {sandbox->add_device()});
    sandbox->load_scenario("duplicate_b", duplicate, {sandbox->add_device()});

    for (const std::string &vg : {foreign, duplicate, sandbox->unique_vg_name("none")}) {
        for (const char *form : {"-b", "-f"}) {
            ProgramRun run = run_tool({form, "show", vg}, sandbox->tool_options());
            EXPECT_TRUE(run.exited(2)) << vg << ": " << run.err;
            EXPECT_EQ(run.out, "") << vg;
        }
    }
    // Listed all the same, the duplicate twice (not always side by side:
    // LVM's order follows the devices, whose numbers parallel tests share).
    ProgramRun list = run_tool({"list"}, sandbox->tool_options());
    EXPECT_NE(list.out.find("'" + foreign + "'"), std::string::npos);
    const std::string quoted = "'" + duplicate + "'";
    std::size_t first = list.out.find(quoted);
    ASSERT_NE(first, std::string::npos) << list.out;
    EXPECT_NE(list.out.find(quoted, first + 1), std::string::npos) << list.out;
}

}  // namespace
