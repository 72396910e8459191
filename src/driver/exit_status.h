// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's exit statuses, the one list of them: every exit names one.
#pragma once

constexpr int EXIT_ANSWERED = 0;      // the value was written
constexpr int EXIT_USAGE = 1;         // the command line was refused
constexpr int EXIT_WRITE_FAILED = 1;  // the value could not be written whole
constexpr int EXIT_NO_ANSWER = 2;     // LVM gave no answer, or the tool could not make one
constexpr int EXIT_ANSWERED_IN_PART = 3;  // show-all: written, without a group that could not be read
