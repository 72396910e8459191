// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting in a test: for a state as LVM or the kernel reports it, never for
// a length of time.  The limit only keeps a state that never comes from
// hanging the test: it lies far beyond what any host needs, below CTest's
// own limit, so that passing it fails the test naming the state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

constexpr std::chrono::seconds STATE_LIMIT{120};

// Polls `reached` until it holds; a failure names `state` when it never does.
::testing::AssertionResult wait_until(const std::function<bool()> &reached, const std::string &state,
                                      std::chrono::milliseconds limit = STATE_LIMIT);

}  // namespace test_support
