#include "run_lvm.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lvm_report {

namespace {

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
        if (got <= 0)
            return std::nullopt;
        done += std::size_t(got);
    }
    return bytes;
}

}  // namespace

// The caller's environment with what would change LVM's output taken out:
// descriptors it would send the report or its messages to, and the locale,
// which sets the decimal mark of percentages.
std::unique_ptr<gchar *, GStrvDeleter> lvm_environment(const std::optional<std::string> &system_dir)
{
    gchar **env = g_get_environ();
    for (const char *name : {"LVM_OUT_FD", "LVM_ERR_FD", "LVM_REPORT_FD"})
        env = g_environ_unsetenv(env, name);
    env = g_environ_setenv(env, "LC_ALL", "C", TRUE);
    if (system_dir)
        env = g_environ_setenv(env, "LVM_SYSTEM_DIR", system_dir->c_str(), FALSE);
    return std::unique_ptr<gchar *, GStrvDeleter>(env);
}

std::optional<LvmRun> run_lvm(const std::vector<std::string> &args,
                              const std::optional<std::string> &system_dir)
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
        return std::nullopt;
    // Where the caller closed standard output, the file would take its
    // number, and the answer would be written into it instead of failing.
    if (output.fd <= STDERR_FILENO) {
        Descriptor low{output.fd};
        output.fd = fcntl(low.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (output.fd < 0)
            return std::nullopt;
    }

    auto env = lvm_environment(system_dir);
    GPid pid;
    GError *error = nullptr;
    // No G_SPAWN_SEARCH_PATH: argv[0] is run as the absolute path it is.
    // GLib closes every inherited descriptor above 2 in the child.
    const GSpawnFlags flags = GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_CHILD_INHERITS_STDERR |
                                          G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), env.get(), flags, nullptr, nullptr, -1,
                                          output.fd, -1, nullptr, nullptr, 0, &pid, nullptr, nullptr,
                                          nullptr, &error)) {
        g_error_free(error);
        return std::nullopt;
    }
    int wait_status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &wait_status, 0);
    while (waited < 0 && errno == EINTR);
    g_spawn_close_pid(pid);
    if (waited != pid || !WIFEXITED(wait_status))
        return std::nullopt;

    std::optional<std::vector<char>> text = read_whole(output.fd);
    if (!text)
        return std::nullopt;
    return LvmRun{std::move(*text), WEXITSTATUS(wait_status)};
}

}  // namespace lvm_report
