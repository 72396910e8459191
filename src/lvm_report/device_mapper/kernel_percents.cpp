// SPDX-License-Identifier: GPL-2.0-or-later
// The percentages device-mapper counts, read from the LVs' devices right after
// the report, the way LVM's old library read them (lib/activate/dev_manager.c
// and the segment types' target_percent in LVM2): each LV's device is found by
// LVM's device-mapper UUID, its targets' status lines are read by
// libdevmapper's parsers and turned into percentages by dm_make_percent.
// Whatever cannot be read this way keeps the report's value.
#include "lvm_report/device_mapper/device_mapper.h"
#include "lvm_report/model/group.h"

#include <unordered_map>
#include <unordered_set>

namespace lvm_report {

namespace {

void append_without_dashes(std::string &out, std::string_view uuid)
{
    for (char c : uuid)
        if (c != '-')
            out += c;
}

// LVM's name for a device's figures from several targets of one type (a
// mirror of several segments): the totals of their counters, except where
// one alone decides.  LVM passes the totals through 32 bits on the way;
// here they keep their 64.
Percent combine(Percent overall, Percent next, uint64_t numerator, uint64_t denominator)
{
    if (overall == PERCENT_MERGE_FAILED || next == PERCENT_MERGE_FAILED)
        return PERCENT_MERGE_FAILED;
    if (overall == PERCENT_NOT_APPLICABLE || next == PERCENT_NOT_APPLICABLE)
        return PERCENT_NOT_APPLICABLE;
    if (overall == next && (next == PERCENT_100 || next == PERCENT_0))
        return next;
    return make_percent(numerator, denominator);
}

// Whether a device's live table is the one the report describes for an LV
// of one or more segments: as many targets as the LV has segments, as long
// together as the LV, each of a type `is_kind` takes.  A device that is not
// is no longer that LV as the report saw it (resized, converted or split off
// since), and its figures would go with none of the report's.
template <typename Kind>
bool is_as_reported(const std::vector<DmTarget> &targets, const LogicalVolume &lv, Kind is_kind)
{
    uint64_t sectors = 0;
    for (const DmTarget &target : targets) {
        if (!is_kind(target.type))
            return false;
        sectors += target.sectors;
    }
    return !targets.empty() && targets.size() == lv.seg_count && sectors == lv.size / 512;
}

// The parameters of the one target of a pool's, a thin or a cache volume's
// device, when the device is the one the report describes.
std::optional<std::string> lv_target(const LogicalVolume &lv, std::optional<std::vector<DmTarget>> targets,
                                     std::string_view type)
{
    if (!targets || !is_as_reported(*targets, lv, [type](std::string_view t) { return t == type; }))
        return std::nullopt;
    return std::move(targets->front().params);
}

// The figure of a device from its targets that `reads` takes, combined;
// 100 % when it has none of them (a pvmove that is moving no segment: LVM's
// answer).  Nothing when one of them does not read.
template <typename Reads, typename Figure>
std::optional<Percent> device_percent(const std::vector<DmTarget> &targets, Reads reads, Figure figure)
{
    std::optional<Percent> overall;
    uint64_t numerator = 0, denominator = 0;
    for (const DmTarget &target : targets) {
        if (!reads(target.type))
            continue;
        std::optional<TargetFigure> next = figure(target.params);
        if (!next)
            return std::nullopt;
        numerator += next->numerator;
        denominator += next->denominator;
        overall = overall ? combine(*overall, next->percent, numerator, denominator) : next->percent;
    }
    return overall.value_or(PERCENT_100);
}

bool is_mirror_target(std::string_view type)
{
    return type == "mirror";
}

bool is_raid_target(std::string_view type)
{
    return type.find("raid") != std::string_view::npos;
}

class KernelRead {
public:
    KernelRead(Group &vg, DeviceReader &devices) : vg_(vg), devices_(devices)
    {
        for (LogicalVolume &lv : vg.lvs) {
            by_name_.emplace(lv.report.name, &lv);
            if (is_cow_snapshot(lv))
                cow_origins_.insert(lv.report.origin);
        }
    }

    void read(LogicalVolume &lv)
    {
        std::string_view segtype = lv.first_segment.segtype;
        if (is_cow_snapshot(lv))
            read_snapshot(lv);
        else if (segtype == "thin-pool")
            read_thin_pool(lv);
        else if (segtype == "thin")
            read_thin(lv);
        else if (segtype == "cache")
            read_cache(lv);
        else if (!is_one_plain_segment(lv) && (segtype == "mirror" || is_raid_with_copies(lv)))
            read_copies(lv);
    }

private:
    // LVM's device-mapper UUID of an LV's device, or of one of its layers.
    std::string uuid(const LogicalVolume &lv, std::string_view layer) const
    {
        std::string id = "LVM-";
        append_without_dashes(id, vg_.uuid);
        append_without_dashes(id, lv.report.uuid);
        if (!layer.empty())
            (id += '-') += layer;
        return id;
    }

    // The layer whose device carries an LV's own segments: a thin pool's
    // "tpool", an origin's "real" under its snapshot-origin device.
    std::string_view layer(const LogicalVolume &lv) const
    {
        if (lv.first_segment.segtype == "thin-pool")
            return "tpool";
        if (cow_origins_.count(lv.report.name) || attr_at(lv, 0) == 'e')
            return "real";
        return "";
    }

    std::optional<std::vector<DmTarget>> status(const LogicalVolume &lv, std::string_view layer)
    {
        return devices_.read(DmLines::STATUS, uuid(lv, layer));
    }

