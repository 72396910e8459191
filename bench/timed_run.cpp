// SPDX-License-Identifier: GPL-2.0-or-later
// Runs one command and prints its wall time, CPU time (user+sys) and peak
// resident memory from wait4, as "wall_ns cpu_ns maxrss_bytes".
//   kestro-lvm-bench-run STDOUT STDERR PROGRAM [ARG...]
// Standard input is /dev/null.  A small process of its own does the spawning:
// a child's peak memory includes the memory of the process it was spawned
// from, and an interpreter's would hide the tool's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

extern char **environ;

namespace {

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t ns(const timeval &t)
{
    return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_usec) * 1000;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("Usage: kestro-lvm-bench-run STDOUT STDERR PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);

    int64_t start = now_ns();
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::perror(argv[3]);
        return 2;
    }
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return 2;
    }
    int64_t wall = now_ns() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: status %d\n", argv[3], status);
        return 1;
    }
    std::printf("%lld %lld %lld\n", (long long)wall,
                (long long)(ns(usage.ru_utime) + ns(usage.ru_stime)),
                (long long)usage.ru_maxrss * 1024);
    return 0;
}
