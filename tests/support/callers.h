// SPDX-License-Identifier: GPL-2.0-or-later
// Callers of the tool that get in its way: what a caller has done to the
// process the tool starts in (its user, limits and signal settings), for
// the fault and lifecycle tables of the stand-in and root tiers.
#pragma once

#include "run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace test_support {

enum class Caller {
    Plain,              // the tests' own user, nothing changed
    // A user other than root, as a daemon that has dropped root runs it:
    // nobody where the tests run as root, else the tests' own user.
    Nobody,
    EffectiveNobody,    // the real user root, the effective one nobody (needs root)
    IgnoresSigchld,     // as daemons do to have their children reaped
    IgnoresSigterm,     // children inherit SIGTERM ignored
    FewDescriptors,     // ulimit -n 4
    SmallFileLimit,     // ulimit -f: no file may grow past 32 bytes
    SmallStack,         // ulimit -s 512: arguments and environment may take
                        // no more than the kernel's floor, 128 KiB
    RefusesMemfd,       // a seccomp filter that refuses memfd_create
    // ulimit -v 20000: room for the tool, too little for LVM's device cache
    // (LVM 2.03.16: "Failed to create bcache with 64 cache blocks.", from
    // 16000 KiB to 22000 KiB).
    NoRoomForLvmCache,
    // ulimit -v 200000: too little to answer a report whose device path
    // alone takes 64 MiB.
    SmallAddressSpace,
    // The heap gone for good once the tool asks for room for such a report:
    // that request and every one after it fails (support/heap_spent.cpp,
    // preloaded), so that a handler of the failure may not allocate either.
    HeapSpent,
};

// Whether the caller gives the tool too little memory for a report whose
// device path alone takes 64 MiB.
bool starves_the_heap(Caller caller);

// Whether the caller runs the tool as a user other than the tests' own.
bool becomes_nobody(Caller caller);

// What stands in the way of making the caller here: nothing ("") or why,
// and whether a test must then fail rather than skip: where CI=true
// promises what is missing (root, user nobody), unlike what this build or
// machine lacks.
struct CallerNeed {
    std::string missing;
    bool required = false;
};
CallerNeed caller_need(Caller caller);

// Options for a run as the caller: `env`, `reader`, and what the caller
// does in the child before exec (its user looked up here, in the parent).
RunOptions as_caller(const EnvChanges &env, Caller caller, Reader reader = Reader::Whole);

// In a test's SetUp: skips the test where the caller cannot be made, or
// fails it where it must be.
#define KESTRO_NEED_CALLER(caller)                                               \
    do {                                                                         \
        const ::test_support::CallerNeed need = ::test_support::caller_need(caller); \
        if (!need.missing.empty()) {                                             \
            if (need.required)                                                   \
                FAIL() << need.missing << " (required when CI=true)";            \
            GTEST_SKIP() << need.missing;                                        \
        }                                                                        \
    } while (false)

// Whether user nobody may run the program: every directory on its path open
// to other users.
bool nobody_may_run(const std::string &program);

}  // namespace test_support
