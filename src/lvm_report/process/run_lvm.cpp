// SPDX-License-Identifier: GPL-2.0-or-later
#include "lvm_report/process/run_lvm.h"

#include "lvm_report/failure.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lvm_report {

namespace {

// Where LVM writes its report (LVM_REPORT_FD), apart from its standard
// output: LVM prints some messages there too (log_print: "Retrying metadata
// scan." when a device's metadata text cannot be read, on any device it
// scans), which would land in the middle of the report.
constexpr int REPORT_FD = 3;

// A descriptor closed when it goes.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// A file's bytes from its start, with room for one more (the reader's NUL).
std::optional<std::vector<char>> read_whole(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    std::vector<char> bytes;
    bytes.reserve(std::size_t(st.st_size) + 1);
    bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO;  // shorter than it was a moment ago
        if (got <= 0)
            return std::nullopt;
        done += std::size_t(got);
    }
    return bytes;
}

// In the child, before exec: LVM is sent SIGTERM when the tool ends, however
// it ends (SIGKILL too), so that no LVM run outlives the caller's interest in
// it, waiting on a lock and holding the devices.  A
// read-only report is safe to stop, and LVM gives up waiting for a lock on
// SIGTERM.  The caller may have left SIGTERM ignored or blocked, which exec
// would pass on (GLib 2.74 resets an ignored SIGTERM in the child itself,
// but does not promise to; LVM catches SIGTERM only while it waits for a
// lock, so one ignored before that is lost).  A tool that died before this
// point would never send it: then LVM does not run.
void tie_to_tool(gpointer tool_pid)
{
    before_tie_to_tool_hook();
    signal(SIGTERM, SIG_DFL);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != GPOINTER_TO_INT(tool_pid))
        _exit(127);
}

void print_errno_failure(Failure failure)
{
    print_failure(failure, std::strerror(errno));
}

// Writes LVM's messages on to standard error, waiting where the caller's end
// is full.  A caller that no longer takes them (a closed or broken standard
// error) loses the rest, as it would lose LVM's own writes; SIGPIPE is held
// back meanwhile, so that it does not end the tool.
void pass_on(const char *p, std::size_t left, bool &gone)
{
    while (left && !gone) {
        ssize_t written = write(STDERR_FILENO, p, left);
        if (written > 0) {
            p += written;
            left -= std::size_t(written);
        } else if (written < 0 && errno == EAGAIN) {
            pollfd writable{STDERR_FILENO, POLLOUT, 0};
            poll(&writable, 1, -1);
        } else if (!(written < 0 && errno == EINTR)) {
            gone = true;
        }
    }
}

// Holds SIGPIPE back while the tool writes LVM's messages, and takes the one
// a broken standard error raised, so that it is not delivered later.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        sigemptyset(&pipe_signal_);
        sigaddset(&pipe_signal_, SIGPIPE);
        sigprocmask(SIG_BLOCK, &pipe_signal_, &mask_);
    }
    ~PipeSignalHeld()
    {
        const timespec now{};
        while (sigtimedwait(&pipe_signal_, nullptr, &now) == SIGPIPE) {
        }
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld &) = delete;
    PipeSignalHeld &operator=(const PipeSignalHeld &) = delete;

private:
    sigset_t pipe_signal_, mask_;
};

// LVM's messages, from the pipe that is its standard output and error (or
// its standard error alone), as they come, until LVM has ended and the pipe
// holds no more: a process that LVM started and that kept the pipe open
// would otherwise hold the tool too.
std::string relay_messages(int from, GPid lvm, Messages messages)
{
    PipeSignalHeld held;
    Descriptor ended{static_cast<int>(syscall(SYS_pidfd_open, lvm, 0))};
    bool exited = false, gone = false;
    std::string kept;
    char piece[4096];
    for (;;) {
        if (!exited && ended.fd >= 0) {
            pollfd ready[2] = {{from, POLLIN, 0}, {ended.fd, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ready[1].revents) {
                exited = true;
                fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
            }
        }
        ssize_t got = read(from, piece, sizeof piece);
        if (got > 0) {
            kept.append(piece, std::size_t(got));
            if (messages == Messages::PassOn)
                pass_on(piece, std::size_t(got), gone);
        } else if (!(got < 0 && errno == EINTR)) {
            break;  // no writer left, or LVM has ended and nothing is left
        }
    }
    return kept;
}

}  // namespace

