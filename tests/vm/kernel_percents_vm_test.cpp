// SPDX-License-Identifier: GPL-2.0-or-later
// On real device-mapper: every percentage the tool answers for an active LV
// of a kind the kernel counts equals dm_make_percent of the counters that
// `dmsetup status --noflush` shows for the LV's device at the same moment
// (between the readings just before and just after, for one that moves), and
// a merging snapshot answers 100 % until its merge starts, the merge's figure
// after.  And the reads cost the devices nothing: no write to a pool's
// metadata or data, and no wait on a thin pool's metadata device that is
// suspended.
#include "fake_lvm.h"
#include "lvm_report/device_mapper/device_mapper.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

using namespace test_support;

namespace {

constexpr int UNAVAILABLE = 77;
constexpr uint64_t INV = lvm_report::PERCENT_NOT_APPLICABLE.millionths;

// device-mapper UUID -> its targets' "TYPE PARAMS" lines.
using Devices = std::map<std::string, std::vector<std::string>>;

struct Moment {
    Devices before, after, table;
    std::map<std::string, std::vector<std::string>> lines;  // any other section's, by its name
    std::map<std::string, std::map<std::string, uint64_t>> lvs;  // name -> percent property -> value
    std::map<std::string, std::string> uuid;                      // name -> the LV's UUID
    std::string vg_uuid;
};

std::string without_dashes(std::string s)
{
    std::erase(s, '-');
    return s;
}

void read_answer(const std::string &text, Moment &moment)
{
    GError *error = nullptr;
    GVariant *vg = g_variant_parse(G_VARIANT_TYPE_VARDICT, text.c_str(), nullptr, nullptr, &error);
    ASSERT_NE(vg, nullptr) << (error ? error->message : "") << "\n" << text;
    const char *vg_uuid = nullptr;
    ASSERT_TRUE(g_variant_lookup(vg, "uuid", "&s", &vg_uuid));
    moment.vg_uuid = vg_uuid;
    GVariant *lvs = g_variant_lookup_value(vg, "lvs", G_VARIANT_TYPE("aa{sv}"));
    ASSERT_NE(lvs, nullptr);
    for (gsize i = 0; i < g_variant_n_children(lvs); ++i) {
        GVariant *lv = g_variant_get_child_value(lvs, i);
        const char *name = nullptr, *uuid = nullptr;
        g_variant_lookup(lv, "name", "&s", &name);
        g_variant_lookup(lv, "uuid", "&s", &uuid);
        moment.uuid[name] = uuid;
        for (const char *property : {"data_percent", "metadata_percent", "copy_percent"}) {
            guint64 value;
            if (g_variant_lookup(lv, property, "t", &value))
                moment.lvs[name][property] = value;
        }
        g_variant_unref(lv);
    }
    g_variant_unref(lvs);
    g_variant_unref(vg);
}

std::map<std::string, Moment> read_moments(const std::string &out)
{
    std::map<std::string, Moment> moments;
    std::istringstream lines(out);
    Moment *moment = nullptr;
    Devices *devices = nullptr;
    std::vector<std::string> *other = nullptr;
    std::string answer;
    bool in_answer = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("=== ", 0) == 0) {
            moment = &moments[line.substr(4)];
            devices = nullptr;
            other = nullptr;
        } else if (line.rfind("--- ", 0) == 0 && moment) {
            if (in_answer)
                read_answer(answer, *moment);
            in_answer = line == "--- tool";
            answer.clear();
            devices = line == "--- before" ? &moment->before
                      : line == "--- after" ? &moment->after
                      : line == "--- table" ? &moment->table
                                            : nullptr;
            other = devices || in_answer ? nullptr : &moment->lines[line.substr(4)];
        } else if (in_answer) {
            answer += line;
        } else if (other) {
            other->push_back(line);
        } else if (devices && line.rfind("LVM-", 0) == 0) {
            std::size_t space = line.find(' ');
            (*devices)[line.substr(0, space)].push_back(line.substr(space + 1));
        }
    }
    return moments;
}

std::vector<std::string> fields(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;)
        out.push_back(f);
    return out;
}

std::pair<uint64_t, uint64_t> ratio(const std::string &field)
{
    std::size_t slash = field.find('/');
    return {std::stoull(field.substr(0, slash)), std::stoull(field.substr(slash + 1))};
}

uint64_t percent(std::pair<uint64_t, uint64_t> r)
{
    return lvm_report::make_percent(r.first, r.second).millionths;
}

