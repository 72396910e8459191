// SPDX-License-Identifier: GPL-2.0-or-later
#include "run_program.h"
#include "wait.h"

#include <gio/gunixinputstream.h>
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/ioctl.h>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

namespace {

// Starts a child program through GLib's subprocess launcher with a chosen environment, descriptors
// and signal state, then collects its output and how it ended. The constructor and finish() must
// agree on the route: Reader::Whole has g_subprocess_communicate drain the pipes together, while
// the other readers take standard output by hand, if at all, and standard error goes to a
// temporary file that finish() reads after the exit. run_tool and run_fake_tool build their
// command with tool_command and go through run_program, which starts and finishes in one
// expression.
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
void set_up_child(gpointer data)
{
    const RunOptions &options = *static_cast<const RunOptions *>(data);
    signal(SIGPIPE, options.sigpipe_ignored ? SIG_IGN : SIG_DFL);
    for (int fd : options.closed)
        close(fd);
    // The two ends of a pipe have separate status flags, so this makes the child's writes
    // non-blocking and leaves the test's reads blocking. The flag survives exec.
    if (options.reader == Reader::NonBlockingLate)
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    if (options.caller_setup)
        options.caller_setup();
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

// Until the writer has filled the pipe, and so must wait for its reader, or
// has ended without filling it.
void wait_until_full(GInputStream *pipe, pid_t writer)
{
    const int fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(pipe));
    const int size = fcntl(fd, F_GETPIPE_SZ);
    // The second condition covers output smaller than the pipe: 100 bytes never fill 65536, so the
    // wait stops when the writer exits.
    auto full = [&] {
        int held = 0;
        return (ioctl(fd, FIONREAD, &held) == 0 && held >= size) || process_ended(writer);
    };
    if (::testing::AssertionResult reached = wait_until(full, "standard output's pipe full"); !reached)
        throw std::runtime_error(reached.message());
}

// Reads standard output of `writer` as `options.reader` says, and closes it.
std::string read_stdout(GInputStream *pipe, pid_t writer, const RunOptions &options)
{
    const bool leaves_early = options.reader == Reader::LeavesEarly;
    std::string out;
    std::vector<char> piece(piece_size(options.reader));
    if (options.reader == Reader::NonBlockingLate)
        wait_until_full(pipe, writer);
    // LeavesEarly stops at exactly `taken` bytes: with 4096 wanted and 1000 received, the next
    // read asks for at most 3096. The other readers go on until end of file.
    for (int reads = 0; !leaves_early || out.size() < options.taken; ++reads) {
        std::size_t want = leaves_early ? std::min(piece.size(), options.taken - out.size())
                                        : piece.size();
        gssize got = g_input_stream_read(pipe, piece.data(), want, nullptr, nullptr);
        // End of file and a read error both end the loop, and what came before is kept.
        if (got <= 0)
            break;
        out.append(piece.data(), static_cast<std::size_t>(got));
        // Pauses after reads 0, 4096, 8192 and so on, which is 2 ms for about every 28 KiB at 7
        // bytes a read.
        if (options.reader == Reader::Slow && reads % 4096 == 0)
            g_usleep(2000);
    }
    g_input_stream_close(pipe, nullptr, nullptr);
    return out;
}

// Takes over `error`: the message is copied out of it before it is freed.
[[noreturn]] void fail(const std::string &what, const std::string &program, GError *error)
{
    std::string message = what + " " + program + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
}

}  // namespace

