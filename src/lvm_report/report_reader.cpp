#include "report_reader.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>

namespace lvm_report {

namespace {

using json = nlohmann::json;

// Event handler for nlohmann's SAX parser: walks the report's fixed shape and
// stores wanted cells straight into their tables, without building a tree.
class ReportHandler {
public:
    ReportHandler(const std::vector<ReportSection> &sections) : sections_(sections)
    {
        tables_.resize(sections.size());
        for (std::size_t i = 0; i < sections.size(); ++i)
            tables_[i].width = sections[i].columns.size();
    }

    bool complete() const { return saw_report_ && stack_.empty(); }
    std::vector<ReportTable> take_tables() { return std::move(tables_); }

    bool null() { return scalar(std::string()); }
    bool boolean(bool) { return scalar(std::nullopt); }
    bool number_integer(json::number_integer_t v) { return scalar(std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(std::to_string(v)); }
    bool number_float(json::number_float_t, const json::string_t &text) { return scalar(text); }
    bool string(json::string_t &v) { return scalar(std::move(v)); }
    bool binary(json::binary_t &) { return scalar(std::nullopt); }

    bool start_object(std::size_t)
    {
        if (skip_depth_ || begin_skip())
            return ++skip_depth_, true;
        if (stack_.empty())
            return stack_.push_back(Level::Top), true;
        if (stack_.back() == Level::ReportArray)
            return stack_.push_back(Level::ReportObject), true;
        if (stack_.back() == Level::SectionArray) {
            ReportTable &table = tables_[section_];
            table.cells.resize(table.cells.size() + table.width);
            seen_.assign(table.width, false);
            return stack_.push_back(Level::Row), true;
        }
        return false;
    }

    bool end_object()
    {
        if (skip_depth_)
            return --skip_depth_, true;
        if (stack_.back() == Level::Row) {
            for (bool seen : seen_)
                if (!seen)
                    return false;
        }
        stack_.pop_back();
        return true;
    }

    bool start_array(std::size_t)
    {
        if (skip_depth_ || begin_skip())
            return ++skip_depth_, true;
        if (in_array() || stack_.empty())
            return false;
        if (expect_ == Expect::Report) {
            saw_report_ = true;
            return stack_.push_back(Level::ReportArray), true;
        }
        if (expect_ == Expect::Section)
            return stack_.push_back(Level::SectionArray), true;
        return false;
    }

    bool end_array()
    {
        if (skip_depth_)
            return --skip_depth_, true;
        stack_.pop_back();
        return true;
    }

    bool key(json::string_t &name)
    {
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
            expect_ = Expect::Skip;
            const auto &columns = sections_[section_].columns;
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (name == columns[i]) {
                    expect_ = Expect::Cell;
                    column_ = i;
                }
            break;
        }
        default:
            return false;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        return false;
    }

private:
    enum class Level { Top, ReportArray, ReportObject, SectionArray, Row };
    enum class Expect { Skip, Report, Section, Cell };

    bool in_array() const
    {
        return !stack_.empty() &&
               (stack_.back() == Level::ReportArray || stack_.back() == Level::SectionArray);
    }

    // A member whose key was passed over: its value, however deep, is ignored.
    bool begin_skip() const { return !in_array() && !stack_.empty() && expect_ == Expect::Skip; }

    // A scalar value; nothing for one that no cell can hold: true, false,
    // and a string with a NUL ("\u0000"), which would reach the caller as a
    // C string cut short.
    bool scalar(std::optional<std::string> value)
    {
        if (skip_depth_)
            return true;
        if (stack_.empty() || in_array())
            return false;
        if (stack_.back() == Level::Row && expect_ == Expect::Cell) {
            if (!value || value->find('\0') != std::string::npos)
                return false;
            ReportTable &table = tables_[section_];
            table.cells[table.cells.size() - table.width + column_] = std::move(*value);
            seen_[column_] = true;
            return true;
        }
        return expect_ == Expect::Skip;
    }

    const std::vector<ReportSection> &sections_;
    std::vector<ReportTable> tables_;
    std::vector<Level> stack_;
    std::vector<bool> seen_;
    Expect expect_ = Expect::Skip;
    std::size_t section_ = 0;
    std::size_t column_ = 0;
    std::size_t skip_depth_ = 0;
    bool saw_report_ = false;
};

struct GFree {
    void operator()(gchar *p) const { g_free(p); }
};

}  // namespace

std::optional<std::vector<ReportTable>> read_report(std::string_view json_text,
                                                    const std::vector<ReportSection> &sections)
{
    // LVM prints device paths as the bytes they are; GVariant strings must be
    // UTF-8.  Invalid sequences become U+FFFD rather than failing the report.
    std::unique_ptr<gchar, GFree> repaired;
    if (!g_utf8_validate_len(json_text.data(), json_text.size(), nullptr)) {
        repaired.reset(g_utf8_make_valid(json_text.data(), static_cast<gssize>(json_text.size())));
        json_text = repaired.get();
    }

    ReportHandler handler(sections);
    if (!json::sax_parse(json_text.begin(), json_text.end(), &handler) || !handler.complete())
        return std::nullopt;
    return handler.take_tables();
}

}  // namespace lvm_report
