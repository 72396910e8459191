#include "run_lvm.h"

#include <sys/wait.h>

namespace lvm_report {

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

    auto env = lvm_environment(system_dir);
    gchar *out = nullptr;
    gint wait_status = 0;
    GError *error = nullptr;
    // No G_SPAWN_SEARCH_PATH: argv[0] is run as the absolute path it is.
    // GLib closes every inherited descriptor above 2 in the child.
    const GSpawnFlags flags =
        GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_CHILD_INHERITS_STDERR);
    if (!g_spawn_sync(nullptr, argv.data(), env.get(), flags, nullptr, nullptr, &out, nullptr,
                      &wait_status, &error)) {
        g_error_free(error);
        return std::nullopt;
    }
    std::unique_ptr<gchar, GFreeDeleter> output(out);
    if (!WIFEXITED(wait_status))
        return std::nullopt;
    return LvmRun{std::move(output), WEXITSTATUS(wait_status)};
}

}  // namespace lvm_report
