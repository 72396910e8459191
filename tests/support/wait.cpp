// SPDX-License-Identifier: GPL-2.0-or-later
#include "wait.h"

#include <algorithm>
#include <thread>

namespace test_support {

::testing::AssertionResult wait_until(const std::function<bool()> &reached, const std::string &state,
                                      std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    // Quick for a state that comes at once, light for one that takes long.
    std::chrono::milliseconds pause{1};
    while (!reached()) {
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "never saw " << state << " (gave up after "
                   << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s)";
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
