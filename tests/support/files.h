// SPDX-License-Identifier: GPL-2.0-or-later
// Files for tests: a private temporary directory, and reading a file whole.
#pragma once

#include <string>

namespace test_support {

// A directory of its own, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes the file and returns its path.
    std::string write(const std::string &name, const std::string &contents) const;

private:
    std::string dir_;
};

// The file's bytes; "" when it cannot be read.
std::string read_file(const std::string &path);

// The path of a file under the tests' source directory.
std::string source_path(const std::string &relative);

}  // namespace test_support
