// SPDX-License-Identifier: GPL-2.0-or-later
#include "files.h"

#include "run_program.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

// Gives each test a fresh directory under /tmp, made by the constructor and removed with its
// contents by the destructor, and reads or writes whole files in binary mode so bytes pass
// unchanged.
TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/kestro-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

TempDir::~TempDir()
{
    run_program({"rm", "-rf", dir_});
}

std::string TempDir::write(const std::string &name, const std::string &contents) const
{
    std::ofstream(path(name), std::ios::binary) << contents;
    return path(name);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string source_path(const std::string &relative)
{
    return std::string(KESTRO_TESTS_DIR) + "/" + relative;
}

}  // namespace test_support
