// SPDX-License-Identifier: GPL-2.0-or-later
// Runs inside the VM tier's guest, after tests/vm/scenario has made the group
// "vm" with an active LV of every kind, "vmmove" with a pvmove held still and
// the shared group "vmshared": the tool's answers against golden text and
// against LVM's own report of the same moment, with and without -f, and a
// shared group in each state of lvmlockd.  The tests run in this file's
// order (the last one stops lvmlockd).
#include "files.h"
#include "values.h"
#include "run_program.h"
#include "wait.h"

#include "lvm_query/lvm_query.h"
#include "lvm_report/model/percent.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

using namespace test_support;

namespace {

constexpr uint64_t INV = lvm_report::PERCENT_NOT_APPLICABLE.millionths;
constexpr std::uint64_t FULL = 100000000;
constexpr std::uint64_t REPORT_ROUNDING = 10000;  // 0.01 %, LVM's last digit
const RunOptions QUIET_LVM = with_env({{"LVM_SUPPRESS_FD_WARNINGS", "1"}});

ProgramRun lvm(std::vector<std::string> args)
{
    args.insert(args.begin(), KESTRO_LVM_PROGRAM);
    return run_program(args, QUIET_LVM);
}

// What list answers in the guest: the three groups, in LVM's order, which
// follows its scan of the devices (LVM 2.03.16's and 2.03.31's differ), as
// vgs prints them unsorted.
std::string listed()
{
    ProgramRun vgs = lvm({"vgs", "--noheadings", "-o", "vg_name", "-O", "", "--shared"});
    std::istringstream in(vgs.out);
    std::vector<std::string> names;
    for (std::string name; in >> name;)
        names.push_back(name);
    const std::vector<std::string> groups = {"vm", "vmmove", "vmshared"};
    EXPECT_TRUE(std::is_permutation(names.begin(), names.end(), groups.begin(), groups.end()))
        << vgs.out << vgs.err;
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "['" : ", '") + name + "'";
    return text + "]\n";
}

// The configuration that -f gives LVM, installed in the guest by the scenario.
const char NO_LOCKING_DIR[] = KESTRO_NOLOCKING_CONFIG_DIR;

// LVM's own report of every LV of a group, by name; under -f's configuration
// beside a tool run that uses it.
using RawRow = std::map<std::string, std::string>;
std::map<std::string, RawRow> raw_lvs(const std::string &vg, bool nolocking = false)
{
    std::string columns = "lv_name,lv_uuid";
    for (const char *property : LV_REPORT_PROPERTIES)
        columns += std::string(",") + property;
    std::vector<std::string> args{"lvs", "-a", "--reportformat", "json", "--units", "b", "--nosuffix", "--config",
                                  "report{mark_hidden_devices=0}", "-o", columns, vg};
    args.insert(args.begin(), KESTRO_LVM_PROGRAM);
    RunOptions options = QUIET_LVM;
    if (nolocking)
        options.env["LVM_SYSTEM_DIR"] = NO_LOCKING_DIR;
    ProgramRun run = run_program(args, options);
    EXPECT_TRUE(run.exited(0)) << run.err;
    std::map<std::string, RawRow> rows;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    for (const auto &lv : report.at("report").at(0).at("lv"))
        rows[lv.at("lv_name").get<std::string>()] = lv.get<RawRow>();
    EXPECT_FALSE(rows.empty()) << run.out << run.err;
    return rows;
}

// A percentage as the layer converts it: millionths of a percent, "" = INV.
std::uint64_t percent(const std::string &text)
{
    if (text.empty())
        return INV;
    std::size_t point = text.find('.');
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    fraction.resize(6, '0');
    return std::stoull(text.substr(0, point)) * 1000000 + std::stoull(fraction);
}

// The GVariant references that one check takes, dropped when it ends.
class Refs {
public:
    Refs() = default;
    Refs(const Refs &) = delete;
    Refs &operator=(const Refs &) = delete;
    ~Refs()
    {
        for (GVariant *value : refs_)
            g_variant_unref(value);
    }
    GVariant *operator()(GVariant *value)
    {
        if (value)
            refs_.push_back(value);
        return value;
    }

private:
    std::vector<GVariant *> refs_;
};

GVariant *parse(const ProgramRun &run, const char *type)
{
    GVariant *value = g_variant_parse(G_VARIANT_TYPE(type), run.out.c_str(), nullptr, nullptr, nullptr);
    EXPECT_NE(value, nullptr) << run.out << run.err;
    return value;
}

