#include "run_program.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

namespace {

std::string take_bytes(GBytes *bytes)
{
    if (!bytes)
        return {};
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    std::string s(data ? data : "", size);
    g_bytes_unref(bytes);
    return s;
}

// What the child does after GLib's own setup, before exec; exec keeps an
// ignored signal ignored and a closed descriptor closed.
struct ChildSetup {
    bool close_stdout;
    bool ignore_sigpipe;
};

void set_up_child(gpointer data)
{
    const auto *setup = static_cast<const ChildSetup *>(data);
    signal(SIGPIPE, setup->ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (setup->close_stdout)
        close(STDOUT_FILENO);
}

std::size_t piece_size(Reader reader)
{
    switch (reader) {
    case Reader::Slow:
        return 7;
    case Reader::OneByteAtATime:
        return 1;
    default:
        return 65536;
    }
}

// Reads standard output as `options.reader` says, and closes it.
std::string read_stdout(GInputStream *pipe, const RunOptions &options)
{
    const bool leaves_early = options.reader == Reader::LeavesEarly;
    std::string out;
    std::vector<char> piece(piece_size(options.reader));
    for (int reads = 0; !leaves_early || out.size() < options.taken; ++reads) {
        std::size_t want = leaves_early ? std::min(piece.size(), options.taken - out.size())
                                        : piece.size();
        gssize got = g_input_stream_read(pipe, piece.data(), want, nullptr, nullptr);
        if (got <= 0)
            break;
        out.append(piece.data(), static_cast<std::size_t>(got));
        if (options.reader == Reader::Slow && reads % 4096 == 0)
            g_usleep(2000);
    }
    g_input_stream_close(pipe, nullptr, nullptr);
    return out;
}

[[noreturn]] void fail(const std::string &what, const std::string &program, GError *error)
{
    std::string message = what + " " + program + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
}

}  // namespace

ProgramRun run_program(const std::vector<std::string> &argv, const RunOptions &options)
{
    const bool stdout_piped = !options.stdout_path && !options.stdout_closed;
    // Read the ordinary way, standard output comes with standard error; read
    // any other way, it is read alone and standard error goes to a file.
    const bool communicate = options.reader == Reader::Whole;
    GSubprocessFlags flags = communicate ? G_SUBPROCESS_FLAGS_STDERR_PIPE : G_SUBPROCESS_FLAGS_NONE;
    if (stdout_piped)
        flags = GSubprocessFlags(flags | G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    GSubprocessLauncher *launcher = g_subprocess_launcher_new(flags);
    for (const auto &[name, value] : options.env) {
        if (value)
            g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
        else
            g_subprocess_launcher_unsetenv(launcher, name.c_str());
    }
    if (options.stdout_path)
        g_subprocess_launcher_set_stdout_file_path(launcher, options.stdout_path->c_str());
    std::optional<TempDir> err_dir;
    if (!communicate) {
        err_dir.emplace();
        g_subprocess_launcher_set_stderr_file_path(launcher, err_dir->path("stderr").c_str());
    }
    ChildSetup setup{options.stdout_closed, options.sigpipe_ignored};
    g_subprocess_launcher_set_child_setup(launcher, set_up_child, &setup, nullptr);
    if (options.inherit_fd7)
        g_subprocess_launcher_take_fd(launcher, open("/dev/null", O_RDONLY | O_CLOEXEC), 7);

    std::vector<const gchar *> args;
    for (const std::string &a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);

    GError *error = nullptr;
    GSubprocess *process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process)
        fail("cannot start", argv[0], error);
    ProgramRun run;
    if (communicate) {
        GBytes *out = nullptr;
        GBytes *err = nullptr;
        if (!g_subprocess_communicate(process, nullptr, nullptr, &out, &err, &error)) {
            g_object_unref(process);
            fail("cannot read from", argv[0], error);
        }
        run.out = take_bytes(out);
        run.err = take_bytes(err);
    } else {
        if (stdout_piped)
            run.out = read_stdout(g_subprocess_get_stdout_pipe(process), options);
        g_subprocess_wait(process, nullptr, nullptr);
        run.err = read_file(err_dir->path("stderr"));
    }
    if (g_subprocess_get_if_exited(process))
        run.exit_status = g_subprocess_get_exit_status(process);
    else
        run.signal = g_subprocess_get_term_sig(process);
    g_object_unref(process);
    return run;
}

std::vector<std::string> tool_command(const std::string &tool, const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    const char *wrapper = getenv("KESTRO_TOOL_WRAPPER");
    gchar **words = nullptr;
    if (wrapper && *wrapper) {
        if (!g_shell_parse_argv(wrapper, nullptr, &words, nullptr))
            throw std::runtime_error(std::string("cannot read KESTRO_TOOL_WRAPPER: ") + wrapper);
        for (gchar **word = words; *word; ++word)
            argv.emplace_back(*word);
        g_strfreev(words);
    }
    argv.push_back(tool);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProgramRun run_tool(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_program(tool_command(KESTRO_TOOL, args), options);
}

ProgramRun run_fake_tool(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_program(tool_command(KESTRO_FAKE_LVM_TOOL, args), options);
}

}  // namespace test_support
