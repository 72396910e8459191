// SPDX-License-Identifier: GPL-2.0-or-later
// The one place that reads LVM's JSON report.
#pragma once

#include <cstddef>
#include <deque>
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

// The rows of one sub-report, each cell the column's value as LVM printed
// it.  A NUL follows every cell's text, so its data() is also a C string.
struct ReportTable {
    std::size_t width = 0;                // wanted columns per row
    std::vector<std::string_view> cells;  // row after row, columns in the asked order

    std::size_t rows() const { return width ? cells.size() / width : 0; }
    std::string_view cell(std::size_t row, std::size_t column) const
    {
        return cells[row * width + column];
    }
};

// A report as read: for each of its report objects (fullreport prints one
// for each group; vgs one for all), a table for each section asked for, in
// that order; and the text their cells point into.  Moving it keeps the
// cells good.
struct Report {
    std::vector<std::vector<ReportTable>> objects;
    std::vector<char> text;          // the report, its strings decoded in place
    std::deque<std::string> values;  // cells that could not stay in the text

    // The first report object's table of a section: a report of one object.
    const ReportTable &operator[](std::size_t section) const { return objects.front()[section]; }
};

// Why a text is not the report asked for.
struct Unreadable {
    // Where the reading stopped ("at byte 1234", the text's size where it
    // read whole), and what the report lacks there if it is JSON but not of
    // the shape asked for ("at byte 1234: no \"seg\" sub-report").
    std::string where;
};

// Reads a report of the shape
//   {"report": [{"<section>": [{"<column>": value, ...}, ...], ...}, ...], ...}
// into one table for each wanted section, in the order asked, for each
// report object.  A value is a string, a number (kept as its text) or null
// (kept as "", which is how older LVM prints an undefined value).  Other
// sections, columns and top-level members (such as the "log" of later LVM
// versions) are passed over.
// Strings are read as LVM writes them (json_scanner.h): \" is a quote and
// every other byte the value's own, so that a device path holding "\x20",
// "\t" or a raw control byte is the name `pvs` prints.  A kept value that is
// not valid UTF-8 is repaired (surrogates' bytes too).
// The one value that reads wrongly is one that ends in a backslash: LVM
// prints it ...\", an escaped quote, and the string runs on.  Between a
// value and the next key LVM prints only commas, brackets and white space,
// so the next quote opens that key (or there is none, and the text ends in
// the string); the key's name, a column's, then follows a string where the
// grammar wants a comma or a bracket.  Such a report is not read, never
// read into a wrong name.
// Nothing unless the whole text is JSON of that shape, with at least one
// report object (see `objects`), each holding every wanted section (LVM prints each one
// asked for, empty or not), and every row holds every wanted column; then
// *unreadable, when given, says why.
// The first form takes the text over and decodes it in place; the second
// copies it first.
// `objects` says whether a report of no report object is one: LVM prints a
// report object for each group of a fullreport of every group, and none
// where there is none; otherwise it prints one at least.
enum class Objects { AtLeastOne, AnyNumber };
std::optional<Report> read_report(std::vector<char> text, const std::vector<ReportSection> &sections,
                                  Unreadable *unreadable = nullptr, Objects objects = Objects::AtLeastOne);
std::optional<Report> read_report(std::string_view json, const std::vector<ReportSection> &sections,
                                  Unreadable *unreadable = nullptr, Objects objects = Objects::AtLeastOne);

}  // namespace lvm_report
