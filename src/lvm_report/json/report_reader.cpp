// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/json/report_reader.h"

#include "lvm_report/json/json_scanner.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lvm_report {

namespace {

// Whether every byte is below 0x80, eight at a time.
bool is_ascii(std::string_view s)
{
    uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        high |= word;
    }
    for (; i < s.size(); ++i)
        high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080u) == 0;
}

// Walks the report's fixed shape as the scanner reads it and stores wanted
// cells straight into their tables, without building a tree.
class ReportHandler {
public:
    // check_strings: whether a string may hold an invalid UTF-8 sequence,
    // because the text has bytes above 0x7f.  LVM's reports seldom do, and
    // then no string is looked at.
    ReportHandler(const std::vector<ReportSection> &sections, Report &report, bool check_strings, Objects objects)
        : sections_(sections), report_(report), check_strings_(check_strings), objects_(objects)
    {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            columns_.emplace_back(sections[i].columns.begin(), sections[i].columns.end());
            row_of_last_cell_.resize(std::max(row_of_last_cell_.size(), columns_.back().size()));
        }
    }

    // LVM prints every sub-report asked for, an empty one too: a report
    // without a report object, or an object that lacks a section asked for
    // (end_object), is some other program's.
    bool complete() const
    {
        return saw_report_ && (objects_ == Objects::AnyNumber || !report_.objects.empty()) && stack_.empty();
    }

    // What the report lacks: the sub-report or column that a report object
    // or a row left out, where it stopped the reading; or, once the whole
    // text is read, the "report" array or an object in it.
    std::string lacking() const
    {
        if (!lacking_.empty() || complete())
            return lacking_;
        return saw_report_ ? "no report object" : "no \"report\" array";
    }
    const std::string &lacking_at_stop() const { return lacking_; }

    bool null() { return scalar(std::string_view(""), true); }
    bool boolean(bool) { return scalar(std::nullopt, false); }
    // In place, a number's text is not followed by a NUL; a string's is.
    bool number(std::string_view text) { return scalar(text, false); }
    bool string(std::string_view text) { return scalar(text, true); }

    bool start_object()
    {
        if (skip_depth_ || begin_skip())
            return ++skip_depth_, true;
        if (stack_.empty())
            return stack_.push_back(Level::Top), true;
        if (stack_.back() == Level::ReportArray) {
            sections_seen_.assign(sections_.size(), false);
            // Its own tables: fullreport prints an object for each group.
            std::vector<ReportTable> &tables = report_.objects.emplace_back(sections_.size());
            for (std::size_t i = 0; i < sections_.size(); ++i)
                tables[i].width = columns_[i].size();
            return stack_.push_back(Level::ReportObject), true;
        }
        if (stack_.back() == Level::SectionArray) {
            ReportTable &table = report_.objects.back()[section_];
            table.cells.resize(table.cells.size() + table.width);
            ++row_;
            cells_in_row_ = 0;
            next_column_ = 0;
            return stack_.push_back(Level::Row), true;
        }
        return false;
    }

    bool end_object()
    {
        if (skip_depth_)
            return --skip_depth_, true;
        if (stack_.back() == Level::Row && cells_in_row_ != columns_[section_].size()) {
            for (std::size_t i = 0; i < columns_[section_].size(); ++i)
                if (row_of_last_cell_[i] != row_)
                    return lack("a row of \"" + std::string(sections_[section_].name) + "\" without \"" +
                                std::string(columns_[section_][i]) + "\"");
            return false;
        }
        if (stack_.back() == Level::ReportObject) {
            auto missing = std::find(sections_seen_.begin(), sections_seen_.end(), false);
            if (missing != sections_seen_.end())
                return lack("no \"" + std::string(sections_[missing - sections_seen_.begin()].name) +
                            "\" sub-report");
        }
        stack_.pop_back();
        return true;
    }

    bool start_array()
    {
        if (skip_depth_ || begin_skip())
            return ++skip_depth_, true;
        if (in_array() || stack_.empty())
            return false;
        if (expect_ == Expect::Report) {
            saw_report_ = true;
            return stack_.push_back(Level::ReportArray), true;
        }
        if (expect_ == Expect::Section) {
            sections_seen_[section_] = true;
            return stack_.push_back(Level::SectionArray), true;
        }
        return false;
    }

    bool end_array()
    {
        if (skip_depth_)
            return --skip_depth_, true;
        stack_.pop_back();
        return true;
    }

    bool key(std::string_view name)
    {
        if (skip_depth_)
            return true;  // a key inside a value that is passed over
        switch (stack_.back()) {
        case Level::Top:
            expect_ = name == "report" ? Expect::Report : Expect::Skip;
            break;
        case Level::ReportObject:
            expect_ = Expect::Skip;
            for (std::size_t i = 0; i < sections_.size(); ++i)
                if (name == sections_[i].name) {
                    expect_ = Expect::Section;
                    section_ = i;
                }
            break;
        case Level::Row: {
            // LVM prints a row's columns in the order they were asked for:
            // the one after the last is tried first.
            expect_ = Expect::Skip;
            const std::vector<std::string_view> &columns = columns_[section_];
            for (std::size_t k = 0, i = next_column_; k < columns.size(); ++k, ++i) {
                if (i == columns.size())
                    i = 0;
                if (name == columns[i]) {
                    expect_ = Expect::Cell;
                    column_ = i;
                    next_column_ = i + 1;
                    break;
                }
            }
            break;
        }
        default:
            return false;
        }
        return true;
    }

