// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/device_mapper/device_mapper.h"

#include <libdevmapper.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace lvm_report {

namespace {

// The libdevmapper functions the layer calls, resolved from the library.
#define LIBDEVMAPPER_FUNCTIONS(F)                                                                  \
    F(dm_log_with_errno_init)                                                                      \
    F(dm_task_create)                                                                              \
    F(dm_task_destroy)                                                                             \
    F(dm_task_set_uuid)                                                                            \
    F(dm_task_no_open_count)                                                                       \
    F(dm_task_no_flush)                                                                            \
    F(dm_task_run)                                                                                 \
    F(dm_task_get_info)                                                                            \
    F(dm_get_next_target)                                                                          \
    F(dm_pool_create)                                                                              \
    F(dm_pool_destroy)                                                                             \
    F(dm_get_status_snapshot)                                                                      \
    F(dm_get_status_thin_pool)                                                                     \
    F(dm_get_status_thin)                                                                          \
    F(dm_get_status_mirror)                                                                        \
    F(dm_get_status_raid)                                                                          \
    F(dm_get_status_cache)                                                                         \
    F(dm_make_percent)

// One pointer for each listed function, typed by its declaration in libdevmapper.h, so calls
// through the struct are checked like direct ones. A function added to the list is both declared
// here and looked up by load().
struct Libdevmapper {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the name being declared
#define DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
    LIBDEVMAPPER_FUNCTIONS(DECLARE_FUNCTION)
#undef DECLARE_FUNCTION
};

void quiet(int, const char *, int, int, const char *, ...) {}

// All or nothing: a library that lacks even one listed function counts as no library, so whoever
// gets a Libdevmapper can call any member without testing it for null.
std::optional<Libdevmapper> load()
{
    // Never unloaded: its destructor checks at exit that nothing was leaked.
    void *library = dlopen(KESTRO_LIBDEVMAPPER_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return std::nullopt;
    Libdevmapper dm;
    bool resolved = true;
#define RESOLVE_FUNCTION(name)                                                                     \
    dm.name = reinterpret_cast<decltype(dm.name)>(dlsym(library, #name));                          \
    resolved = resolved && dm.name;
    LIBDEVMAPPER_FUNCTIONS(RESOLVE_FUNCTION)
#undef RESOLVE_FUNCTION
    if (!resolved) {
        dlclose(library);
        return std::nullopt;
    }
    // The first call into the library, so that no later one can print through its default logger.
    dm.dm_log_with_errno_init(quiet);
    return dm;
}

// The first call loads the library and later calls get the same answer, a failure included: it is
// not tried again. The struct is static, so the deleters and KernelDevices can hold plain pointers
// and references to it.
const Libdevmapper *library()
{
    static const std::optional<Libdevmapper> loaded = load();
    return loaded ? &*loaded : nullptr;
}

// A memory pool for one parse; the parsed structure lives in it.
struct PoolDeleter {
    const Libdevmapper *dm;
    void operator()(dm_pool *pool) const { dm->dm_pool_destroy(pool); }
};
using Pool = std::unique_ptr<dm_pool, PoolDeleter>;

// Runs libdevmapper's parser for one target type on a status line; the
// parsed structure is handed to `figure` while its pool lives.
template <typename Status, typename Figure>
auto parse(int (*Libdevmapper::*parser)(dm_pool *, const char *, Status **),
           const std::string &status, Figure figure) -> decltype(figure(*(Status *)nullptr))
{
    // The parser is named by a member pointer, since its address is known only once the library is
    // loaded. The return type is figure's own optional, so one template serves TargetFigure and
    // PoolFigures.
    const Libdevmapper *dm = library();
    if (!dm)
        return std::nullopt;
    Pool pool(dm->dm_pool_create("kestro-lvm", 1024), PoolDeleter{dm});
    Status *parsed = nullptr;
    if (!pool || !(dm->*parser)(pool.get(), status.c_str(), &parsed) || !parsed)
        return std::nullopt;
    // The pool is destroyed on return, so figure must copy out the numbers it needs and return
    // nothing that points into parsed.
    return figure(*parsed);
}

struct TaskDeleter {
    const Libdevmapper *dm;
    void operator()(dm_task *task) const { dm->dm_task_destroy(task); }
};

class KernelDevices : public DeviceReader {
public:
    explicit KernelDevices(const Libdevmapper &dm) : dm_(dm) {}

    // One task for each call, and all targets or nothing: a single target without type or
    // parameters gives up the whole device, so a caller does not take part of a table for all of
    // it.
    std::optional<std::vector<DmTarget>> read(DmLines lines, const std::string &uuid) override
    {
        std::unique_ptr<dm_task, TaskDeleter> task(
            dm_.dm_task_create(lines == DmLines::STATUS ? DM_DEVICE_STATUS : DM_DEVICE_TABLE),
            TaskDeleter{&dm_});
        dm_info info{};
        // Without DM_NOFLUSH_FLAG a thin pool's or a cache's status commits
        // its metadata first: a write to what is reported on, and a wait,
        // unkillable, on a metadata device that is suspended or slow.  LVM
        // asks for status without it (dev_manager's _setup_task_run); for a
        // table the kernel ignores it.
        if (!task || !dm_.dm_task_set_uuid(task.get(), uuid.c_str()) ||
            !dm_.dm_task_no_open_count(task.get()) || !dm_.dm_task_no_flush(task.get()) ||
            !dm_.dm_task_run(task.get()) ||
            !dm_.dm_task_get_info(task.get(), &info) || !info.exists || !info.live_table)
            return std::nullopt;
        std::vector<DmTarget> targets;
        void *next = nullptr;
        // A null next means both start and end: the call that yields the last target also returns
        // null. So the target is stored before next is tested; with two targets, testing first
        // would lose the second. A table with no targets leaves type null and gives nothing.
        do {
            uint64_t start, length;
            char *type = nullptr, *params = nullptr;
            next = dm_.dm_get_next_target(task.get(), next, &start, &length, &type, &params);
            if (!type || !params)
                return std::nullopt;
            // DmTarget's strings copy the text, which belongs to the task and goes with it on
            // return.
            targets.push_back({type, params, length});
        } while (next);
        return targets;
    }

private:
    const Libdevmapper &dm_;
};

}  // namespace

bool load_libdevmapper()
{
    return library() != nullptr;
}

Percent make_percent(uint64_t numerator, uint64_t denominator)
{
    // dm_percent_t's negative values, stored unsigned, are the old
    // library's: -1 not applicable, -2 failed.
    const dm_percent_t percent = library()->dm_make_percent(numerator, denominator);
    // Widened with its sign first: -1 becomes 18446744073709551615, not the 4294967295 that a
    // 32-bit unsigned step would give.
    return Percent{static_cast<uint64_t>(static_cast<int64_t>(percent))};
}

std::optional<TargetFigure> snapshot_figure(const std::string &status)
{
    return parse(&Libdevmapper::dm_get_status_snapshot, status,
                 [](const dm_status_snapshot &s) -> std::optional<TargetFigure> {
                     // These two states are settled before the counters are looked at. Their
                     // figures leave numerator and denominator at 0, so they add nothing to a
                     // device's totals.
                     if (s.invalid)
                         return TargetFigure{PERCENT_NOT_APPLICABLE};
                     if (s.merge_failed)
                         return TargetFigure{PERCENT_MERGE_FAILED};
                     // Only the COW's own metadata in use: nothing to merge.
                     Percent percent = s.has_metadata_sectors && s.used_sectors == s.metadata_sectors
                                           ? PERCENT_0
                                       : s.used_sectors == s.total_sectors
                                           ? PERCENT_100
                                           : make_percent(s.used_sectors, s.total_sectors);
                     // The counters go out as read even where the percentage was chosen by rule:
                     // 16 sectors used, all metadata, of 1024 is 0 %, yet adds 16 and 1024 to the
                     // totals.
                     return TargetFigure{percent, s.used_sectors, s.total_sectors};
                 });
}

std::optional<TargetFigure> mirror_figure(const std::string &status)
{
    return parse(&Libdevmapper::dm_get_status_mirror, status,
                 [](const dm_status_mirror &s) -> std::optional<TargetFigure> {
                     // The region counts go along with the percentage, because percentages of
                     // targets of different sizes cannot simply be averaged.
                     return TargetFigure{make_percent(s.insync_regions, s.total_regions),
                                         s.insync_regions, s.total_regions};
                 });
}

std::optional<TargetFigure> raid_figure(const std::string &status)
{
    return parse(&Libdevmapper::dm_get_status_raid, status,
                 [](const dm_status_raid &s) -> std::optional<TargetFigure> {
                     return TargetFigure{make_percent(s.insync_regions, s.total_regions),
                                         s.insync_regions, s.total_regions};
                 });
}

std::optional<TargetFigure> thin_figure(const std::string &status, uint64_t size_sectors,
                                        uint64_t chunk_sectors)
{
    // Guards the division below; thin_pool_chunk_sectors returns 0 for a table that says 0.
    if (chunk_sectors == 0)
        return std::nullopt;
    return parse(&Libdevmapper::dm_get_status_thin, status,
                 [&](const dm_status_thin &s) -> std::optional<TargetFigure> {
                     if (s.fail)
                         return TargetFigure{PERCENT_NOT_APPLICABLE};
                     // The pool hands out whole chunks.
                     uint64_t chunks = (size_sectors + chunk_sectors - 1) / chunk_sectors;
                     // Rounded up: 1000 sectors in chunks of 128 make (1000 + 127) / 128 = 8
                     // chunks, 1024 sectors. A fully mapped LV then reads 1024 of 1024, not 1024
                     // of 1000.
                     uint64_t total = chunks * chunk_sectors;
                     // The size comes from the caller and the mapped count from the status line,
                     // so they can disagree; 1152 mapped of 1024 counts as 1024.
                     uint64_t mapped = std::min(s.mapped_sectors, total);
                     return TargetFigure{make_percent(mapped, total), mapped, total};
                 });
}

std::optional<PoolFigures> thin_pool_figures(const std::string &status)
{
    return parse(&Libdevmapper::dm_get_status_thin_pool, status,
                 [](const dm_status_thin_pool &s) -> std::optional<PoolFigures> {
                     // A pool in either state has no counts to divide, so both figures are set
                     // without reading them.
                     if (s.fail || s.error)
                         return PoolFigures{PERCENT_NOT_APPLICABLE, PERCENT_NOT_APPLICABLE};
                     return PoolFigures{make_percent(s.used_data_blocks, s.total_data_blocks),
                                        make_percent(s.used_metadata_blocks, s.total_metadata_blocks)};
                 });
}

std::optional<PoolFigures> cache_figures(const std::string &status)
{
    return parse(&Libdevmapper::dm_get_status_cache, status,
                 [](const dm_status_cache &s) -> std::optional<PoolFigures> {
                     if (s.fail || s.error)
                         return PoolFigures{PERCENT_NOT_APPLICABLE, PERCENT_NOT_APPLICABLE};
                     return PoolFigures{make_percent(s.used_blocks, s.total_blocks),
                                        make_percent(s.metadata_used_blocks, s.metadata_total_blocks)};
                 });
}

std::optional<uint64_t> thin_pool_chunk_sectors(std::string_view table)
{
    // The third field, each field followed by one space.
    for (int field = 0; field < 2; ++field) {
        // Each round drops one field and the space after it: "253:0 253:1 128 0" becomes "253:1
        // 128 0", then "128 0". A line with fewer than two spaces gives nothing.
        std::size_t space = table.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        table.remove_prefix(space + 1);
    }
    uint64_t sectors = 0;
    auto [end, error] = std::from_chars(table.data(), table.data() + table.size(), sectors);
    // The number must fill its field: "128" and "128 0" pass, while "128k", an empty field and a
    // value too large for 64 bits give nothing.
    if (error != std::errc() || end == table.data() ||
        (end != table.data() + table.size() && *end != ' '))
        return std::nullopt;
    return sectors;
}

DeviceReader *kernel_devices()
{
    // Without the kernel's driver there is nothing to read; libdevmapper
    // would try to create the control node where it is missing.
    struct stat control;
    // Asked on every call and before library(), so a host without the node does not load the
    // library, and a node that appears later is noticed.
    if (stat("/dev/mapper/control", &control) != 0 || !S_ISCHR(control.st_mode))
        return nullptr;
    static std::optional<KernelDevices> devices;
    // The reader is made once and lives in static storage, so callers share one object and must
    // not delete it.
    if (!devices && library())
        devices.emplace(*library());
    return devices ? &*devices : nullptr;
}

}  // namespace lvm_report