// Each LV's entries in a show value, by LV name.
std::map<std::string, std::map<std::string, GVariant *>> lvs_of(GVariant *show, Refs &refs)
{
    std::map<std::string, std::map<std::string, GVariant *>> lvs;
    GVariant *list = refs(g_variant_lookup_value(show, "lvs", G_VARIANT_TYPE("aa{sv}")));
    GVariantIter lv_iter;
    g_variant_iter_init(&lv_iter, list);
    while (GVariant *lv = refs(g_variant_iter_next_value(&lv_iter))) {
        std::map<std::string, GVariant *> entries;
        GVariantIter iter;
        g_variant_iter_init(&iter, lv);
        const char *key;
        GVariant *entry;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &entry))
            entries[key] = refs(entry);
        lvs[g_variant_get_string(entries.at("name"), nullptr)] = entries;
    }
    return lvs;
}

// Where an LV kind's percentage comes from, by the layer's rules.
// Data: the report's data_percent.
enum class From { Report, Data, Inv, Full };

// Where the scenario put it: anywhere, strictly between 0 and 100 % (what
// was written), below 100 % (a copy held back, which may not have begun),
// or at 100 % (a copy the scenario waited to see in sync).
enum class Range { Any, Partly, BelowFull, Full };

struct Kind {
    const char *vg;
    const char *what;      // the LV's name
    const char *attr;      // what its lv_attr must match: proves the kind was made
    From data, copy;
    Range data_range = Range::Any, copy_range = Range::Any;
};

const Kind KINDS[] = {
    {"vm", "linear", "^-wi-a-", From::Report, From::Full},
    {"vm", "striped", "^-wi-a-", From::Report, From::Full},
    {"vm", "segments", "^-wi-a-", From::Report, From::Full},
    {"vm", "inactive", "^-wi---", From::Report, From::Full},
    {"vm", "origin", "^owi-a-s", From::Report, From::Full},
    {"vm", "snap", "^swi-a-s", From::Report, From::Full, Range::Partly},
    {"vm", "fullsnap", "^swi-I-s", From::Inv, From::Full},
    {"vm", "origin2", "^Owi-aos", From::Inv, From::Full},
    // Its usage read from the origin's device: 100 % while the origin, open,
    // still has its snapshot-origin target, as the old library answered.
    {"vm", "mergesnap", "^Swi-a-s", From::Full, From::Full},
    {"vm", "pool", "^twi-aotz", From::Report, From::Full, Range::Partly},
    {"vm", "thin", "^Owi-aotz", From::Report, From::Data, Range::Partly, Range::Partly},
    {"vm", "thinsnap", "^Vwi-a-tz", From::Report, From::Data, Range::Partly, Range::Partly},
    {"vm", "thinmerge", "^Swi---tz", From::Report, From::Inv},
    {"vm", "thinoff", "^Vwi---tz", From::Report, From::Inv},
    // Grown by a second segment for the cache pool's metadata; never active.
    {"vm", "lvol0_pmspare", "^ewi---", From::Report, From::Inv},
    {"vm", "raid1", "^rwi-a-r", From::Report, From::Report, Range::Any, Range::Full},
    // md may delay its sync while another array on its disks syncs.
    {"vm", "raid1slow", "^rwi-a-r", From::Report, From::Report, Range::Any, Range::BelowFull},
    {"vm", "raid0", "^rwi-a-r", From::Report, From::Full},
    {"vm", "raid5", "^rwi-a-r", From::Report, From::Report, Range::Any, Range::Full},
    {"vm", "mirror", "^mwi-a-m", From::Report, From::Report, Range::Any, Range::Full},
    {"vm", "cached", "^Cwi-a-C", From::Report, From::Full},
    {"vm", "wcached", "^Cwi-a-C", From::Report, From::Full},
    {"vmmove", "moving", "^-wI-a-", From::Report, From::Full},
    {"vmmove", "pvmove0", "^p-C-ao", From::Report, From::Report, Range::Any, Range::BelowFull},
    {"vmshared", "excl", "^-wi-a-", From::Report, From::Full},
    {"vmshared", "shared", "^-wi-a-", From::Report, From::Full},
    {"vmshared", "off", "^-wi---", From::Report, From::Full},
};
// Every LV not named above is one of the hidden parts of one that is.
const Kind HIDDEN_PART{"", "hidden part", "", From::Report, From::Full};