private:
    enum class Level { Top, ReportArray, ReportObject, SectionArray, Row };
    enum class Expect { Skip, Report, Section, Cell };

    bool in_array() const
    {
        return !stack_.empty() &&
               (stack_.back() == Level::ReportArray || stack_.back() == Level::SectionArray);
    }

    bool lack(std::string what)
    {
        lacking_ = std::move(what);
        return false;
    }

    // A member whose key was passed over: its value, however deep, is ignored.
    bool begin_skip() const { return !in_array() && !stack_.empty() && expect_ == Expect::Skip; }

    // A scalar value; nothing for one that no cell can hold: true and false.
    // No string holds a NUL, which would reach the caller as a C string cut
    // short: the text has none, and no escape makes one.
    bool scalar(std::optional<std::string_view> value, bool ends_in_nul)
    {
        if (skip_depth_)
            return true;
        if (stack_.empty() || in_array())
            return false;
        if (stack_.back() == Level::Row && expect_ == Expect::Cell) {
            if (!value)
                return false;
            ReportTable &table = report_.objects.back()[section_];
            std::string_view &cell = table.cells[table.cells.size() - table.width + column_];
            // LVM prints device paths as the bytes they are (surrogates'
            // bytes too); GVariant strings must be UTF-8.  Invalid sequences
            // become U+FFFD.
            if (check_strings_ && !g_utf8_validate_len(value->data(), value->size(), nullptr)) {
                gchar *repaired = g_utf8_make_valid(value->data(), static_cast<gssize>(value->size()));
                cell = report_.values.emplace_back(repaired);
                g_free(repaired);
            } else if (ends_in_nul) {
                cell = *value;
            } else {
                cell = report_.values.emplace_back(*value);
            }
            // A column given twice keeps its last value and counts once.
            if (row_of_last_cell_[column_] != row_) {
                row_of_last_cell_[column_] = row_;
                ++cells_in_row_;
            }
            return true;
        }
        return expect_ == Expect::Skip;
    }

    const std::vector<ReportSection> &sections_;
    Report &report_;
    const bool check_strings_;
    const Objects objects_;
    std::vector<Level> stack_;
    std::vector<std::vector<std::string_view>> columns_;  // each section's, as asked
    std::vector<std::size_t> row_of_last_cell_;          // for each column, the row it was last seen in
    std::size_t row_ = 0;                                // rows started, of every section
    std::size_t cells_in_row_ = 0;                       // wanted columns seen in this row
    Expect expect_ = Expect::Skip;
    std::size_t section_ = 0;
    std::size_t column_ = 0;
    std::size_t next_column_ = 0;
    std::size_t skip_depth_ = 0;
    bool saw_report_ = false;
    std::vector<bool> sections_seen_;  // in this report object, for each section asked for
    std::string lacking_;
};

}  // namespace

std::optional<Report> read_report(std::vector<char> text, const std::vector<ReportSection> &sections,
                                  Unreadable *unreadable, Objects objects)
{
    Unreadable ignored;
    Unreadable &why = unreadable ? *unreadable : ignored;
    why = {};
    // The scanner reads up to a NUL: no report has one.
    if (const void *nul = std::memchr(text.data(), '\0', text.size())) {
        why.where = "at byte " + std::to_string(static_cast<const char *>(nul) - text.data()) + ": a NUL";
        return std::nullopt;
    }
    // A string can hold invalid UTF-8 only through a byte above 0x7f:
    // without one, no cell needs checking.
    const bool check_strings = !is_ascii(std::string_view(text.data(), text.size()));
    Report report;
    report.text = std::move(text);
    report.text.push_back('\0');
    ReportHandler handler(sections, report, check_strings, objects);
    std::size_t stopped_at = 0;
    const ScanResult result = scan_json(report.text.data(), report.text.size() - 1, handler, &stopped_at);
    if (result == ScanResult::Json && handler.complete())
        return report;
    const std::string lacking = result == ScanResult::Json      ? handler.lacking()
                                : result == ScanResult::Stopped ? handler.lacking_at_stop()
                                                                : std::string();
    why.where = "at byte " + std::to_string(stopped_at) + (lacking.empty() ? "" : ": " + lacking);
    return std::nullopt;
}

std::optional<Report> read_report(std::string_view json, const std::vector<ReportSection> &sections,
                                  Unreadable *unreadable, Objects objects)
{
    std::vector<char> text;
    text.reserve(json.size() + 1);
    text.assign(json.begin(), json.end());
    return read_report(std::move(text), sections, unreadable, objects);
}

}  // namespace lvm_report