void pass_on_messages(std::string_view messages)
{
    PipeSignalHeld held;
    bool gone = false;
    pass_on(messages.data(), messages.size(), gone);
}

std::optional<std::string> callers_system_dir()
{
    const char *dir = g_getenv("LVM_SYSTEM_DIR");
    if (!dir || !*dir)
        return std::nullopt;
    return dir;
}

// The caller's environment with what would change LVM's output taken out:
// descriptors it would send its messages to, the report's (which is set
// here), and the locale, which sets the decimal mark of percentages.
std::unique_ptr<gchar *, GStrvDeleter> lvm_environment(const std::optional<std::string> &system_dir, Answer answer)
{
    gchar **env = g_get_environ();
    for (const char *name : {"LVM_OUT_FD", "LVM_ERR_FD", "LVM_REPORT_FD"})
        env = g_environ_unsetenv(env, name);
    if (answer == Answer::Report)
        env = g_environ_setenv(env, "LVM_REPORT_FD", std::to_string(REPORT_FD).c_str(), TRUE);
    env = g_environ_setenv(env, "LC_ALL", "C", TRUE);
    if (!callers_system_dir())
        env = g_environ_unsetenv(env, "LVM_SYSTEM_DIR");
    if (system_dir)
        env = g_environ_setenv(env, "LVM_SYSTEM_DIR", system_dir->c_str(), FALSE);
    return std::unique_ptr<gchar *, GStrvDeleter>(env);
}

std::optional<LvmRun> run_lvm(const std::vector<std::string> &args,
                              const std::optional<std::string> &system_dir, Messages messages, Answer answer)
{
    std::vector<gchar *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<gchar *>(lvm_program_path()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<gchar *>(arg.c_str()));
    argv.push_back(nullptr);

    // LVM writes its report a line at a time.  Into a pipe, each line would
    // wake this process to read it; into a file in memory it costs nothing
    // until it is read, whole and with its exact length, once LVM is done.
    Descriptor output{memfd_create("lvm-report", MFD_CLOEXEC)};
    if (output.fd < 0)
        return print_errno_failure(Failure::CannotKeepReport), std::nullopt;
    // Its messages, on both of its standard streams (on standard error
    // where the answer is on standard output), in the order it wrote them.
    int message_pipe[2];
    if (pipe2(message_pipe, O_CLOEXEC) != 0)
        return print_errno_failure(Failure::CannotStartLvm), std::nullopt;
    Descriptor said_by_lvm{message_pipe[0]};
    Descriptor lvm_end{message_pipe[1]};

    // A caller that ignores SIGCHLD passes that on, and then the kernel
    // reaps LVM itself: its exit status would be lost to waitpid.
    signal(SIGCHLD, SIG_DFL);
    auto env = lvm_environment(system_dir, answer);
    GPid pid;
    GError *error = nullptr;
    // No G_SPAWN_SEARCH_PATH: argv[0] is run as the absolute path it is.
    // GLib closes every inherited descriptor above 2 in the child but the
    // report's.
    const GSpawnFlags flags = GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD);
    const bool report = answer == Answer::Report;
    const gint source_fds[] = {output.fd}, target_fds[] = {REPORT_FD};
    if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), env.get(), flags, tie_to_tool,
                                          GINT_TO_POINTER(getpid()), -1, report ? lvm_end.fd : output.fd,
                                          lvm_end.fd, source_fds, target_fds, report ? 1 : 0, &pid, nullptr,
                                          nullptr, nullptr, &error)) {
        print_failure(Failure::CannotStartLvm, error->message);
        g_error_free(error);
        return std::nullopt;
    }
    close(lvm_end.fd);
    lvm_end.fd = -1;
    std::string said = relay_messages(said_by_lvm.fd, pid, messages);
    int wait_status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &wait_status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
        return print_errno_failure(Failure::CannotWaitForLvm), std::nullopt;
    g_spawn_close_pid(pid);
    if (WIFSIGNALED(wait_status)) {
        const char *name = sigabbrev_np(WTERMSIG(wait_status));
        print_failure(Failure::LvmKilled, name ? std::string("SIG") + name : "");
        return std::nullopt;
    }

    std::optional<std::vector<char>> text = read_whole(output.fd);
    if (!text)
        return print_errno_failure(Failure::CannotReadOutput), std::nullopt;
    return LvmRun{std::move(*text), std::move(said), WEXITSTATUS(wait_status)};
}

}  // namespace lvm_report
