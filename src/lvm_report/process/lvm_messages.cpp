// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/process/lvm_messages.h"

#include <optional>

namespace lvm_report {

namespace {

// The part of `line` between `before` and `after`, when it has that shape.
// A group's name holds no space, which ends it.
std::optional<std::string_view> between(std::string_view line, std::string_view before, std::string_view after)
{
    // The length test matters when the two ends share a character: "WARNING: Reading VG failed."
    // matches both by sharing one space, but its 27 characters are fewer than 20 + 8, and the
    // subtraction below would wrap.
    if (!line.starts_with(before) || !line.ends_with(after) || line.size() < before.size() + after.size())
        return std::nullopt;
    return line.substr(before.size(), line.size() - before.size() - after.size());
}

std::optional<std::string> name_ending(std::string_view text, std::string_view after)
{
    const std::size_t end = text.find(after);
    if (end == 0 || end == std::string_view::npos || text.substr(0, end).find(' ') != std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(0, end));
}

}  // namespace

// Each line feeds at most one entry and unmatched lines are skipped; repeats are kept. Names are
// copied, so the result may outlive `messages`.
GroupTrouble group_trouble(std::string_view messages)
{
    GroupTrouble trouble;
    while (!messages.empty()) {
        const std::size_t end = messages.find('\n');
        std::string_view line = messages.substr(0, end);
        // A last line without a newline uses up the rest, so the loop ends.
        messages.remove_prefix(end == std::string_view::npos ? messages.size() : end + 1);
        // However log/indent and log/prefix leave its start.
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        if (auto name = between(line, "VG info not found after rescan of ", ""); name && !name->empty())
            trouble.lost.emplace_back(*name);
        else if (auto names = between(line, "WARNING: lookup found duplicate VGID ", ".")) {
            const std::size_t vgs = names->find(" for VGs ");
            const std::size_t and_ = names->rfind(" and ");
            // With "X for VGs a and b", vgs is 1 and and_ is 11: the first name is 11 - 1 - 9 = 1
            // character from 10, the second starts at 16.
            if (vgs != std::string_view::npos && and_ != std::string_view::npos && and_ > vgs)
                trouble.renamed.emplace_back(names->substr(vgs + 9, and_ - vgs - 9), names->substr(and_ + 5));
        } else if (auto names = between(line, "Internal error: vginfo_lookup vgid ", "")) {
            const std::size_t two = names->find(" has two names ");
            const std::size_t space = names->rfind(' ');
            // The label's own last space is at two + 14; a last space no further on means a second
            // name is missing, and the line is passed over.
            if (two != std::string_view::npos && space > two + 14)
                trouble.renamed.emplace_back(names->substr(two + 15, space - two - 15), names->substr(space + 1));
        } else if (auto rest = between(line, "WARNING: Reading VG ", " failed.")) {
            // "vg0 on /dev/sda" gives "vg0".
            if (auto name = name_ending(*rest, " on "))
                trouble.unread.push_back(*name);
        } else if (line.starts_with("Cannot access VG ") && line.ends_with(" with unknown local system ID.")) {
            trouble.no_local_system_id = true;
        }
    }
    return trouble;
}

}  // namespace lvm_report
