// SPDX-License-Identifier: GPL-2.0-or-later
// Device-mapper, through LVM's own library for it (libdevmapper): devices'
// status and table lines, and the figures in them, read by the library's own
// parsers and turned into percentages by its dm_make_percent, as LVM does.
//
// The library is loaded the first time an active LV needs the kernel's
// counters, so that runs which need none (every `list`, every inactive
// group) do not pay for loading it and the libraries it needs.  Only
// device_mapper.cpp includes libdevmapper.h, and only the facade (lvm_app.cpp)
// the application interface, lvm_app.h: both declare a global dm_list.
#pragma once

#include "lvm_report/model/percent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvm_report {

// Loads libdevmapper if it is not loaded yet; false when it cannot be.  Its
// messages are silenced: where it fails, the report's values stand.
bool load_libdevmapper();

// The library's dm_make_percent.  The library must be loaded.
Percent make_percent(uint64_t numerator, uint64_t denominator);

// One target's figure as LVM computes it, and the counters it adds to the
// totals of a device with several such targets.
struct TargetFigure {
    Percent percent;
    uint64_t numerator = 0;
    uint64_t denominator = 0;
};

// A pool's two figures.
struct PoolFigures {
    Percent data;
    Percent metadata;
};

// The figures in one target's status line, each with LVM's rules; nothing
// when the line does not read as that target's status (or the library is not
// loaded).
//   snapshot, snapshot-merge: used/total sectors; "Invalid" is not applicable,
//     "Merge failed" failed, a COW holding only its metadata 0 %
std::optional<TargetFigure> snapshot_figure(const std::string &status);
//   mirror: in-sync/total regions
std::optional<TargetFigure> mirror_figure(const std::string &status);
//   raid: in-sync/total regions (the library counts a leg still coming into
//     sync as one region short)
std::optional<TargetFigure> raid_figure(const std::string &status);
//   thin: mapped sectors over the LV's size rounded up to whole pool chunks,
//     at most 100 %; "Fail" is not applicable
std::optional<TargetFigure> thin_figure(const std::string &status, uint64_t size_sectors,
                                        uint64_t chunk_sectors);
//   thin-pool: used/total data and metadata blocks; "Fail" and "Error" are not
//     applicable
std::optional<PoolFigures> thin_pool_figures(const std::string &status);
//   cache: used/total cache blocks and metadata blocks; "Fail" and "Error"
//     are not applicable
std::optional<PoolFigures> cache_figures(const std::string &status);

// A thin pool's chunk size in sectors from its thin-pool table line
// ("<metadata dev> <data dev> <data block size> <low water mark> ...").
std::optional<uint64_t> thin_pool_chunk_sectors(std::string_view table);

// One target of a device's live table: its type ("snapshot", "raid", ...),
// its status or table parameters, and its length in 512-byte sectors.
struct DmTarget {
    std::string type;
    std::string params;
    uint64_t sectors = 0;
};

enum class DmLines { STATUS, TABLE };

// Where the layer reads devices from: the kernel, or a test's stand-in.
class DeviceReader {
public:
    virtual ~DeviceReader() = default;
    // The targets of the device with this device-mapper UUID, in table order,
    // read without a flush; nothing when there is no such device, it has no
    // live table, or it cannot be read.
    virtual std::optional<std::vector<DmTarget>> read(DmLines lines, const std::string &uuid) = 0;
};

// The kernel's devices, through libdevmapper (loaded by this call); null when
// the library or the kernel's device-mapper control node is not there.
DeviceReader *kernel_devices();

}  // namespace lvm_report