StartedProgram::StartedProgram(const std::vector<std::string> &argv, const RunOptions &options)
    : options_(options)
{
    // No pipe is asked for when output goes to a file or the child starts with descriptor 1
    // closed; finish() then leaves `out` empty.
    const bool stdout_piped = !options.stdout_path && std::ranges::find(options.closed, STDOUT_FILENO) == options.closed.end();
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
    // With nobody draining standard error during a manual read, a full pipe there could block the
    // child. A file cannot fill up that way, and err_dir_ keeps it until finish() has read it.
    if (!communicate) {
        err_dir_.emplace();
        g_subprocess_launcher_set_stderr_file_path(launcher, err_dir_->path("stderr").c_str());
    }
    // Called before spawnv returns, while options_ is there.
    g_subprocess_launcher_set_child_setup(launcher, set_up_child, &options_, nullptr);
    // The launcher owns the opened descriptor and duplicates it to 7 in the child. Close-on-exec
    // applies to the original, not to that duplicate.
    if (options.inherit_fd7)
        g_subprocess_launcher_take_fd(launcher, open("/dev/null", O_RDONLY | O_CLOEXEC), 7);

    // These pointers borrow from `argv`, which outlives the spawn; the list must end in a null
    // pointer.
    std::vector<const gchar *> args;
    for (const std::string &a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);

    GError *error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_)
        fail("cannot start", argv[0], error);
    // No identifier once it has ended and GLib has reaped it.
    if (const gchar *id = g_subprocess_get_identifier(process_))
        pid_ = std::stoi(id);
}

StartedProgram::~StartedProgram()
{
    if (!process_)
        return;
    // Reached when finish() threw or was never called: the child is killed and reaped, so it does
    // not outlive the test's object.
    if (!ended()) {
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
    }
    g_object_unref(process_);
}

bool StartedProgram::ended() const
{
    // GLib drops the identifier once it has reaped the child. A zombie not yet reaped still counts
    // as running here, though process_ended() calls it ended.
    return g_subprocess_get_identifier(process_) == nullptr;
}

ProgramRun StartedProgram::finish()
{
    ProgramRun run;
    if (options_.reader == Reader::Whole) {
        GBytes *out = nullptr;
        GBytes *err = nullptr;
        GError *error = nullptr;
        if (!g_subprocess_communicate(process_, nullptr, nullptr, &out, &err, &error))
            fail("cannot read from", std::to_string(pid_), error);
        run.out = take_bytes(out);
        run.err = take_bytes(err);
    } else {
        // With Reader::None the pipe stays open but unread, so a program that blocks on writing
        // more than the pipe holds would never let the wait below return.
        if (GInputStream *pipe = g_subprocess_get_stdout_pipe(process_);
            pipe && options_.reader != Reader::None)
            run.out = read_stdout(pipe, pid_, options_);
        // Waiting must follow the reading, or a child blocked on a full pipe would never exit.
        // Standard error is complete only after the wait.
        g_subprocess_wait(process_, nullptr, nullptr);
        run.err = read_file(err_dir_->path("stderr"));
    }
    // Just one of the two fields is set: a child killed by SIGKILL gives signal 9 and keeps
    // exit_status at -1.
    if (g_subprocess_get_if_exited(process_))
        run.exit_status = g_subprocess_get_exit_status(process_);
    else
        run.signal = g_subprocess_get_term_sig(process_);
    return run;
}

char process_state(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may hold some itself, so the last one counts:
    // in "42 (a) b) S 1" it is at 8 and the state at 10.
    std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

bool process_ended(pid_t pid)
{
    const char state = process_state(pid);
    return state == '?' || state == 'Z';
}

ProgramRun run_program(const std::vector<std::string> &argv, const RunOptions &options)
{
    // The temporary lives until the full expression ends, so its destructor runs after the result
    // is made.
    return StartedProgram(argv, options).finish();
}

std::vector<std::string> tool_command(const std::string &tool, const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    const char *wrapper = getenv("KESTRO_TOOL_WRAPPER");
    gchar **words = nullptr;
    if (wrapper && *wrapper) {
        // Splits by shell quoting rules without running a shell: "valgrind -q" puts two words
        // before the tool.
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

std::vector<std::string> in_form(std::vector<std::string> form, std::initializer_list<std::string> words)
{
    form.insert(form.end(), words);
    return form;
}

ProgramRun run_tool(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_program(tool_command(KESTRO_TOOL, args), options);
}

ProgramRun run_fake_tool(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_program(tool_command(KESTRO_FAKE_LVM_TOOL, args), options);
}

std::string tool_lines(const std::string &err)
{
    std::string lines;
    std::istringstream in(err);
    // Only a prefix at the very start of a line counts, and a last line without a newline gains
    // one.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("kestro-lvm:", 0) == 0)
            lines += line + "\n";
    return lines;
}

}  // namespace test_support
