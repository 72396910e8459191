#include "report_reader.h"

#include <glib.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace lvm_report {

namespace {

// A UTF-16 surrogate in UTF-8 (ED A0..BF ..): what an escape such as
// "\udc00" that pairs with nothing decodes to.  JSON readers disagree on
// such a string, and LVM prints none.
bool holds_surrogate(std::string_view s)
{
    const char *end = s.data() + s.size();
    for (const char *p = s.data(); (p = static_cast<const char *>(std::memchr(p, 0xed, end - p))); ++p)
        if (p + 1 < end && (static_cast<unsigned char>(p[1]) & 0xe0) == 0xa0)
            return true;
    return false;
}

// Event handler for RapidJSON's SAX reader: walks the report's fixed shape
// and stores wanted cells straight into their tables, without building a
// tree.  Numbers arrive as their text (RawNumber).
class ReportHandler {
public:
    // check_surrogates: whether the text may hold one at all, as an escape
    // or as its bytes; LVM's reports never do, and then no string is looked at.
    ReportHandler(const std::vector<ReportSection> &sections, Report &report, bool check_surrogates)
        : sections_(sections), report_(report), tables_(report.tables), check_surrogates_(check_surrogates)
    {
        tables_.resize(sections.size());
        for (std::size_t i = 0; i < sections.size(); ++i)
            tables_[i].width = sections[i].columns.size();
    }

    bool complete() const { return saw_report_ && stack_.empty(); }

    using Ch = char;
    using SizeType = rapidjson::SizeType;

    bool Null() { return scalar(std::string_view(""), true); }
    bool Bool(bool) { return scalar(std::nullopt, false); }
    // In place, a number's text is not followed by a NUL; a string's is.
    bool RawNumber(const Ch *text, SizeType length, bool) { return scalar(std::string_view(text, length), false); }
    bool String(const Ch *text, SizeType length, bool)
    {
        const std::string_view value(text, length);
        return !(check_surrogates_ && holds_surrogate(value)) && scalar(value, true);
    }
    // Not called: numbers are read as their text.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

    bool StartObject()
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
            next_column_ = 0;
            return stack_.push_back(Level::Row), true;
        }
        return false;
    }

    bool EndObject(SizeType)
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

    bool StartArray()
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

    bool EndArray(SizeType)
    {
        if (skip_depth_)
            return --skip_depth_, true;
        stack_.pop_back();
        return true;
    }

    bool Key(const Ch *text, SizeType length, bool)
    {
        const std::string_view name(text, length);
        if (check_surrogates_ && holds_surrogate(name))
            return false;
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
            const auto &columns = sections_[section_].columns;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                std::size_t i = (next_column_ + k) % columns.size();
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

    // A member whose key was passed over: its value, however deep, is ignored.
    bool begin_skip() const { return !in_array() && !stack_.empty() && expect_ == Expect::Skip; }

    // A scalar value; nothing for one that no cell can hold: true, false,
    // and a string with a NUL ("\u0000"), which would reach the caller as
    // a C string cut short.
    bool scalar(std::optional<std::string_view> value, bool ends_in_nul)
    {
        if (skip_depth_)
            return true;
        if (stack_.empty() || in_array())
            return false;
        if (stack_.back() == Level::Row && expect_ == Expect::Cell) {
            if (!value || value->find('\0') != std::string_view::npos)
                return false;
            ReportTable &table = tables_[section_];
            std::string_view &cell = table.cells[table.cells.size() - table.width + column_];
            // LVM prints device paths as the bytes they are, and an escape
            // may stand for half a surrogate pair; GVariant strings must be
            // UTF-8.  Invalid sequences become U+FFFD.
            if (!g_utf8_validate_len(value->data(), value->size(), nullptr)) {
                gchar *repaired = g_utf8_make_valid(value->data(), static_cast<gssize>(value->size()));
                cell = report_.values.emplace_back(repaired);
                g_free(repaired);
            } else if (ends_in_nul) {
                cell = *value;
            } else {
                cell = report_.values.emplace_back(*value);
            }
            seen_[column_] = true;
            return true;
        }
        return expect_ == Expect::Skip;
    }

    const std::vector<ReportSection> &sections_;
    Report &report_;
    std::vector<ReportTable> &tables_;
    const bool check_surrogates_;
    std::vector<Level> stack_;
    std::vector<bool> seen_;
    Expect expect_ = Expect::Skip;
    std::size_t section_ = 0;
    std::size_t column_ = 0;
    std::size_t next_column_ = 0;
    std::size_t skip_depth_ = 0;
    bool saw_report_ = false;
};

}  // namespace

std::optional<Report> read_report(std::vector<char> text, const std::vector<ReportSection> &sections)
{
    // Strict JSON, read to its end (trailing text is an error), without
    // recursion however deep it nests.  String bytes are not checked here:
    // the cells that are kept are repaired instead.  Strings are decoded in
    // place, in the text that the cells then point into.
    constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseInsituFlag;
    // A NUL byte would end the text early for the reader: no report has one.
    if (std::memchr(text.data(), '\0', text.size()))
        return std::nullopt;
    const std::string_view raw(text.data(), text.size());
    const bool check_surrogates = raw.find("\\u") != std::string_view::npos ||
                                  std::memchr(raw.data(), 0xed, raw.size()) != nullptr;
    Report report;
    report.text = std::move(text);
    report.text.push_back('\0');
    ReportHandler handler(sections, report, check_surrogates);
    rapidjson::InsituStringStream input(report.text.data());
    rapidjson::Reader reader;
    if (reader.Parse<FLAGS>(input, handler).IsError() || !handler.complete())
        return std::nullopt;
    return report;
}

std::optional<Report> read_report(std::string_view json, const std::vector<ReportSection> &sections)
{
    std::vector<char> text;
    text.reserve(json.size() + 1);
    text.assign(json.begin(), json.end());
    return read_report(std::move(text), sections);
}

}  // namespace lvm_report