    LogicalVolume *named(std::string_view name) const
    {
        auto found = by_name_.find(name);
        return found == by_name_.end() ? nullptr : found->second;
    }

    // A COW snapshot's figure is on its own device, a merging one's on its
    // origin's: the merge's, once the snapshot-merge target is there.  The
    // device is as long as the origin; the COW's own size is the status's
    // total, which must be the snapshot LV's ("Invalid" and "Merge failed"
    // count nothing and stand whatever the size).
    void read_snapshot(LogicalVolume &lv)
    {
        bool merging = attr_at(lv, 0) == 'S';
        const LogicalVolume *device = merging ? named(lv.report.origin) : &lv;
        std::optional<std::vector<DmTarget>> targets = device ? status(*device, "") : std::nullopt;
        if (!targets || targets->size() != 1)
            return;
        const DmTarget &target = targets->front();
        // The merge waits for the origin to close: the old library's 100 %.
        if (merging && target.type == "snapshot-origin") {
            lv.kernel.data = PERCENT_100;
            return;
        }
        if (target.type != (merging ? "snapshot-merge" : "snapshot"))
            return;
        std::optional<TargetFigure> figure = snapshot_figure(target.params);
        if (figure && (!is_figure(figure->percent) || figure->denominator == lv.size / 512))
            lv.kernel.data = figure->percent;
    }

    void read_thin_pool(LogicalVolume &lv)
    {
        std::optional<std::string> pool = lv_target(lv, status(lv, "tpool"), "thin-pool");
        if (std::optional<PoolFigures> figures = pool ? thin_pool_figures(*pool) : std::nullopt)
            set_pool_figures(lv, *figures);
    }

    // A thin volume's figure counts whole chunks of its pool, whose size is
    // in the pool's table.
    void read_thin(LogicalVolume &lv)
    {
        LogicalVolume *pool = named(lv.report.pool_lv);
        std::optional<uint64_t> chunk = pool ? chunk_sectors(*pool) : std::nullopt;
        std::optional<std::string> thin = chunk ? lv_target(lv, status(lv, layer(lv)), "thin") : std::nullopt;
        if (std::optional<TargetFigure> figure = thin ? thin_figure(*thin, lv.size / 512, *chunk)
                                                       : std::nullopt)
            lv.kernel.data = lv.kernel.copy = figure->percent;
    }

    std::optional<uint64_t> chunk_sectors(const LogicalVolume &pool)
    {
        std::string_view name = pool.report.name;
        auto known = pool_chunks_.find(name);
        if (known != pool_chunks_.end())
            return known->second;
        // The chunk size of a pool resized since the report is still its own.
        std::optional<std::vector<DmTarget>> table = devices_.read(DmLines::TABLE, uuid(pool, "tpool"));
        return pool_chunks_[name] = table && table->size() == 1 && table->front().type == "thin-pool"
                                        ? thin_pool_chunk_sectors(table->front().params)
                                        : std::nullopt;
    }

    // A cache pool in use has its cache volume's figures.
    void read_cache(LogicalVolume &lv)
    {
        std::optional<std::string> cache = lv_target(lv, status(lv, layer(lv)), "cache");
        std::optional<PoolFigures> figures = cache ? cache_figures(*cache) : std::nullopt;
        if (!figures)
            return;
        set_pool_figures(lv, *figures);
        LogicalVolume *pool = named(lv.report.pool_lv);
        if (pool && pool->first_segment.segtype == "cache-pool")
            set_pool_figures(*pool, *figures);
    }

    // A mirror's (a pvmove's) or a raid's in-sync regions, over the targets
    // of its segments: a mirror's are mirror targets, a raid's raid targets,
    // and a pvmove loads the segments it is not moving (yet, or any more) as
    // linear ones, which count for nothing.
    void read_copies(LogicalVolume &lv)
    {
        bool mirror = lv.first_segment.segtype == "mirror";
        bool pvmove = attr_at(lv, 0) == 'p';
        std::optional<std::vector<DmTarget>> targets = status(lv, layer(lv));
        if (!targets || !is_as_reported(*targets, lv, [&](std::string_view type) {
                return mirror ? is_mirror_target(type) || (pvmove && type == "linear") : is_raid_target(type);
            }))
            return;
        std::optional<Percent> percent = mirror ? device_percent(*targets, is_mirror_target, mirror_figure)
                                                : device_percent(*targets, is_raid_target, raid_figure);
        if (percent)
            lv.kernel.copy = *percent;
    }

    static void set_pool_figures(LogicalVolume &lv, const PoolFigures &figures)
    {
        lv.kernel.data = figures.data;
        lv.kernel.metadata = figures.metadata;
    }

    Group &vg_;
    DeviceReader &devices_;
    std::unordered_map<std::string_view, LogicalVolume *> by_name_;
    std::unordered_set<std::string_view> cow_origins_;
    std::unordered_map<std::string_view, std::optional<uint64_t>> pool_chunks_;
};

bool any_active(const Group &vg)
{
    for (const LogicalVolume &lv : vg.lvs)
        if (is_active(lv))
            return true;
    return false;
}

}  // namespace

void read_kernel_percents(Group &vg, DeviceReader &devices)
{
    if (!any_active(vg))
        return;
    KernelRead read(vg, devices);
    for (LogicalVolume &lv : vg.lvs)
        if (is_active(lv))
            read.read(lv);
}

void read_kernel_percents(Group &vg)
{
    if (!any_active(vg))
        return;
    if (DeviceReader *devices = kernel_devices())
        read_kernel_percents(vg, *devices);
}

}  // namespace lvm_report
