// SPDX-License-Identifier: GPL-2.0-or-later
// A test's fullreport of one group, made from the layer's own column tables
// (lvm_report/process/lvm_commands.h) as LVM prints it: every row holds each
// column its sub-report is asked for, in that order, so that a column added
// there (an LV property's row) is in every test's report.  Header-only: it
// reads the layer's tables, which test_support does not link.
#pragma once

#include "fake_lvm.h"
#include "lvm_report/process/lvm_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// One group's rows, each an object of column -> cell: a string, or a number
// or null as LVM's json_std prints them.  A cell left out is "".
struct GroupRows {
    nlohmann::json vg = nlohmann::json::object();
    std::vector<nlohmann::json> pvs, lvs, segs;
};

// The report's text, strings as as_lvm_prints writes them.  A cell of a
// column the layer does not ask for throws std::invalid_argument: the layer
// would never read it.
inline std::string fullreport(const GroupRows &rows)
{
    using lvm_report::VG_REPORT;
    std::vector<const std::vector<nlohmann::json> *> section_rows(VG_REPORT.size());
    const std::vector<nlohmann::json> vgs = {rows.vg};
    section_rows[lvm_report::VG_SECTION] = &vgs;
    section_rows[lvm_report::PV_SECTION] = &rows.pvs;
    section_rows[lvm_report::LV_SECTION] = &rows.lvs;
    section_rows[lvm_report::SEG_SECTION] = &rows.segs;
    std::string out = R"({"report":[{)";
    for (std::size_t s = 0; s < VG_REPORT.size(); ++s) {
        const lvm_report::ReportSection &section = VG_REPORT[s];
        out += std::string(s ? "," : "") + "\"" + section.name + "\":[";
        for (const nlohmann::json &cells : *section_rows[s]) {
            for (const auto &cell : cells.items())
                if (std::find(section.columns.begin(), section.columns.end(), cell.key()) == section.columns.end())
                    throw std::invalid_argument(cell.key() + " is not a column of \"" + section.name + "\"");
            out += &cells == &section_rows[s]->front() ? "{" : ",{";
            for (const char *column : section.columns) {
                const nlohmann::json cell = cells.contains(column) ? cells.at(column) : nlohmann::json("");
                out += std::string(column == section.columns.front() ? "" : ",") + "\"" + column +
                       "\":" + (cell.is_string() ? as_lvm_prints(cell) : cell.dump());
            }
            out += "}";
        }
        out += "]";
    }
    return out + "}]}";
}

}  // namespace test_support
