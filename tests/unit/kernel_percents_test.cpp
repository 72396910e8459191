// SPDX-License-Identifier: GPL-2.0-or-later
// The percentages the kernel counts: device-mapper status lines read into
// figures as LVM reads them, and a group's active LVs answered from their
// devices, the report's values standing wherever a device cannot be read.
#include "lvm_report/device_mapper/device_mapper.h"
#include "lvm_report/model/group.h"

#include "fake_lvm.h"
#include "fullreport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace lvm_report;
using test_support::PrintTo;

constexpr uint64_t NA = PERCENT_NOT_APPLICABLE.millionths;

// Status lines in the kernel's formats (Documentation/admin-guide/
// device-mapper), each with the figure LVM makes of it.
struct StatusLine {
    const char *what;
    const char *target;  // the parser: a target type
    const char *status;
    std::optional<uint64_t> data;      // millionths; nothing: the line does not read
    std::optional<uint64_t> metadata;  // pools only
};

// The figures for a 4 MiB thin volume (8192 sectors) in a pool of 64 KiB
// chunks, or a 8000-sector one that ends inside a chunk (8064 sectors).
std::optional<std::pair<uint64_t, std::optional<uint64_t>>> figures_of(const StatusLine &line)
{
    std::string target = line.target, status = line.status;
    auto one = [](std::optional<TargetFigure> f) -> std::optional<std::pair<uint64_t, std::optional<uint64_t>>> {
        if (!f)
            return std::nullopt;
        return std::pair{f->percent.millionths, std::optional<uint64_t>()};
    };
    auto two = [](std::optional<PoolFigures> f) -> std::optional<std::pair<uint64_t, std::optional<uint64_t>>> {
        if (!f)
            return std::nullopt;
        return std::pair{f->data.millionths, std::optional<uint64_t>(f->metadata.millionths)};
    };
    if (target == "snapshot")
        return one(snapshot_figure(status));
    if (target == "mirror")
        return one(mirror_figure(status));
    if (target == "raid")
        return one(raid_figure(status));
    if (target == "thin")
        return one(thin_figure(status, 8192, 128));
    if (target == "thin_partial_chunk")
        return one(thin_figure(status, 8000, 128));
    if (target == "thin-pool")
        return two(thin_pool_figures(status));
    if (target == "cache")
        return two(cache_figures(status));
    ADD_FAILURE() << "no parser for " << target;
    return std::nullopt;
}

class StatusLines : public ::testing::TestWithParam<StatusLine> {};