// The value a percentage must have by its kind's rule, from one raw report.
std::uint64_t expected_percent(From from, const RawRow &raw, const char *key)
{
    switch (from) {
    case From::Report: return percent(raw.at(key));
    case From::Data: return percent(raw.at("data_percent"));
    case From::Inv: return INV;
    case From::Full: return FULL;
    }
    return 0;
}

// Checks every LV of the group in one show of `form` against LVM's reports
// just before and just after it: a value that moved between them must lie
// between them.  `deactivated`: every LV of the group was deactivated since
// it was made.
void check_properties(const std::string &vg, const std::vector<std::string> &form, bool deactivated = false)
{
    const bool nolocking = !form.empty() && form[0] == "-f";
    std::map<std::string, RawRow> before = raw_lvs(vg, nolocking);
    std::vector<std::string> args = form;
    args.insert(args.end(), {"show", vg});
    ProgramRun run = run_tool(args);
    std::map<std::string, RawRow> after = raw_lvs(vg, nolocking);
    ASSERT_TRUE(run.exited(0)) << run.err;
    Refs refs;
    GVariant *show = refs(parse(run, "a{sv}"));
    ASSERT_NE(show, nullptr);
    auto lvs = lvs_of(show, refs);
    ASSERT_EQ(lvs.size(), before.size());

    // Not a structured binding: Clang 14 cannot capture one in a lambda.
    for (const auto &lv : lvs) {
        const std::string &name = lv.first;
        const auto &entries = lv.second;
        SCOPED_TRACE(name + (form.empty() ? "" : " with " + form[0]));
        const Kind *kind = &HIDDEN_PART;
        for (const Kind &k : KINDS)
            if (name == k.what)
                kind = &k;
        ASSERT_TRUE(before.count(name) && after.count(name));
        const RawRow &raw = before.at(name), &raw_after = after.at(name);
        if (kind == &HIDDEN_PART) {
            EXPECT_EQ(raw.at("lv_path"), "") << "an LV of no kind in the table";
        }

        ASSERT_TRUE(entries.count("lv_attr")) << "no lv_attr";
        std::string attr = g_variant_get_string(entries.at("lv_attr"), nullptr);
        EXPECT_TRUE(attr == raw.at("lv_attr") || attr == raw_after.at("lv_attr")) << attr;
        const char *attr_rule = deactivated ? "^.{4}-" : kind->attr;
        EXPECT_TRUE(std::regex_search(attr, std::regex(attr_rule))) << attr << " is not " << attr_rule;

        for (const char *key : {"lv_path", "move_pv", "pool_lv", "origin"}) {
            const std::string &want = raw.at(key);
            if (want.empty() && std::string(key) != "lv_path") {
                EXPECT_FALSE(entries.count(key)) << key;
            } else {
                ASSERT_TRUE(entries.count(key)) << key;
                EXPECT_EQ(g_variant_get_string(entries.at(key), nullptr), want) << key;
            }
        }
        auto check_percent = [&](const char *key, From from, Range range) {
            ASSERT_TRUE(entries.count(key)) << key;
            std::uint64_t got = g_variant_get_uint64(entries.at(key));
            std::uint64_t low = expected_percent(from, raw, key);
            std::uint64_t high = expected_percent(from, raw_after, key);
            if (low > high)
                std::swap(low, high);
            // The kernel's figure, exact, against LVM's rounded to 0.01 %.
            if ((from == From::Report || from == From::Data) && high != INV) {
                low = low > REPORT_ROUNDING ? low - REPORT_ROUNDING : 0;
                high = std::min(high + REPORT_ROUNDING, FULL);
            }
            EXPECT_TRUE(low <= got && got <= high)
                << key << " " << got << " not within " << raw.at(key) << " .. " << raw_after.at(key);
            switch (range) {
            case Range::Any: break;
            case Range::Partly: EXPECT_TRUE(got > 0 && got < FULL) << key << " " << got; break;
            case Range::BelowFull: EXPECT_LT(got, FULL) << key; break;
            case Range::Full: EXPECT_EQ(got, FULL) << key; break;
            }
        };
        check_percent("data_percent", kind->data, kind->data_range);
        check_percent("metadata_percent", From::Report, Range::Any);
        check_percent("copy_percent", kind->copy, kind->copy_range);
        const std::string &metadata_size = raw.at("lv_metadata_size");
        EXPECT_EQ(g_variant_get_uint64(entries.at("lv_metadata_size")),
                  metadata_size.empty() ? 0 : std::stoull(metadata_size));
    }
    // Every kind of the table was made.
    for (const Kind &k : KINDS)
        if (k.vg == vg) {
            EXPECT_TRUE(lvs.count(k.what)) << k.what << " missing in " << vg;
        }
}

