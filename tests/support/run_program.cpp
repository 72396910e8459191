#include "run_program.h"

#include <gio/gio.h>
#include <glib.h>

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

// Closes descriptor 1 in the child, after GLib has set up the others.
void close_stdout(gpointer)
{
    close(STDOUT_FILENO);
}

}  // namespace

ProgramRun run_program(const std::vector<std::string> &argv, const RunOptions &options)
{
    GSubprocessFlags flags = G_SUBPROCESS_FLAGS_STDERR_PIPE;
    if (!options.stdout_path && !options.stdout_closed)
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
    if (options.stdout_closed)
        g_subprocess_launcher_set_child_setup(launcher, close_stdout, nullptr, nullptr);
    if (options.inherit_fd7)
        g_subprocess_launcher_take_fd(launcher, open("/dev/null", O_RDONLY | O_CLOEXEC), 7);

    std::vector<const gchar *> args;
    for (const std::string &a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);

    GError *error = nullptr;
    GSubprocess *process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start " + argv[0] + ": " + message);
    }
    GBytes *out = nullptr;
    GBytes *err = nullptr;
    if (!g_subprocess_communicate(process, nullptr, nullptr, &out, &err, &error)) {
        std::string message = error->message;
        g_error_free(error);
        g_object_unref(process);
        throw std::runtime_error("cannot read from " + argv[0] + ": " + message);
    }
    ProgramRun run;
    run.out = take_bytes(out);
    run.err = take_bytes(err);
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

std::string source_path(const std::string &relative)
{
    return std::string(KESTRO_TESTS_DIR) + "/" + relative;
}

}  // namespace test_support
