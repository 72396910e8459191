// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the report's JSON scanner against RapidJSON's reader of the input
// made standard JSON (its strings as LVM writes them, spelled as JSON's):
// any input they read differently (tokens, their text, or the verdict) is a
// finding.
#include "json_scanner_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string_view::npos)
        return 0;  // the report reader refuses such a text before scanning it
    if (auto difference = test_support::scanner_differs_from_rapidjson(text)) {
        fprintf(stderr, "json_scanner_fuzz: %s\n", difference->c_str());
        abort();
    }
    return 0;
}