// The group's names, sizes, UUIDs and order: the show value without the LV
// properties that move, UUIDs named by what LVM says they belong to.
std::string layout(const std::string &vg, const std::string &text)
{
    Refs refs;
    GVariant *show = refs(g_variant_parse(G_VARIANT_TYPE("a{sv}"), text.c_str(), nullptr, nullptr, nullptr));
    if (!show)
        return "unparsable: " + text;
    std::string out;
    auto line = [&out](const std::string &s) { out += s + "\n"; };
    std::map<std::string, std::string> uuid_names;
    for (const auto &[name, row] : raw_lvs(vg))
        uuid_names[row.at("lv_uuid")] = "@UUID:" + name + "@";
    ProgramRun vgs = lvm({"vgs", "--noheadings", "-o", "vg_uuid", vg});
    uuid_names[std::regex_replace(vgs.out, std::regex("\\s+"), "")] = "@UUID:VG@";
    ProgramRun pvs = lvm({"pvs", "--noheadings", "--separator", "|", "-o", "pv_name,pv_uuid", "-S", "vg_name=" + vg});
    std::istringstream pv_rows(pvs.out);
    for (std::string row; std::getline(pv_rows, row);) {
        row = std::regex_replace(row, std::regex("^\\s+"), "");
        uuid_names[row.substr(row.find('|') + 1)] = "@UUID:" + row.substr(0, row.find('|')) + "@";
    }
    auto uuid = [&uuid_names](GVariant *entry) {
        std::string u = g_variant_get_string(entry, nullptr);
        return uuid_names.count(u) ? uuid_names.at(u) : "unknown UUID " + u;
    };
    auto get = [&refs](GVariant *dict, const char *key) {
        return refs(g_variant_lookup_value(dict, key, nullptr));
    };
    auto print = [](GVariant *v) {
        gchar *s = g_variant_print(v, FALSE);
        std::string r = s;
        g_free(s);
        return r;
    };
    line("vg " + print(get(show, "name")) + " " + uuid(get(show, "uuid")) + " size " + print(get(show, "size")) +
         " free " + print(get(show, "free-size")) + " extent " + print(get(show, "extent-size")));
    GVariantIter iter;
    g_variant_iter_init(&iter, get(show, "lvs"));
    while (GVariant *lv = refs(g_variant_iter_next_value(&iter)))
        line("lv " + print(get(lv, "name")) + " " + uuid(get(lv, "uuid")) + " size " + print(get(lv, "size")));
    g_variant_iter_init(&iter, get(show, "pvs"));
    while (GVariant *pv = refs(g_variant_iter_next_value(&iter)))
        line("pv " + print(get(pv, "device")) + " " + uuid(get(pv, "uuid")) + " size " + print(get(pv, "size")) +
             " free " + print(get(pv, "free-size")));
    return out;
}

TEST(VmGroup, ShowsTheWholeGroupInBothForms)
{
    ProgramRun text = run_tool({"show", "vm"});
    ASSERT_TRUE(text.exited(0)) << text.err;
    EXPECT_EQ(layout("vm", text.out), read_file(source_path("expected/vm.txt")));
    ProgramRun binary = run_tool({"-b", "show", "vm"});
    ASSERT_TRUE(binary.exited(0)) << binary.err;
    std::optional<std::string> printed = print_serialised(binary.out, "a{sv}");
    ASSERT_TRUE(printed);
    // The same group, read a moment later: only a moving percentage may differ.
    EXPECT_EQ(layout("vm", *printed), layout("vm", text.out));

    ProgramRun list = run_tool({"list"});
    ASSERT_TRUE(list.exited(0)) << list.err;
    EXPECT_EQ(list.out, listed());
}

TEST(VmGroup, PropertiesFollowLvmsReport)
{
    check_properties("vm", {});
    check_properties("vmmove", {});
}

