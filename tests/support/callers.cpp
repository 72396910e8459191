// SPDX-License-Identifier: GPL-2.0-or-later
#include "callers.h"

#include "lvm_sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

// Turns each kind of caller into the options for one run of the tool. as_caller starts from the
// environment it is given, adds a preloaded library where the heap is to fail, and takes from
// caller_setup a function that changes the child between fork and exec. User lookups for that
// function are done in the parent, so the child only has to switch identity. caller_need is to be
// asked first, since caller_setup relies on what it has checked.
bool limits_address_space(Caller caller)
{
    return caller == Caller::NoRoomForLvmCache || caller == Caller::SmallAddressSpace;
}

void refuse_memfd()
{
#ifdef __x86_64__
    // A jump's last two numbers are the instructions skipped on a match and on a mismatch. On
    // x86-64 the first test skips the ALLOW and goes on to load the call number; another
    // architecture, which numbers its calls differently, falls into that ALLOW. The second test
    // falls into the EPERM return for memfd_create and skips it for other calls.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The kernel takes a filter from an unprivileged process only once no_new_privs is set, so
    // that comes first. Both settings outlive exec.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(99);
#else
    _exit(98);  // caller_need skips such a test on other machines
#endif
}

void limit(int resource, rlim_t value)
{
    // With the hard limit lowered as well, an unprivileged process cannot raise the soft one
    // again.
    rlimit bound{value, value};
    setrlimit(resource, &bound);
}

// Takes on a user's and group's identity, every supplementary group
// dropped (the real user and group stay root where only the effective ones
// change): in a child, before exec.
bool become(uid_t uid, gid_t gid, bool effective_only = false)
{
    const uid_t real_uid = effective_only ? 0 : uid;
    const gid_t real_gid = effective_only ? 0 : gid;
    // The user changes last: dropping the groups and changing the group ID need the privilege that
    // setresuid gives up.
    return setgroups(0, nullptr) == 0 && setresgid(real_gid, gid, gid) == 0 &&
           setresuid(real_uid, uid, uid) == 0;
}

// Run in the child, before exec.
std::function<void()> caller_setup(Caller caller)
{
    switch (caller) {
    case Caller::Plain:
        break;
    case Caller::Nobody:
    case Caller::EffectiveNobody: {
        if (!becomes_nobody(caller))
            break;
        const passwd *nobody = getpwnam("nobody");  // caller_need has checked that there is one
        // The IDs are copied because getpwnam's result lies in static storage that a later lookup
        // may overwrite.
        return [uid = nobody->pw_uid, gid = nobody->pw_gid, effective_only = caller == Caller::EffectiveNobody] {
            if (!become(uid, gid, effective_only))
                _exit(126);
        };
    }
    case Caller::IgnoresSigchld:
        // An ignored signal stays ignored across exec, whereas a handler would be reset to the
        // default.
        return [] { signal(SIGCHLD, SIG_IGN); };
    case Caller::IgnoresSigterm:
        return [] { signal(SIGTERM, SIG_IGN); };
    case Caller::FewDescriptors:
        // The limit is one above the highest descriptor allowed, so 4 leaves 0 to 3.
        return [] { limit(RLIMIT_NOFILE, 4); };
    case Caller::SmallFileLimit:
        return [] { limit(RLIMIT_FSIZE, 32); };
    case Caller::SmallStack:
        return [] { limit(RLIMIT_STACK, rlim_t(512) << 10); };
    case Caller::RefusesMemfd:
        return refuse_memfd;
    case Caller::NoRoomForLvmCache:
        return [] { limit(RLIMIT_AS, rlim_t(20000) << 10); };
    case Caller::SmallAddressSpace:
        return [] { limit(RLIMIT_AS, rlim_t(200000) << 10); };
    case Caller::HeapSpent:
        // Nothing to do in the child: as_caller arranges this one through the environment.
        break;
    }
    return {};
}

}  // namespace

bool starves_the_heap(Caller caller)
{
    return caller == Caller::SmallAddressSpace || caller == Caller::HeapSpent;
}

bool becomes_nobody(Caller caller)
{
    return caller == Caller::EffectiveNobody || (caller == Caller::Nobody && geteuid() == 0);
}

CallerNeed caller_need(Caller caller)
{
    if (limits_address_space(caller) && SANITIZED_BUILD)
        return {"built with AddressSanitizer, which cannot start in a small address space"};
    if (caller == Caller::HeapSpent && SANITIZED_BUILD)
        return {"built with AddressSanitizer, whose own allocator a preloaded one cannot replace"};
    // Such a process may not be traced, not even by itself, nor read its own
    // environment, so LeakSanitizer's check at exit fails whatever
    // ASAN_OPTIONS says.
    if (caller == Caller::EffectiveNobody && SANITIZED_BUILD)
        return {"built with AddressSanitizer, whose leak check cannot run where the real and effective users "
                "differ"};
#ifndef __x86_64__
    if (caller == Caller::RefusesMemfd)
        return {"the seccomp filter is written for x86-64"};
#endif
    if (caller == Caller::EffectiveNobody && geteuid() != 0)
        return {"keeping the real user root needs root", LvmSandbox::required()};
    if (becomes_nobody(caller) && !getpwnam("nobody"))
        return {"there is no user nobody", LvmSandbox::required()};
    return {};
}

RunOptions as_caller(const EnvChanges &env, Caller caller, Reader reader)
{
    RunOptions options = with_env(env);
    if (caller == Caller::HeapSpent) {
        // Set after with_env, so these two replace any values the test gave for the same names.
        options.env["LD_PRELOAD"] = KESTRO_HEAP_SPENT_LIBRARY;
        options.env["KESTRO_HEAP_SPENT_FROM"] = std::to_string(32 << 20);
    }
    options.caller_setup = caller_setup(caller);
    options.reader = reader;
    return options;
}

bool nobody_may_run(const std::string &program)
{
    const passwd *nobody = getpwnam("nobody");
    if (!nobody)
        return false;
    // The change of user cannot be undone, so a child makes it and answers by its exit status.
    // access judges by the real IDs, which become changes here too.
    pid_t pid = fork();
    if (pid == 0)
        _exit(become(nobody->pw_uid, nobody->pw_gid) && access(program.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    // A failed fork leaves pid at -1, which waitpid would take to mean any child, hence the test
    // before it.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test_support
