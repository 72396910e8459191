// SPDX-License-Identifier: GPL-2.0-or-later
// The manual's examples of reading `-b` back (C with GLib, Python with
// PyGObject), taken from the manual's source as a reader would copy them,
// built and run on the tool's answer for a real group: each must print what
// the tool's text answer says.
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

// What the examples print for the group whose text answer this is: each
// LV's name, size, and thin pool or "-".
std::string expected_lines(const std::string &text)
{
    GError *error = nullptr;
    GVariant *vg = g_variant_parse(G_VARIANT_TYPE("a{sv}"), text.c_str(), nullptr, nullptr, &error);
    if (vg == nullptr) {
        ADD_FAILURE() << "the tool's text does not parse: " << error->message;
        g_error_free(error);
        return "";
    }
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
        lines += std::string(name) + " " + std::to_string(size) + " " + pool + "\n";
    }
    g_variant_unref(lvs);
    g_variant_unref(vg);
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

    ProgramRun glib_flags = run_program({"pkg-config", "--cflags", "--libs", "glib-2.0"});
    ASSERT_TRUE(glib_flags.exited(0)) << glib_flags.err;
    std::vector<std::string> compile = {"cc", "-Wall", "-Werror", "-o", dir.path("lvs"),
                                        dir.write("lvs.c", manual_example("lvs.c"))};
    for (const std::string &flag : words(glib_flags.out))
        compile.push_back(flag);
    ProgramRun built = run_program(compile);
    ASSERT_TRUE(built.exited(0)) << built.err;

    // Debian's Python, whose python3-gi is installed (not another one on PATH).
    const std::vector<std::vector<std::string>> examples = {
        {dir.path("lvs")},
        {"/usr/bin/python3", dir.write("lvs.py", manual_example("lvs.py"))},
    };
    for (const std::vector<std::string> &example : examples) {
        // As the example's first line runs it: the answer on standard input.
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", dir.path("answer")};
        command.insert(command.end(), example.begin(), example.end());
        ProgramRun run = run_program(command);
        EXPECT_TRUE(run.exited(0)) << example.back() << ": " << run.err;
        EXPECT_EQ(run.err, "") << example.back();
        EXPECT_EQ(run.out, expected) << example.back();
    }
}

}  // namespace
