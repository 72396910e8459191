#include "report_reader.h"

#include <glib.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lvm_report {

namespace {

// An escape "\udc00".."\udfff" that follows no "\ud800".."\udbff": RapidJSON
// takes it for a character, other JSON readers refuse such a text, and LVM
// prints no escapes.  (A high one that pairs with nothing RapidJSON refuses
// itself.)  Raw surrogate bytes are another matter: invalid UTF-8, repaired
// as any other.
bool holds_unpaired_low_surrogate_escape(std::string_view s)
{
    std::size_t pair_ends = std::string_view::npos;  // where a high escape's partner would start
    for (std::size_t at = s.find("\\u"); at != std::string_view::npos; at = s.find("\\u", at + 2)) {
        std::size_t backslashes = 0;
        while (at > backslashes && s[at - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 != 0 || at + 6 > s.size())
            continue;  // an escaped backslash followed by "u"
        const unsigned code = static_cast<unsigned>(std::strtoul(std::string(s.substr(at + 2, 4)).c_str(), nullptr, 16));
        if (code >= 0xd800 && code <= 0xdbff)
            pair_ends = at + 6;
        else if (code >= 0xdc00 && code <= 0xdfff && at != pair_ends)
            return true;
    }
    return false;
}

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

// Event handler for RapidJSON's SAX reader: walks the report's fixed shape
// and stores wanted cells straight into their tables, without building a
// tree.  Numbers arrive as their text (RawNumber).
class ReportHandler {
public:
    // check_strings: whether a string may hold an invalid UTF-8 sequence or
    // a NUL, because the text has bytes above 0x7f or "\u" escapes.  LVM's
    // reports seldom do, and then no string is looked at.
    ReportHandler(const std::vector<ReportSection> &sections, Report &report, bool check_strings)
        : sections_(sections), report_(report), tables_(report.tables), check_strings_(check_strings)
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
        return scalar(std::string_view(text, length), true);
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
            if (!value || (check_strings_ && value->find('\0') != std::string_view::npos))
                return false;
            ReportTable &table = tables_[section_];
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
            seen_[column_] = true;
            return true;
        }
        return expect_ == Expect::Skip;
    }

    const std::vector<ReportSection> &sections_;
    Report &report_;
    std::vector<ReportTable> &tables_;
    const bool check_strings_;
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

std::optional<Report> read_report(std::vector<char> text, const std::vector<ReportSection> &sections,
                                  bool *unescaped_string)
{
    // Strict JSON, read to its end (trailing text is an error), without
    // recursion however deep it nests.  String bytes are not checked here:
    // the cells that are kept are repaired instead.  Strings are decoded in
    // place, in the text that the cells then point into.
    constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseInsituFlag;
    if (unescaped_string)
        *unescaped_string = false;
    // A NUL byte would end the text early for the reader: no report has one.
    if (std::memchr(text.data(), '\0', text.size()))
        return std::nullopt;
    const std::string_view raw(text.data(), text.size());
    const bool escapes = raw.find("\\u") != std::string_view::npos;
    if (escapes && holds_unpaired_low_surrogate_escape(raw))
        return std::nullopt;
    Report report;
    report.text = std::move(text);
    report.text.push_back('\0');
    ReportHandler handler(sections, report, escapes || !is_ascii(raw));
    rapidjson::InsituStringStream input(report.text.data());
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<FLAGS>(input, handler);
    if (result.IsError() && unescaped_string) {
        // A raw control character (the only invalid encoding looked for)
        // or a backslash that starts no escape: what LVM prints for a
        // device path holding one, as it escapes nothing.
        const rapidjson::ParseErrorCode code = result.Code();
        *unescaped_string = code == rapidjson::kParseErrorStringInvalidEncoding ||
                            code == rapidjson::kParseErrorStringEscapeInvalid ||
                            code == rapidjson::kParseErrorStringUnicodeEscapeInvalidHex;
    }
    if (result.IsError() || !handler.complete())
        return std::nullopt;
    return report;
}

std::optional<Report> read_report(std::string_view json, const std::vector<ReportSection> &sections,
                                  bool *unescaped_string)
{
    std::vector<char> text;
    text.reserve(json.size() + 1);
    text.assign(json.begin(), json.end());
    return read_report(std::move(text), sections, unescaped_string);
}

}  // namespace lvm_report