TEST_P(StatusLines, ReadAsLvmReadsThem)
{
    ASSERT_TRUE(load_libdevmapper());
    const StatusLine &line = GetParam();
    auto figures = figures_of(line);
    ASSERT_EQ(figures.has_value(), line.data.has_value()) << line.status;
    if (!figures)
        return;
    EXPECT_EQ(figures->first, *line.data);
    EXPECT_EQ(figures->second, line.metadata);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceMapper, StatusLines,
    ::testing::Values(
        // COW snapshots: used/total sectors and the COW's metadata sectors.
        StatusLine{"snapshot_in_use", "snapshot", "32912/131072 16", 25109863, {}},
        StatusLine{"snapshot_only_metadata", "snapshot", "16/131072 16", 0, {}},
        StatusLine{"snapshot_one_chunk_used", "snapshot", "32/131072 16", 24414, {}},
        StatusLine{"snapshot_full", "snapshot", "131072/131072 512", 100000000, {}},
        StatusLine{"snapshot_without_metadata_count", "snapshot", "16/131072", 12207, {}},
        StatusLine{"snapshot_invalid", "snapshot", "Invalid", NA, {}},
        StatusLine{"snapshot_merge_failed", "snapshot", "Merge failed", PERCENT_MERGE_FAILED.millionths, {}},
        StatusLine{"snapshot_unreadable", "snapshot", "sixteen", {}, {}},
        // Thin pools: transaction, metadata and data blocks, mode.
        StatusLine{"thin_pool", "thin-pool",
                   "1 126/1024 32/160 - rw discard_passdown queue_if_no_space - 1024", 20000000,
                   12304687},
        StatusLine{"thin_pool_out_of_data_space", "thin-pool",
                   "5 131/1024 160/160 - out_of_data_space discard_passdown queue_if_no_space - 1024",
                   100000000, 12792968},
        StatusLine{"thin_pool_one_block_short", "thin-pool",
                   "5 131/1024 159/160 - rw discard_passdown queue_if_no_space - 1024", 99375000,
                   12792968},
        StatusLine{"thin_pool_failed", "thin-pool", "Fail", NA, NA},
        StatusLine{"thin_pool_unreadable", "thin-pool", "1 126/1024", {}, {}},
        // Thin volumes: mapped sectors over the size in whole pool chunks.
        StatusLine{"thin", "thin", "2048 4095", 25000000, {}},
        StatusLine{"thin_unmapped", "thin", "0 -", 0, {}},
        StatusLine{"thin_size_ends_inside_a_chunk", "thin_partial_chunk", "2048 4095", 25396825, {}},
        StatusLine{"thin_whole_last_chunk_mapped", "thin_partial_chunk", "8064 8063", 100000000, {}},
        StatusLine{"thin_mapping_more_than_its_size", "thin", "9000 8999", 100000000, {}},
        StatusLine{"thin_failed", "thin", "Fail", NA, {}},
        // raid: type, legs, health, in-sync/total regions, action, mismatches.
        StatusLine{"raid1_syncing", "raid", "raid1 2 Aa 61824/262144 resync 0 0 -", 23583984, {}},
        StatusLine{"raid1_in_sync", "raid", "raid1 2 AA 262144/262144 idle 0 0 -", 100000000, {}},
        // The kernel may count a leg it has yet to recover as in sync.
        StatusLine{"raid1_leg_to_recover", "raid", "raid1 2 Aa 262144/262144 idle 0 0 -", 99999618, {}},
        StatusLine{"raid5_syncing", "raid", "raid5_ls 3 aaa 1024/16384 resync 0 0 -", 6250000, {}},
        // mirror: legs, in-sync/total regions, health, log.
        StatusLine{"mirror_core_log", "mirror", "2 253:3 253:4 4/128 1 AA 1 core", 3125000, {}},
        StatusLine{"mirror_disk_log", "mirror", "2 253:3 253:4 128/128 1 AA 3 disk 253:2 A",
                   100000000, {}},
        StatusLine{"mirror_unreadable", "mirror", "2 253:3", {}, {}},
        // cache: metadata block size, metadata used/total, block size,
        // cache blocks used/total, hits and misses, dirty, features, policy.
        StatusLine{"cache_no_dirty_blocks", "cache",
                   "8 27/2048 128 0/1024 0 35 0 0 0 0 0 1 writethrough 2 migration_threshold 2048 smq 0 rw -",
                   0, 1318359},
        StatusLine{"cache_in_use", "cache",
                   "8 70/2048 128 321/1024 10 35 4 2 0 321 5 1 writeback 2 migration_threshold 2048 smq 0 rw -",
                   31347656, 3417968},
        StatusLine{"cache_failed", "cache", "Fail", NA, NA}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(DeviceMapper, ThinPoolChunkFromItsTable)
{
    EXPECT_EQ(thin_pool_chunk_sectors("253:1 253:2 128 0 1 skip_block_zeroing"), 128u);
    EXPECT_EQ(thin_pool_chunk_sectors("253:1 253:2 2097152 10"), 2097152u);
    EXPECT_EQ(thin_pool_chunk_sectors("253:1 253:2 128"), 128u);
    for (const char *bad : {"253:1 253:2", "253:1 253:2 ", "253:1 253:2 12x 0", "253:1 253:2 -1 0"})
        EXPECT_EQ(thin_pool_chunk_sectors(bad), std::nullopt) << bad;
}

// An LV of a group; its UUID is its two-letter tag padded to LVM's form, the
// group's "VG" likewise.  data, meta and copy are its report's data_percent,
// metadata_percent and copy_percent.  Each of its segments is `extents`
// extents of 4 MiB (8192 sectors).
struct Lv {
    const char *tag, *name, *attr;
    const char *pool_lv = "", *origin = "", *data = "", *meta = "", *copy = "";
    const char *segtype;
    int segments = 1, stripes = 1, extents = 1;
};

constexpr uint64_t EXTENT = 8192;  // sectors

std::string uuid_of(std::string tag)
{
    tag.resize(32, '0');
    return tag.substr(0, 6) + "-" + tag.substr(6, 4) + "-" + tag.substr(10, 4) + "-" + tag.substr(14, 4) +
           "-" + tag.substr(18, 4) + "-" + tag.substr(22, 4) + "-" + tag.substr(26);
}

// LVM's device-mapper UUID for a tagged LV's device.
std::string dm_uuid(std::string lv_tag, const std::string &layer = "")
{
    std::string vg = "VG", lv = std::move(lv_tag);
    vg.resize(32, '0');
    lv.resize(32, '0');
    return "LVM-" + vg + lv + layer;
}

std::string group_report(const std::vector<Lv> &lvs)
{
    test_support::GroupRows rows;
    rows.vg = {{"vg_name", "vg"}, {"vg_uuid", uuid_of("VG")}, {"vg_size", "1073741824"}, {"vg_free", "0"},
               {"vg_extent_size", "4194304"}};
    for (const Lv &lv : lvs) {
        rows.lvs.push_back({{"lv_uuid", uuid_of(lv.tag)}, {"lv_name", lv.name}, {"lv_attr", lv.attr},
                            {"pool_lv", lv.pool_lv}, {"origin", lv.origin}, {"data_percent", lv.data},
                            {"metadata_percent", lv.meta}, {"copy_percent", lv.copy},
                            {"seg_count", std::to_string(lv.segments)}});
        for (int s = 0; s < lv.segments; ++s)
            rows.segs.push_back({{"lv_uuid", uuid_of(lv.tag)}, {"seg_size_pe", std::to_string(lv.extents)},
                                 {"stripes", std::to_string(lv.stripes)}, {"segtype", lv.segtype}});
    }
    return test_support::fullreport(rows);
}

// Devices by device-mapper UUID, and every read asked of them.
class StandInDevices : public DeviceReader {
public:
    std::map<std::string, std::vector<DmTarget>> status, table;
    std::vector<std::string> reads;

    std::optional<std::vector<DmTarget>> read(DmLines lines, const std::string &uuid) override
    {
        reads.push_back((lines == DmLines::STATUS ? "status " : "table ") + uuid);
        auto &devices = lines == DmLines::STATUS ? status : table;
        auto found = devices.find(uuid);
        return found == devices.end() ? std::nullopt : std::optional(found->second);
    }
};

// A percentage as lv_properties.table writes it.
std::string percent_text(std::optional<Percent> percent)
{
    if (!percent)
        return "-";
    if (*percent == PERCENT_NOT_APPLICABLE)
        return "INV";
    if (*percent == PERCENT_MERGE_FAILED)
        return "INV-1";
    return std::to_string(percent->millionths);
}

std::string percents_of(const LogicalVolume &lv)
{
    const LvProperties &p = lv.properties;
    return percent_text(p.data_percent) + " " + percent_text(p.metadata_percent) + " " +
           percent_text(p.copy_percent);
}

// Each LV's data, metadata and copy percentages after the kernel was read.
std::map<std::string, std::string> answers(const std::vector<Lv> &lvs, DeviceReader &devices)
{
    std::optional<Group> group = group_from_json(group_report(lvs), "vg");
    EXPECT_TRUE(group.has_value());
    std::map<std::string, std::string> out;
    if (!group)
        return out;
    read_kernel_percents(*group, devices);
    set_lv_properties(*group);
    for (const LogicalVolume &lv : group->lvs)
        out[std::string(lv.report.name)] = percents_of(lv);
    return out;
}

// "Not applicable", as percent_text writes it.
#define INV "INV"

// Sizes differ where a device could be measured against another LV's: a
// COW against its origin, a thin volume against its pool, a cache volume
// against its cache pool.
const std::vector<Lv> EVERY_KIND = {
    {.tag = "OR", .name = "origin", .attr = "owi-aos---", .segtype = "raid1", .stripes = 2},
    {.tag = "SN", .name = "snap", .attr = "swi-a-s---", .origin = "origin", .data = "25.11", .segtype = "linear",
     .extents = 16},
    {.tag = "TP", .name = "pool", .attr = "twi-aotz--", .data = "20.00", .meta = "12.30", .segtype = "thin-pool",
     .extents = 4},
    {.tag = "TH", .name = "thin", .attr = "Vwi-a-tz--", .pool_lv = "pool", .data = "25.00", .segtype = "thin",
     .stripes = 0, .extents = 2},
    {.tag = "MI", .name = "mirror", .attr = "mwi-a-m---", .copy = "3.12", .segtype = "mirror", .segments = 2, .stripes = 2},
    {.tag = "M1", .name = "mirror1", .attr = "mwi-a-m---", .copy = "24.00", .segtype = "mirror", .stripes = 2},
    {.tag = "PM", .name = "pvmove0", .attr = "p-C-aom---", .copy = "32.03", .segtype = "mirror", .segments = 2,
     .stripes = 2},
    {.tag = "CA", .name = "cached", .attr = "Cwi-aoC---", .pool_lv = "cpool", .origin = "cached_corig",
     .data = "31.35", .meta = "3.42", .copy = "0.00", .segtype = "cache"},
    {.tag = "CP", .name = "cpool", .attr = "Cwi---C---", .data = "31.35", .meta = "3.42", .segtype = "cache-pool",
     .extents = 2},
    {.tag = "R5", .name = "r5", .attr = "rwi-a-r---", .copy = "6.25", .segtype = "raid5_ls", .stripes = 3},
};

// Each LV's data, metadata and copy percentages from the devices below, and
// from the report alone.
struct Expected {
    const char *name, *from_kernel, *from_report;
};
const Expected EXPECTED[] = {
    {"origin", INV " " INV " 23583984", INV " " INV " " INV},
    {"snap", "25109863 " INV " 100000000", "25110000 " INV " 100000000"},
    {"pool", "20000000 12304687 100000000", "20000000 12300000 100000000"},
    // 8 MiB (two extents) of which 1024 sectors are mapped.
    {"thin", "6250000 " INV " 6250000", "25000000 " INV " 25000000"},
    // 64 of 192 regions in sync.
    {"mirror", INV " " INV " 33333333", INV " " INV " 3120000"},
    {"mirror1", INV " " INV " 25000000", INV " " INV " 24000000"},
    {"pvmove0", INV " " INV " 31250000", INV " " INV " 32030000"},
    {"cached", "31347656 3417968 100000000", "31350000 3420000 100000000"},
    {"cpool", "31347656 3417968 100000000", "31350000 3420000 100000000"},
    {"r5", INV " " INV " 6250000", INV " " INV " 6250000"},
};

// The devices of EVERY_KIND as LVM made them, by device-mapper UUID.
std::map<std::string, std::vector<DmTarget>> every_kind_devices()
{
    return {
        {dm_uuid("OR", "-real"), {{"raid", "raid1 2 Aa 61824/262144 resync 0 0 -", EXTENT}}},
        // A snapshot device is as long as its origin; the status counts the
        // COW's 16 extents.
        {dm_uuid("SN"), {{"snapshot", "32912/131072 16", EXTENT}}},
        {dm_uuid("TP", "-tpool"),
         {{"thin-pool", "1 126/1024 32/160 - rw discard_passdown queue_if_no_space - 1024", 4 * EXTENT}}},
        {dm_uuid("TH"), {{"thin", "1024 2047", 2 * EXTENT}}},
        // Two segments, each its own mirror target.
        {dm_uuid("MI"),
         {{"mirror", "2 253:3 253:4 4/128 1 AA 1 core", EXTENT}, {"mirror", "2 253:5 253:6 60/64 1 AA 1 core", EXTENT}}},
        {dm_uuid("M1"), {{"mirror", "2 253:9 253:10 32/128 1 AA 1 core", EXTENT}}},
        // A pvmove copies one segment at a time; the others are linear for now.
        {dm_uuid("PM"), {{"mirror", "2 253:7 253:8 40/128 1 AA 1 core", EXTENT}, {"linear", "253:7 0", EXTENT}}},
        {dm_uuid("CA"),
         {{"cache", "8 70/2048 128 321/1024 10 35 4 2 0 321 5 1 writeback 2 migration_threshold 2048 smq 0 rw -",
           EXTENT}}},
        {dm_uuid("R5"), {{"raid", "raid5_ls 3 aaa 1024/16384 resync 0 0 -", EXTENT}}},
    };
}

TEST(KernelPercents, EveryKindFromItsDevice)
{
    ASSERT_TRUE(load_libdevmapper());
    StandInDevices devices;
    devices.status = every_kind_devices();
    devices.table[dm_uuid("TP", "-tpool")] = {{"thin-pool", "253:1 253:2 128 0 1 skip_block_zeroing", 4 * EXTENT}};
    auto got = answers(EVERY_KIND, devices);
    for (const Expected &lv : EXPECTED)
        EXPECT_EQ(got[lv.name], lv.from_kernel) << lv.name;
    // The pool's table is read once, for its chunk size.
    EXPECT_EQ(std::count(devices.reads.begin(), devices.reads.end(), "table " + dm_uuid("TP", "-tpool")), 1);
}

// Where a device is gone (removed after the report), has a status that does
// not read, or its pool's table is missing, the report's values and their
// rules stand.
TEST(KernelPercents, ReportStandsWhereDeviceCannotBeRead)
{
    ASSERT_TRUE(load_libdevmapper());
    StandInDevices devices;
    devices.status[dm_uuid("SN")] = {{"snapshot", "garbage", EXTENT}};
    // Each copying kind's device holds its target, whose status does not
    // read: a mirror's (every segment's, and a pvmove's), a raid's.
    devices.status[dm_uuid("MI")] = {{"mirror", "2 253:3", EXTENT}, {"mirror", "garbage", EXTENT}};
    devices.status[dm_uuid("M1")] = {{"mirror", "two legs", EXTENT}};
    devices.status[dm_uuid("PM")] = {{"mirror", "2 253:7 253:8 40/", EXTENT}, {"linear", "253:7 0", EXTENT}};
    devices.status[dm_uuid("R5")] = {{"raid", "raid5_ls 3 aaa", EXTENT}};
    devices.status[dm_uuid("OR", "-real")] = {{"raid", "raid1", EXTENT}};
    // The thin volume's own device is there, its pool's table is not.
    devices.status[dm_uuid("TH")] = {{"thin", "1024 2047", 2 * EXTENT}};
    auto got = answers(EVERY_KIND, devices);
    for (const Expected &lv : EXPECTED)
        EXPECT_EQ(got[lv.name], lv.from_report) << lv.name;
}

// A device changed between the report and the read: its targets are not the
// kind the report's segments say (a snapshot split off or its merge begun, a
// mirror or raid converted), or its length or number of targets is not the
// report's (an LV resized since).  The report's values stand for the LVs
// whose figures the device holds; every other LV keeps its device's.  Only a
// pvmove that is moving no segment is 100 % without a mirror target, LVM's
// own answer.
struct ChangedDevice {
    const char *what;
    std::string uuid;
    std::vector<DmTarget> targets;
    std::vector<std::string> reported;  // the LVs whose report values stand
    const char *lv = nullptr, *answer = nullptr;  // or this LV's answer
};

class ChangedDevices : public ::testing::TestWithParam<ChangedDevice> {};

TEST_P(ChangedDevices, ReportStands)
{
    ASSERT_TRUE(load_libdevmapper());
    const ChangedDevice &change = GetParam();
    StandInDevices devices;
    devices.status = every_kind_devices();
    devices.status[change.uuid] = change.targets;
    devices.table[dm_uuid("TP", "-tpool")] = {{"thin-pool", "253:1 253:2 128 0 1 skip_block_zeroing", 4 * EXTENT}};
    auto got = answers(EVERY_KIND, devices);
    for (const Expected &lv : EXPECTED) {
        bool reported = std::count(change.reported.begin(), change.reported.end(), lv.name) != 0;
        const char *answer = change.lv && change.lv == std::string(lv.name) ? change.answer
                             : reported                                      ? lv.from_report
                                                                             : lv.from_kernel;
        EXPECT_EQ(got[lv.name], answer) << lv.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    KernelPercents, ChangedDevices,
    ::testing::Values(
        // Set merging since: its own device is loaded as error.
        ChangedDevice{"snapshot_now_error", dm_uuid("SN"), {{"error", "", EXTENT}}, {"snap"}},
        // Split off (lvconvert --splitsnapshot): a plain LV.
        ChangedDevice{"snapshot_now_linear", dm_uuid("SN"), {{"linear", "253:1 0", EXTENT}}, {"snap"}},
        ChangedDevice{"snapshot_cow_grown", dm_uuid("SN"), {{"snapshot", "32912/262144 16", EXTENT}}, {"snap"}},
        ChangedDevice{"snapshot_cow_shrunk", dm_uuid("SN"), {{"snapshot", "32912/65536 16", EXTENT}}, {"snap"}},
        ChangedDevice{"snapshot_two_targets", dm_uuid("SN"),
                      {{"snapshot", "32912/131072 16", EXTENT}, {"snapshot", "32912/131072 16", EXTENT}},
                      {"snap"}},
        // A snapshot that has filled up since answers the kernel's Invalid,
        // whatever the size.
        ChangedDevice{"snapshot_invalid_since", dm_uuid("SN"), {{"snapshot", "Invalid", EXTENT}}, {}, "snap",
                      INV " " INV " 100000000"},
        ChangedDevice{"thin_pool_extended", dm_uuid("TP", "-tpool"),
                      {{"thin-pool", "1 126/1024 32/320 - rw discard_passdown queue_if_no_space - 1024", 8 * EXTENT}},
                      {"pool"}},
        ChangedDevice{"thin_pool_now_linear", dm_uuid("TP", "-tpool"), {{"linear", "253:1 0", 4 * EXTENT}}, {"pool"}},
        ChangedDevice{"thin_extended", dm_uuid("TH"), {{"thin", "1024 2047", 4 * EXTENT}}, {"thin"}},
        ChangedDevice{"thin_reduced", dm_uuid("TH"), {{"thin", "1024 2047", EXTENT}}, {"thin"}},
        ChangedDevice{"thin_now_error", dm_uuid("TH"), {{"error", "", 2 * EXTENT}}, {"thin"}},
        ChangedDevice{"cache_extended", dm_uuid("CA"),
                      {{"cache",
                        "8 70/2048 128 321/1024 10 35 4 2 0 321 5 1 writeback 2 migration_threshold 2048 smq 0 rw -",
                        2 * EXTENT}},
                      {"cached", "cpool"}},
        // Uncached since (lvconvert --uncache).
        ChangedDevice{"cache_now_linear", dm_uuid("CA"), {{"linear", "253:1 0", EXTENT}}, {"cached", "cpool"}},
        ChangedDevice{"mirror_extended", dm_uuid("MI"),
                      {{"mirror", "2 253:3 253:4 4/128 1 AA 1 core", EXTENT},
                       {"mirror", "2 253:5 253:6 60/64 1 AA 1 core", 2 * EXTENT}},
                      {"mirror"}},
        // Its two segments' length as one target.
        ChangedDevice{"mirror_one_target_of_two", dm_uuid("MI"),
                      {{"mirror", "2 253:3 253:4 4/128 1 AA 1 core", 2 * EXTENT}}, {"mirror"}},
        // Not a pvmove: a linear target is not one of its segments.
        ChangedDevice{"mirror_one_segment_now_linear", dm_uuid("MI"),
                      {{"mirror", "2 253:3 253:4 4/128 1 AA 1 core", EXTENT}, {"linear", "253:5 0", EXTENT}},
                      {"mirror"}},
        // Converted to one leg (lvconvert -m0).
        ChangedDevice{"mirror_now_one_linear_target", dm_uuid("M1"), {{"linear", "253:9 0", EXTENT}}, {"mirror1"}},
        ChangedDevice{"pvmove_moving_no_segment", dm_uuid("PM"),
                      {{"linear", "253:8 0", EXTENT}, {"linear", "253:7 0", EXTENT}}, {}, "pvmove0",
                      INV " " INV " 100000000"},
        ChangedDevice{"pvmove_extended", dm_uuid("PM"),
                      {{"mirror", "2 253:7 253:8 40/128 1 AA 1 core", EXTENT}, {"linear", "253:7 0", 2 * EXTENT}},
                      {"pvmove0"}},
        ChangedDevice{"raid1_now_error", dm_uuid("OR", "-real"), {{"error", "", EXTENT}}, {"origin"}},
        ChangedDevice{"raid5_extended", dm_uuid("R5"), {{"raid", "raid5_ls 3 aaa 1024/32768 resync 0 0 -", 2 * EXTENT}},
                      {"r5"}}),
    [](const auto &info) { return std::string(info.param.what); });

// A merging snapshot's figure is on its origin's device: 100 % until the
// snapshot-merge target is there, then the merge's counters; once the merge
// has finished (the origin linear) or where the merge's COW is not the
// snapshot's size, the report's value.
TEST(KernelPercents, MergingSnapshotReadsItsOrigin)
{
    ASSERT_TRUE(load_libdevmapper());
    const std::vector<Lv> lvs = {
        {.tag = "OR", .name = "origin", .attr = "Owi-aos---", .segtype = "linear"},
        {.tag = "SN", .name = "snap", .attr = "Swi-a-s---", .origin = "origin", .segtype = "linear", .extents = 16},
    };
    struct Case {
        const char *what;
        std::vector<DmTarget> origin;
        const char *snapshot;
    };
    const Case cases[] = {
        {"deferred", {{"snapshot-origin", "253:1", EXTENT}}, "100000000 " INV " 100000000"},
        {"running", {{"snapshot-merge", "8192/131072 16", EXTENT}}, "6250000 " INV " 100000000"},
        {"done", {{"snapshot-merge", "16/131072 16", EXTENT}}, "0 " INV " 100000000"},
        {"failed", {{"snapshot-merge", "Merge failed", EXTENT}}, "INV-1 " INV " 100000000"},
        {"finished_origin_linear", {{"linear", "254:0 2048", EXTENT}}, INV " " INV " 100000000"},
        {"cow_not_the_snapshots", {{"snapshot-merge", "8192/262144 16", EXTENT}}, INV " " INV " 100000000"},
        {"origin_gone", {}, INV " " INV " 100000000"},
    };
    for (const Case &c : cases) {
        StandInDevices devices;
        if (!c.origin.empty())
            devices.status[dm_uuid("OR")] = c.origin;
        // The merging COW's own device is loaded as error; it is not read.
        devices.status[dm_uuid("SN")] = {{"error", "", EXTENT}};
        auto got = answers(lvs, devices);
        EXPECT_EQ(got["snap"], c.snapshot) << c.what;
        EXPECT_EQ(got["origin"], INV " " INV " 100000000") << c.what;
        EXPECT_EQ(std::count(devices.reads.begin(), devices.reads.end(), "status " + dm_uuid("SN")), 0)
            << c.what;
    }
}

// Nothing is asked of device-mapper for a group with no active LV, nor for
// the inactive LVs of a group.
TEST(KernelPercents, InactiveLvsAreNotRead)
{
    StandInDevices devices;
    std::vector<Lv> lvs = {
        {.tag = "TP", .name = "pool", .attr = "twi---tz--", .segtype = "thin-pool"},
        {.tag = "MI", .name = "mirror", .attr = "mwi-X-m---", .segtype = "mirror", .segments = 2, .stripes = 2},
    };
    auto got = answers(lvs, devices);
    EXPECT_TRUE(devices.reads.empty());
    lvs.push_back({.tag = "R1", .name = "r1", .attr = "rwi-a-r---", .copy = "50.00", .segtype = "raid1", .stripes = 2});
    answers(lvs, devices);
    EXPECT_EQ(devices.reads, std::vector<std::string>{"status " + dm_uuid("R1")});
}

}  // namespace

namespace {

using test_support::FakeLvmTest;
using test_support::ProgramRun;

// Through the tool: a group with no active LV (every group on a machine
// without device-mapper) does not even load libdevmapper; an active LV whose
// device cannot be read (no driver here, no such device on a machine with
// one) keeps the report's values.
class KernelPercentsShow : public FakeLvmTest {};

TEST_F(KernelPercentsShow, NoActiveLvLoadsNothing)
{
    const std::vector<Lv> lvs = {
        {.tag = "TP", .name = "pool", .attr = "twi---tz--", .segtype = "thin-pool"},
        {.tag = "LI", .name = "lv", .attr = "-wi-XX----", .segtype = "linear"},
    };
    ProgramRun run = run_with_answer({"show", "vg"}, group_report(lvs), {{"LD_DEBUG", "libs"}});
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.err.find("libdevmapper"), std::string::npos) << run.err;
}

TEST_F(KernelPercentsShow, UnreadableDeviceKeepsTheReportsValues)
{
    const std::vector<Lv> lvs = {
        {.tag = "SN", .name = "snap", .attr = "swi-a-s---", .origin = "origin", .data = "25.11", .segtype = "linear"},
        {.tag = "R1", .name = "r1", .attr = "rwi-a-r---", .copy = "23.58", .segtype = "raid1", .stripes = 2},
    };
    ProgramRun run = run_with_answer({"show", "vg"}, group_report(lvs));
    ASSERT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("25110000"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("23580000"), std::string::npos) << run.out;
}

}  // namespace
