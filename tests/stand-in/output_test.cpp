// SPDX-License-Identifier: GPL-2.0-or-later
// Writing the result: both forms reach their reader whole, and a write that
// fails is reported and ends the run with status 1.
#include "fake_lvm.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

using namespace test_support;

namespace {

// A `vgs` answer with many names, written where the stand-in LVM program
// reads it, and the list value the tool must make of it.
class ManyGroups : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ostringstream json;
        json << "{\"report\":[{\"vg\":[";
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (int i = 0; i < 20000; ++i) {
            std::string name = "vg" + std::to_string(i * 7919 % 20000);
            json << (i ? "," : "") << "{\"vg_name\":\"" << name << "\"}";
            g_variant_builder_add(&names, "s", name.c_str());
        }
        json << "]}]}\n";
        report_ = dir_.write("vgs.json", json.str());
        expected_ = g_variant_ref_sink(g_variant_builder_end(&names));
    }
    void TearDown() override { g_variant_unref(expected_); }

    RunOptions options() const { return with_env({{"FAKE_LVM_OUTPUT", report_}}); }

    std::string expected_bytes() const
    {
        return normal_form_bytes(expected_);
    }

    TempDir dir_;
    std::string report_;
    GVariant *expected_ = nullptr;
};

// The reader takes a few bytes at a time, so the tool's writes fill the pipe
// and wait; every byte must still arrive once and in order.
TEST_F(ManyGroups, BinaryThroughASlowPipeArrivesWhole)
{
    RunOptions slow = options();
    slow.reader = Reader::Slow;
    ProgramRun run = run_fake_tool({"-b", "list"}, slow);
    ASSERT_TRUE(run.exited(0)) << run.err;
    const std::string &received = run.out;

    EXPECT_GT(received.size(), std::size_t(65536));  // more than a pipe holds
    EXPECT_EQ(received, expected_bytes());
}

TEST_F(ManyGroups, BinaryAndTextAgree)
{
    ProgramRun binary = run_fake_tool({"-b", "list"}, options());
    ProgramRun text = run_fake_tool({"list"}, options());
    ASSERT_TRUE(binary.exited(0));
    ASSERT_TRUE(text.exited(0));
    EXPECT_EQ(binary.out, expected_bytes());
    EXPECT_EQ(print_serialised(binary.out, "as"), text.out);
}

using test_support::PrintTo;

struct WriteFault {
    const char *what;
    std::vector<std::string> args;
    std::vector<int> closed;  // the standard descriptors closed; none: output to /dev/full
    const char *message;
};

class FailedWrite : public ManyGroups, public ::testing::WithParamInterface<WriteFault> {};

// A closed standard output stays closed to the answer, whatever else is
// closed with it: nothing the tool or a library opens takes its number.
TEST_P(FailedWrite, IsReportedWithStatusOne)
{
    RunOptions run_options = options();
    run_options.closed = GetParam().closed;
    if (run_options.closed.empty())
        run_options.stdout_path = "/dev/full";
    ProgramRun run = run_fake_tool(GetParam().args, run_options);
    EXPECT_TRUE(run.exited(1)) << run.exit_status << " " << run.signal;
    EXPECT_EQ(run.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Output, FailedWrite,
    ::testing::Values(
        WriteFault{"binary_to_full_disk", {"-b", "list"}, {}, "Write error: No space left on device\n"},
        WriteFault{"text_to_full_disk", {"list"}, {}, "Write error: No space left on device\n"},
        WriteFault{"binary_to_closed_output", {"-b", "list"}, {1}, "Write error: Bad file descriptor\n"},
        WriteFault{"text_to_closed_output", {"list"}, {1}, "Write error: Bad file descriptor\n"},
        WriteFault{"text_to_closed_input_and_output", {"list"}, {0, 1}, "Write error: Bad file descriptor\n"},
        // Nothing can say why; the status must.
        WriteFault{"text_to_closed_output_and_error", {"list"}, {1, 2}, ""}),
    [](const auto &info) { return std::string(info.param.what); });

// A closed standard input or error takes nothing from the answer: LVM's
// messages, sent to the tool's standard error, do not end up in its report.
TEST_F(ManyGroups, ClosedInputOrErrorLeavesTheAnswerWhole)
{
    RunOptions run_options = options();
    run_options.env["FAKE_LVM_STDERR"] = "  WARNING: a message on standard error.";
    ProgramRun plain = run_fake_tool({"list"}, run_options);
    ASSERT_TRUE(plain.exited(0)) << plain.err;
    for (const std::vector<int> &closed : {std::vector<int>{0}, {2}, {0, 2}}) {
        run_options.closed = closed;
        ProgramRun run = run_fake_tool({"list"}, run_options);
        EXPECT_TRUE(run.exited(0)) << closed.size() << " closed, from " << closed[0] << ": " << run.err;
        EXPECT_EQ(run.out, plain.out) << closed.size() << " closed, from " << closed[0];
    }
}

// A short text, smaller than any buffer, must fail as well: the error shows
// only when standard output is flushed.
TEST(Output, ShortTextToFullDiskFails)
{
    TempDir dir;
    RunOptions options = with_env({{"FAKE_LVM_OUTPUT", dir.write("one.json", R"({"report":[{"vg":[{"vg_name":"a"}]}]})")}});
    options.stdout_path = "/dev/full";
    ProgramRun run = run_fake_tool({"list"}, options);
    EXPECT_TRUE(run.exited(1));
    EXPECT_EQ(run.err, "Write error: No space left on device\n");
}

// An empty list in binary form is no bytes, and writing no bytes cannot fail.
TEST(Output, EmptyBinaryListWritesNothing)
{
    if (getuid() != 0 || geteuid() != 0)
        GTEST_SKIP() << "an empty list is refused to users other than root";
    RunOptions options = with_env({{"FAKE_LVM_OUTPUT", source_path("captures/vgs-none.json")}});
    options.stdout_path = "/dev/full";
    ProgramRun run = run_fake_tool({"-b", "list"}, options);
    EXPECT_TRUE(run.exited(0));
    EXPECT_EQ(run.err, "");
}

// -b on a terminal writes the same bytes as to a pipe: the tool neither
// refuses nor prints the text instead (the manual says so).
TEST(Output, BinaryToATerminalIsWrittenAsToAPipe)
{
    RunOptions options = with_env({{"FAKE_LVM_OUTPUT", source_path("captures/lvm-2.03.16/list.json")}});
    ProgramRun piped = run_fake_tool({"-b", "list"}, options);
    ASSERT_TRUE(piped.exited(0)) << piped.err;
    ASSERT_FALSE(piped.out.empty());

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    options.stdout_path = ptsname(master);
    // Raw, so that the terminal hands the bytes on as they are (no \n to \r\n).
    const int terminal = open(options.stdout_path->c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);

    ProgramRun run = run_fake_tool({"-b", "list"}, options);
    EXPECT_TRUE(run.exited(0)) << run.err;
    std::string received;
    char buffer[4096];
    pollfd readable = {master, POLLIN, 0};
    while (received.size() < piped.out.size() && poll(&readable, 1, 5000) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, piped.out);
    close(terminal);
    close(master);
}

}  // namespace