TEST(VmGroup, NoLockingGivesTheSameAnswersWhileTheLockIsHeld)
{
    // Held as LVM holds a group's lock; an ordinary show waits for it.
    int lock = open("/run/lock/lvm/V_vm", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const char *argv[] = {KESTRO_TOOL, "show", "vm", nullptr};
    GPid waiting = 0;
    GError *error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char **>(argv), nullptr,
                              GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                              nullptr, &waiting, &error))
        << error->message;

    check_properties("vm", {"-f"});
    int status = 0;
    EXPECT_EQ(waitpid(waiting, &status, WNOHANG), 0) << "an ordinary show did not wait for the lock";
    ASSERT_EQ(flock(lock, LOCK_UN), 0);
    ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(lock);
}

// show-all holds every group, each byte for byte show's answer, on active
// LVs of every kind: the moment is one where show's answers before and
// after show-all agree (a resync held back may move meanwhile).  Under -f,
// whose configuration leaves lvmlockd off, the shared group is left out, as
// -f show refuses it, and the answer stays whole.
TEST(VmGroup, ShowAllHoldsEveryGroupAsShowAnswersIt)
{
    for (const std::vector<std::string> &form : {std::vector<std::string>{}, {"-f"}}) {
        SCOPED_TRACE(form.empty() ? "plain" : "-f");
        std::vector<std::string> groups = {"vm", "vmmove"};
        if (form.empty())
            groups.push_back("vmshared");
        // LVM's order is list's, which the groups' names do not fix.
        ProgramRun first = run_tool(in_form(form, {"show-all"}));
        GVariant *value = g_variant_parse(G_VARIANT_TYPE("aa{sv}"), first.out.c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(value, nullptr) << first.out << first.err;
        const std::vector<std::string> order = strings_at(value, "name");
        g_variant_unref(value);
        ASSERT_TRUE(std::is_permutation(order.begin(), order.end(), groups.begin(), groups.end())) << first.out;
        std::string all, expected;
        int all_status = -1;
        auto still = [&] {
            std::vector<std::string> before;
            for (const std::string &vg : order)
                before.push_back(run_tool(in_form(form, {"show", vg})).out);
            ProgramRun run = run_tool(in_form(form, {"show-all"}));
            all = run.out;
            all_status = run.exit_status;
            expected = "";
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (run_tool(in_form(form, {"show", order[i]})).out != before[i])
                    return false;
                expected += (expected.empty() ? "[" : ", ") + before[i].substr(0, before[i].size() - 1);
            }
            return true;
        };
        ASSERT_TRUE(wait_until(still, "show's answers the same before and after show-all"));
        EXPECT_EQ(all_status, 0);
        EXPECT_EQ(all, expected + "]\n");
    }
}

// A shared group opens wherever LVM reads it: with use_lvmlockd = 1, whether
// or not its lockspace is started or lvmlockd runs.  -f's configuration
// leaves lvmlockd off, and there LVM refuses a shared group.
TEST(SharedGroup, OpensWhereLvmReadsIt)
{
    auto shows = [](const char *state, bool deactivated) {
        SCOPED_TRACE(state);
        check_properties("vmshared", {}, deactivated);
        ProgramRun list = run_tool({"list"});
        EXPECT_EQ(list.out, listed()) << list.err;
        ProgramRun forced = run_tool({"-f", "show", "vmshared"});
        EXPECT_TRUE(forced.exited(2)) << forced.err;
        EXPECT_EQ(forced.out, "");
    };
    shows("lvmlockd running, lockspace started", false);

    // The lockspace stops only with every LV of the group inactive.
    ASSERT_TRUE(lvm({"vgchange", "-an", "vmshared"}).exited(0));
    ProgramRun stop = lvm({"vgchange", "--lockstop", "vmshared"});
    ASSERT_TRUE(stop.exited(0)) << stop.err;
    ProgramRun stopped = run_tool({"show", "vmshared"});
    EXPECT_TRUE(stopped.exited(0)) << stopped.err;
    EXPECT_NE(stopped.err.find("Reading VG vmshared without a lock."), std::string::npos) << stopped.err;
    shows("lockspace stopped", true);

    pid_t lvmlockd = std::stoi(read_file("/run/lvmlockd.pid"));
    ASSERT_EQ(kill(lvmlockd, SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return process_ended(lvmlockd); }, "lvmlockd ending on SIGTERM"));
    shows("lvmlockd not running", true);
}

}  // namespace
