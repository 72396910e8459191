// The one place that reads LVM's JSON report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvm_report {

// A sub-report ("vg", "pv", "lv", "seg", ...) and the columns wanted from it.
struct ReportSection {
    const char *name;
    std::vector<const char *> columns;
};

// The rows of one sub-report, each cell the column's value as LVM printed it.
struct ReportTable {
    std::size_t width = 0;           // wanted columns per row
    std::vector<std::string> cells;  // row after row, columns in the asked order

    std::size_t rows() const { return width ? cells.size() / width : 0; }
    const std::string &cell(std::size_t row, std::size_t column) const
    {
        return cells[row * width + column];
    }
};

// Reads a report of the shape
//   {"report": [{"<section>": [{"<column>": value, ...}, ...], ...}, ...], ...}
// into one table for each wanted section, in the order asked.  A value is a
// string, a number (kept as its text) or null (kept as "", which is how older
// LVM prints an undefined value).  Rows of one section from several report
// objects are appended in order; other sections, columns and top-level
// members (such as the "log" of later LVM versions) are passed over.
// Text that is not valid UTF-8 is repaired first.  Nothing unless the whole
// text is JSON of that shape and every row holds every wanted column, none
// of them a string with a NUL character.
std::optional<std::vector<ReportTable>> read_report(std::string_view json,
                                                    const std::vector<ReportSection> &sections);

}  // namespace lvm_report