class KernelPercentsVm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(lvm_report::load_libdevmapper());
        run_ = new ProgramRun(run_program({source_path("vm/run-in-vm"), "--disk", "1G", "--disk", "1G",
                                           "--disk", "1G", "--timeout", "500",
                                           source_path("vm/kernel-percents-scenario"), KESTRO_TOOL,
                                           KESTRO_FAKE_LVM_TOOL}));
        moments_ = new std::map<std::string, Moment>(read_moments(run_->out));
    }

    void SetUp() override
    {
        if (run_->exited(UNAVAILABLE))
            GTEST_SKIP() << run_->err;
        ASSERT_TRUE(run_->exited(0)) << run_->err << run_->out;
    }

    const Moment &moment(const std::string &name)
    {
        auto found = moments_->find(name);
        EXPECT_NE(found, moments_->end()) << name << "\n" << run_->out;
        static const Moment none;
        return found == moments_->end() ? none : found->second;
    }

    static std::string dm_uuid(const Moment &m, const std::string &lv, const std::string &layer = "")
    {
        auto uuid = m.uuid.find(lv);
        return "LVM-" + without_dashes(m.vg_uuid) + without_dashes(uuid == m.uuid.end() ? "" : uuid->second) +
               layer;
    }

    // The tool's value lies between the figures `read` makes of the device's
    // status before and after it ran.
    template <typename Read>
    void expect_between(const Moment &m, const std::string &lv, const char *property,
                        const std::string &device, Read read)
    {
        auto before = m.before.find(device), after = m.after.find(device);
        ASSERT_NE(before, m.before.end()) << lv << ": no device " << device;
        ASSERT_NE(after, m.after.end()) << lv << ": no device " << device;
        uint64_t low = read(before->second.front()), high = read(after->second.front());
        if (low > high)
            std::swap(low, high);
        auto answer = m.lvs.find(lv);
        ASSERT_NE(answer, m.lvs.end()) << lv;
        uint64_t value = answer->second.at(property);
        EXPECT_TRUE(value >= low && value <= high)
            << lv << " " << property << " = " << value << ", the device's: " << before->second.front()
            << " .. " << after->second.front();
    }

    static ProgramRun *run_;
    static std::map<std::string, Moment> *moments_;
};

ProgramRun *KernelPercentsVm::run_;
std::map<std::string, Moment> *KernelPercentsVm::moments_;

// "snapshot USED/TOTAL METADATA": only metadata in use is 0 %.
uint64_t snapshot_percent(const std::string &line)
{
    std::vector<std::string> f = fields(line);
    auto used = ratio(f.at(1));
    return used.first == std::stoull(f.at(2)) ? 0 : percent(used);
}

TEST_F(KernelPercentsVm, EveryKindIsTheKernelsFigure)
{
    const Moment &m = moment("every_kind");
    expect_between(m, "snap", "data_percent", dm_uuid(m, "snap"), snapshot_percent);
    // "thin-pool TRANSACTION META_USED/TOTAL DATA_USED/TOTAL ..."
    expect_between(m, "pool", "data_percent", dm_uuid(m, "pool", "-tpool"),
                   [](const std::string &line) { return percent(ratio(fields(line).at(3))); });
    expect_between(m, "pool", "metadata_percent", dm_uuid(m, "pool", "-tpool"),
                   [](const std::string &line) { return percent(ratio(fields(line).at(2))); });
    // "thin MAPPED HIGHEST": over the size rounded up to the pool's chunks,
    // whose size is the pool table's third field.
    auto pool_table = m.table.find(dm_uuid(m, "pool", "-tpool"));
    ASSERT_NE(pool_table, m.table.end());
    uint64_t chunk = std::stoull(fields(pool_table->second.front()).at(3));
    uint64_t rounded = (12 * 2048 + chunk - 1) / chunk * chunk;
    EXPECT_NE(rounded, 12u * 2048) << "the thin volume must end inside a chunk";
    for (const char *property : {"data_percent", "copy_percent"})
        expect_between(m, "thin", property, dm_uuid(m, "thin"), [&](const std::string &line) {
            return percent({std::stoull(fields(line).at(1)), rounded});
        });
    // "raid TYPE DEVICES HEALTH INSYNC/TOTAL ACTION ..."
    for (const char *lv : {"r1", "r5"})
        expect_between(m, lv, "copy_percent", dm_uuid(m, lv),
                       [](const std::string &line) { return percent(ratio(fields(line).at(4))); });
    // "mirror LEGS DEV... INSYNC/TOTAL ..."
    expect_between(m, "m", "copy_percent", dm_uuid(m, "m"), [](const std::string &line) {
        std::vector<std::string> f = fields(line);
        return percent(ratio(f.at(2 + std::stoul(f.at(1)))));
    });
    // "cache METADATA_BLOCK META_USED/TOTAL BLOCK USED/TOTAL ...", for the
    // cache volume and the cache pool it uses.
    for (const char *lv : {"cached", "cpool_cpool"}) {
        expect_between(m, lv, "data_percent", dm_uuid(m, "cached"),
                       [](const std::string &line) { return percent(ratio(fields(line).at(4))); });
        expect_between(m, lv, "metadata_percent", dm_uuid(m, "cached"),
                       [](const std::string &line) { return percent(ratio(fields(line).at(2))); });
    }
}

