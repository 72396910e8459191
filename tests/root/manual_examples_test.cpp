// SPDX-License-Identifier: GPL-2.0-or-later
// The manual's examples of reading `-b` back (C with GLib, Python with
// PyGObject), taken from the manual's source as a reader would copy them,
// built and run on the tool's answer for real groups (show's for one,
// show-all's for several): each must print what the tool's text answer says.
#include "lvm_sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>

using namespace test_support;

namespace {

// The example that follows `.\" example: NAME` in the manual's source: the
// lines between .EX and .EE, with the few roff escapes it may use undone.
std::string manual_example(const std::string &name)
{
    std::istringstream page(read_file(source_path("../doc/kestro-lvm.8.in")));
    std::string line;
    while (std::getline(page, line) && line != ".\\\" example: " + name) {
    }
    if (!std::getline(page, line) || line != ".EX") {
        ADD_FAILURE() << "the manual has no example " << name << " (.EX after its comment)";
        return "";
    }
    static const std::pair<std::string, std::string> ESCAPES[] = {
        {"\\e", "\\"}, {"\\-", "-"}, {"\\(aq", "'"}, {"\\&", ""}};
    std::string code;
    while (std::getline(page, line) && line != ".EE") {
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] != '\\') {
                code += line[i++];
                continue;
            }
            const auto *escape = std::find_if(std::begin(ESCAPES), std::end(ESCAPES),
                                              [&](const auto &e) { return line.compare(i, e.first.size(), e.first) == 0; });
            if (escape == std::end(ESCAPES)) {
                ADD_FAILURE() << "example " << name << ": an escape it should not need: " << line;
                return "";
            }
            code += escape->second;
            i += escape->first.size();
        }
        code += '\n';
    }
    return code;
}

// The tool's text answer, parsed as `type`; null (a test failure) where it
// does not parse.
GVariant *parsed(const std::string &text, const char *type)
{
    GError *error = nullptr;
    GVariant *value = g_variant_parse(G_VARIANT_TYPE(type), text.c_str(), nullptr, nullptr, &error);
    if (value == nullptr) {
        ADD_FAILURE() << "the tool's text does not parse as " << type << ": " << error->message;
        g_error_free(error);
    }
    return value;
}

// One line for each LV of the group `vg`: `indent`, its name, its size, and
// with `pools` its thin pool or "-".
std::string lv_lines(GVariant *vg, const std::string &indent, bool pools)
{
    GVariant *lvs = g_variant_lookup_value(vg, "lvs", G_VARIANT_TYPE("aa{sv}"));
    std::string lines;
    GVariantIter iter;
    g_variant_iter_init(&iter, lvs);
    for (GVariant *lv; (lv = g_variant_iter_next_value(&iter)) != nullptr; g_variant_unref(lv)) {
        const gchar *name = nullptr;
        const gchar *pool = "-";
        guint64 size = 0;
        g_variant_lookup(lv, "name", "&s", &name);
        g_variant_lookup(lv, "size", "t", &size);
        g_variant_lookup(lv, "pool_lv", "&s", &pool);
        lines += indent + name + " " + std::to_string(size) + (pools ? std::string(" ") + pool : "") + "\n";
    }
    g_variant_unref(lvs);
    return lines;
}

// What the show examples print for the group whose text answer this is:
// each LV's name, size, and thin pool or "-".
std::string expected_lines(const std::string &text)
{
    GVariant *vg = parsed(text, "a{sv}");
    if (vg == nullptr)
        return "";
    std::string lines = lv_lines(vg, "", true);
    g_variant_unref(vg);
    return lines;
}

// What the show-all examples print for the machine whose text answer this
// is: each group's name, and under it each of its LVs' name and size.
std::string expected_group_lines(const std::string &text)
{
    GVariant *groups = parsed(text, "aa{sv}");
    if (groups == nullptr)
        return "";
    std::string lines;
    GVariantIter iter;
    g_variant_iter_init(&iter, groups);
    for (GVariant *vg; (vg = g_variant_iter_next_value(&iter)) != nullptr; g_variant_unref(vg)) {
        const gchar *name = nullptr;
        g_variant_lookup(vg, "name", "&s", &name);
        lines += std::string(name) + "\n" + lv_lines(vg, "  ", false);
    }
    g_variant_unref(groups);
    return lines;
}

