// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the command-line scan with arbitrary argument vectors (the input
// split at NUL bytes, each argument in its own exact-sized allocation so
// that a read past its end is caught) and checks the outcome against the
// grammar: [-b | -f]... list [ANY]...,  [-b | -f]... show VG [ANY]...  or
// [-b | -f]... show-all [ANY]...  Anything else must be the usage error.
#include "driver/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "command_line_fuzz: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args{"kestro-lvm"};
    if (size != 0) {
        std::string all(reinterpret_cast<const char *>(data), size);
        for (std::size_t start = 0;;) {
            std::size_t end = all.find('\0', start);
            args.push_back(all.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        storage.push_back(std::make_unique<char[]>(arg.size() + 1));
        memcpy(storage.back().get(), arg.c_str(), arg.size() + 1);
        argv.push_back(storage.back().get());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    CommandLine line = scan_command_line(argc, argv.data());

    std::size_t i = 1;
    bool b = false, f = false;
    for (; i < args.size() && (args[i] == "-b" || args[i] == "-f"); ++i)
        (args[i] == "-b" ? b : f) = true;
    CommandLine::Command expected = CommandLine::Command::Usage;
    if (i < args.size() && args[i] == "list")
        expected = CommandLine::Command::List;
    else if (i + 1 < args.size() && args[i] == "show")
        expected = CommandLine::Command::Show;
    else if (i < args.size() && args[i] == "show-all")
        expected = CommandLine::Command::ShowAll;

    if (line.command != expected)
        fail("wrong command");
    if (expected == CommandLine::Command::Usage)
        return 0;
    if (line.binary_output != b || line.no_locking != f)
        fail("wrong options");
    if (expected == CommandLine::Command::Show && line.vgname != argv[i + 1])
        fail("wrong group operand");
    return 0;
}