TEST_F(KernelPercentsVm, MergingSnapshotBeforeAndAfterItsMergeStarts)
{
    const Moment &waiting = moment("every_kind");
    auto origin = waiting.before.find(dm_uuid(waiting, "base"));
    ASSERT_NE(origin, waiting.before.end());
    EXPECT_EQ(fields(origin->second.front()).at(0), "snapshot-origin");
    ASSERT_TRUE(waiting.lvs.count("tomerge"));
    EXPECT_EQ(waiting.lvs.at("tomerge").at("data_percent"), 100000000u);

    const Moment &merging = moment("merging");
    origin = merging.before.find(dm_uuid(merging, "base"));
    ASSERT_NE(origin, merging.before.end());
    EXPECT_EQ(fields(origin->second.front()).at(0), "snapshot-merge");
    expect_between(merging, "tomerge", "data_percent", dm_uuid(merging, "base"), snapshot_percent);
    EXPECT_EQ(merging.lvs.at("base").at("data_percent"), INV);
}

// "NAME VALUE..." lines by name.
std::map<std::string, std::string> by_name(const Moment &m, const std::string &section)
{
    std::map<std::string, std::string> out;
    auto lines = m.lines.find(section);
    if (lines != m.lines.end())
        for (const std::string &line : lines->second) {
            std::size_t space = line.find(' ');
            out[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
    return out;
}

// A percentage of LVM's report as the layer reads it: two decimals, in
// millionths.
uint64_t report_percent(const std::string &text)
{
    std::size_t point = text.find('.');
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    fraction.resize(6, '0');
    return std::stoull(text.substr(0, point)) * 1000000 + std::stoull(fraction);
}

// A snapshot that changed after LVM's report (its COW extended, then split
// off its origin) keeps the report's value, where the tool would otherwise
// pair the report's size with the new COW's usage, or answer "full" for what
// is now a plain LV.
TEST_F(KernelPercentsVm, SnapshotChangedSinceTheReportKeepsItsValue)
{
    const Moment &grown = moment("cow_grown"), &split = moment("split_off");
    auto text = grown.lines.find("report");
    ASSERT_NE(text, grown.lines.end()) << run_->out;
    std::string joined;
    for (const std::string &line : text->second)
        joined += line + "\n";
    const nlohmann::json report = nlohmann::json::parse(joined);
    std::string reported;
    for (const auto &lv : report.at("report").at(0).at("lv"))
        if (lv.at("lv_name") == "snap")
            reported = lv.at("data_percent").get<std::string>();
    ASSERT_FALSE(reported.empty()) << joined;
    // The devices did change: a COW of 32 MiB, then a linear LV.
    auto device = grown.after.find(dm_uuid(grown, "snap"));
    ASSERT_NE(device, grown.after.end());
    EXPECT_EQ(ratio(fields(device->second.front()).at(1)).second, 32u * 2048) << device->second.front();
    device = split.after.find(dm_uuid(split, "snap"));
    ASSERT_NE(device, split.after.end());
    EXPECT_EQ(fields(device->second.front()).at(0), "linear");
    for (const Moment *m : {&grown, &split}) {
        ASSERT_TRUE(m->lvs.count("snap"));
        EXPECT_EQ(m->lvs.at("snap").at("data_percent"), report_percent(reported)) << reported;
    }
}

// Several runs of the tool on an idle group write nothing to its thin pool's
// and its cache's metadata and data devices, nor flush them.
TEST_F(KernelPercentsVm, ReadsWriteNothing)
{
    const Moment &m = moment("idle_writes");
    std::map<std::string, std::string> before = by_name(m, "counters before"), after = by_name(m, "counters after");
    for (const char *device : {"kp-pool_tmeta", "kp-pool_tdata", "kp-cpool_cpool_cmeta"})
        EXPECT_TRUE(before.count(device)) << device << " not counted\n" << run_->out;
    EXPECT_EQ(after, before) << "NAME: WRITES FLUSHES";
}

// With the thin pool's metadata device suspended the tool ends while it is
// still suspended, as LVM's own report of the group does, and SIGKILL sent
// once its LVM run has ended ends it then too.  A read that commits the
// pool's metadata waits, unkillable, until the device is resumed: the limits
// (ten times LVM's time and a minute more; a minute after the signal) only
// bound the wait, however busy the machine.
TEST_F(KernelPercentsVm, SuspendedMetadataHoldsNoRead)
{
    const std::map<std::string, std::string> took = by_name(moment("stalled"), "seconds");
    auto said = [&took](const char *what) {
        auto found = took.find(what);
        return found == took.end() ? std::string("(not said)") : found->second;
    };
    for (const char *what : {"lvs", "show", "killed_after_lvm"})
        ASSERT_TRUE(took.count(what)) << what << "\n" << run_->out;
    EXPECT_NE(said("show"), "never") << "show did not end while the device was suspended (lvs: " << said("lvs")
                                     << " s); SIGKILL then ended it after " << said("show_killed");
    EXPECT_NE(said("killed_after_lvm"), "never") << run_->out;
}

}  // namespace