// The words of a command's output.
std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// The manual's examples NAME.c and NAME.py, ready to run from `dir`: the C
// one built as the manual says, the Python one for Debian's Python, whose
// python3-gi is installed (not another one on PATH).
void build_examples(const TempDir &dir, const std::string &name, std::vector<std::vector<std::string>> *examples)
{
    ProgramRun glib_flags = run_program({"pkg-config", "--cflags", "--libs", "glib-2.0"});
    ASSERT_TRUE(glib_flags.exited(0)) << glib_flags.err;
    std::vector<std::string> compile = {"cc", "-Wall", "-Werror", "-o", dir.path(name),
                                        dir.write(name + ".c", manual_example(name + ".c"))};
    for (const std::string &flag : words(glib_flags.out))
        compile.push_back(flag);
    ProgramRun built = run_program(compile);
    ASSERT_TRUE(built.exited(0)) << built.err;
    *examples = {{dir.path(name)}, {"/usr/bin/python3", dir.write(name + ".py", manual_example(name + ".py"))}};
}

// Each example, run as its first line runs it (the answer in the file
// `answer` on standard input), prints `expected` and nothing else.
void expect_examples_print(const std::vector<std::vector<std::string>> &examples, const std::string &answer,
                           const std::string &expected)
{
    for (const std::vector<std::string> &example : examples) {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", answer};
        command.insert(command.end(), example.begin(), example.end());
        ProgramRun run = run_program(command);
        EXPECT_TRUE(run.exited(0)) << example.back() << ": " << run.err;
        EXPECT_EQ(run.err, "") << example.back();
        EXPECT_EQ(run.out, expected) << example.back();
    }
}

class ManualExamples : public LvmTest {};

TEST_F(ManualExamples, PrintWhatTheTextAnswerSays)
{
    // A thin pool and thin volumes: LVs with a pool and without one.
    std::string vg = sandbox->unique_vg_name("examples");
    sandbox->load_scenario("thin", vg, {sandbox->add_device()});
    ProgramRun text = run_tool({"show", vg}, sandbox->tool_options());
    ASSERT_TRUE(text.exited(0)) << text.err;
    const std::string expected = expected_lines(text.out);
    ASSERT_NE(expected.find(" pool\n"), std::string::npos) << expected;
    ASSERT_NE(expected.find(" -\n"), std::string::npos) << expected;

    TempDir dir;
    RunOptions to_file = sandbox->tool_options();
    to_file.stdout_path = dir.path("answer");
    ProgramRun binary = run_tool({"-b", "show", vg}, to_file);
    ASSERT_TRUE(binary.exited(0)) << binary.err;

    std::vector<std::vector<std::string>> examples;
    ASSERT_NO_FATAL_FAILURE(build_examples(dir, "lvs", &examples));
    expect_examples_print(examples, dir.path("answer"), expected);
}

TEST_F(ManualExamples, ShowAllReadersPrintWhatTheTextAnswerSays)
{
    // A group of several LVs and one of none, each to be named; and a
    // machine of no groups, no bytes, which they read as the empty array.
    const std::string thin = sandbox->unique_vg_name("examples");
    sandbox->load_scenario("thin", thin, {sandbox->add_device()});
    const std::string empty = sandbox->unique_vg_name("examples_empty");
    sandbox->lvm({"vgcreate", empty, sandbox->add_device()});
    // The text and the bytes in one order of the groups (LVM's can change
    // between two runs).
    TempDir dir;
    RunOptions to_file = sandbox->tool_options();
    to_file.stdout_path = dir.path("answer");
    ProgramRun text, binary;
    sandbox->lvms_order_around([&] {
        text = run_tool({"show-all"}, sandbox->tool_options());
        binary = run_tool({"-b", "show-all"}, to_file);
    });
    ASSERT_TRUE(text.exited(0)) << text.err;
    ASSERT_TRUE(binary.exited(0)) << binary.err;
    const std::string expected = expected_group_lines(text.out);
    ASSERT_NE(expected.find(thin + "\n  "), std::string::npos) << expected;
    ASSERT_NE(expected.find("\n  thin1 "), std::string::npos) << expected;
    ASSERT_NE(expected.find("\n  thin2 "), std::string::npos) << expected;
    ASSERT_NE(expected.find(empty + "\n"), std::string::npos) << expected;

    std::vector<std::vector<std::string>> examples;
    ASSERT_NO_FATAL_FAILURE(build_examples(dir, "groups", &examples));
    expect_examples_print(examples, dir.path("answer"), expected);
    expect_examples_print(examples, dir.write("no-groups", ""), "");
}

}  // namespace
