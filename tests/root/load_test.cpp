// SPDX-License-Identifier: GPL-2.0-or-later
// The tool under load while its group changes: 16 loops of show, -b show and
// list against one group while another loop keeps creating, renaming and
// removing LVs in it.  Every run must end 0 or 2 (list: 0) with nothing or
// one whole value of its type, every LV in it whole.  The loops go on for
// KESTRO_LOAD_SECONDS (10 by default), and past that until they have seen
// what makes the run a test of change: the group changed, and an answer
// holding an LV made meanwhile.  How fast the tool is belongs to the
// benchmark.
#include "lvm_sandbox.h"
#include "wait.h"

#include "lvm_query/lvm_query.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

using namespace test_support;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LOOPS = 16;

// The properties an LV's dictionary may lack here: lv_attr without
// device-mapper, the others where LVM has no value.  Every other property
// the tool asks for, and its own keys, are in every LV's dictionary.
const std::set<std::string> PROPERTIES_THAT_MAY_BE_ABSENT = {"lv_attr", "move_pv", "pool_lv", "origin"};

std::vector<const char *> fixed_lv_keys()
{
    std::vector<const char *> keys{"name", "uuid", "size"};
    for (const char *property : LV_REPORT_PROPERTIES)
        if (!PROPERTIES_THAT_MAY_BE_ABSENT.contains(property))
            keys.push_back(property);
    return keys;
}
const std::vector<const char *> FIXED_LV_KEYS = fixed_lv_keys();
const char *const FIXED_VG_KEYS[] = {"name", "uuid", "size", "free-size", "extent-size", "lvs", "pvs"};

int load_seconds()
{
    const char *text = getenv("KESTRO_LOAD_SECONDS");
    return text ? std::max(1, atoi(text)) : 10;
}

// The value a run wrote, read back as its type; null when the output is not
// one whole value.
GVariant *read_back(const std::string &out, bool binary, const GVariantType *type)
{
    if (binary) {
        GBytes *bytes = g_bytes_new(out.data(), out.size());
        GVariant *value = g_variant_ref_sink(g_variant_new_from_bytes(type, bytes, FALSE));
        g_bytes_unref(bytes);
        if (g_variant_is_normal_form(value))
            return value;
        g_variant_unref(value);
        return nullptr;
    }
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
        return nullptr;
    const char *end = out.data() + out.size() - 1;
    const char *stop = nullptr;
    // A parsed value is not floating: the caller owns this reference.
    GVariant *value = g_variant_parse(type, out.data(), end, &stop, nullptr);
    if (value && stop != end) {
        g_variant_unref(value);
        return nullptr;
    }
    return value;
}

bool has_keys(GVariant *dict, const char *const *keys, std::size_t count)
{
    GVariantDict lookup;
    g_variant_dict_init(&lookup, dict);
    bool all = true;
    for (std::size_t i = 0; i < count; ++i)
        all = all && g_variant_dict_contains(&lookup, keys[i]);
    g_variant_dict_clear(&lookup);
    return all;
}

// What is wrong with a show value of `vg`, or ""; adds its LVs' names to `seen`.
std::string check_group(GVariant *value, const std::string &vg, std::set<std::string> &seen)
{
    if (!has_keys(value, FIXED_VG_KEYS, std::size(FIXED_VG_KEYS)))
        return "a group key is missing";
    const gchar *name = nullptr;
    g_variant_lookup(value, "name", "&s", &name);
    if (vg != name)
        return std::string("another group: ") + name;
    GVariant *lvs = g_variant_lookup_value(value, "lvs", G_VARIANT_TYPE("aa{sv}"));
    std::string wrong;
    static const std::regex ours("keep[0-9]+|new[0-9]+|renamed[0-9]+");
    for (gsize i = 0; wrong.empty() && i < g_variant_n_children(lvs); ++i) {
        GVariant *lv = g_variant_get_child_value(lvs, i);
        const gchar *lv_name = "";
        g_variant_lookup(lv, "name", "&s", &lv_name);
        seen.insert(lv_name);
        if (!has_keys(lv, FIXED_LV_KEYS.data(), FIXED_LV_KEYS.size()))
            wrong = std::string("LV ") + lv_name + " lacks a fixed key";
        else if (!std::regex_match(lv_name, ours))
            wrong = std::string("an LV never made: ") + lv_name;
        g_variant_unref(lv);
    }
    g_variant_unref(lvs);
    return wrong;
}

struct Figures {
    std::mutex lock;
    std::map<std::string, std::map<int, int>> statuses;  // command -> status -> runs
    int runs = 0;
    std::set<std::string> lvs_seen;  // shows the loops saw the group change
    int wrong_runs = 0;
    std::vector<std::string> wrong;  // the first few wrong runs, told
};

class Load : public LvmTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(Load, RunsStayWholeWhileTheGroupChanges)
{
    const std::string form = GetParam();
    const std::string vg = sandbox->unique_vg_name("load");
    // 1 MiB extents on a sparse 2 GiB device: room for many one-extent LVs.
    sandbox->lvm({"vgcreate", "-s", "1m", vg, sandbox->add_device("2G")});
    for (int i = 0; i < 4; ++i)
        sandbox->lvm({"lvcreate", "-an", "-Zn", "-l", "1", "-n", "keep" + std::to_string(i), vg});

    std::atomic<bool> stop{false};
    std::atomic<int> changes = 0, failed_changes = 0;
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            const std::string made = "new" + std::to_string(i);
            const std::string renamed = "renamed" + std::to_string(i);
            for (std::vector<std::string> command :
                 {std::vector<std::string>{"lvcreate", "-an", "-Zn", "-l", "1", "-n", made, vg},
                  {"lvrename", vg, made, renamed},
                  {"lvremove", "-f", vg + "/renamed" + std::to_string(i - 2)}}) {
                if (command[0] == "lvremove" && i < 2)
                    continue;
                ++changes;
                failed_changes += sandbox->try_lvm(command).exited(0) ? 0 : 1;
            }
        }
    });

    Figures figures;
    // More runs than loops, the group changed, and an LV in an answer that
    // was not there at the start.
    auto seen_enough = [&] {
        std::lock_guard<std::mutex> hold(figures.lock);
        return figures.runs > LOOPS && changes > 3 && figures.lvs_seen.size() > 4;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(load_seconds());
    const auto give_up = deadline + STATE_LIMIT;
    auto go_on = [&] { return Clock::now() < give_up && (Clock::now() < deadline || !seen_enough()); };
    RunOptions options = sandbox->tool_options();
    std::vector<std::thread> loops;
    for (int loop = 0; loop < LOOPS; ++loop) {
        loops.emplace_back([&, loop] {
            for (int k = loop; go_on(); ++k) {
                const char *const COMMANDS[][2] = {{"show", nullptr}, {"-b", "show"}, {"list", nullptr}};
                std::vector<std::string> args;
                if (!form.empty())
                    args.push_back(form);
                for (const char *word : COMMANDS[k % 3])
                    if (word)
                        args.push_back(word);
                const bool binary = args.end() != std::find(args.begin(), args.end(), "-b");
                const bool list = args.back() == "list";
                if (!list)
                    args.push_back(vg);

                ProgramRun run = run_program(tool_command(KESTRO_TOOL, args), options);

                std::string wrong;
                std::set<std::string> seen;
                if (!(run.exited(0) || (!list && run.exited(2))))
                    wrong = "status " + std::to_string(run.exit_status) + " signal " +
                            std::to_string(run.signal);
                else if (run.exited(2) && !run.out.empty())
                    wrong = "output with status 2";
                else if (run.exited(0)) {
                    GVariant *value = read_back(run.out, binary, G_VARIANT_TYPE(list ? "as" : "a{sv}"));
                    if (!value)
                        wrong = "not one whole value";
                    else if (list && g_variant_n_children(value) != 1)
                        wrong = "a list without the group";
                    else if (!list)
                        wrong = check_group(value, vg, seen);
                    if (value)
                        g_variant_unref(value);
                }

                std::string command;
                for (const std::string &arg : args)
                    command += (command.empty() ? "" : " ") + (arg == vg ? "VG" : arg);
                std::lock_guard<std::mutex> hold(figures.lock);
                ++figures.runs;
                figures.lvs_seen.insert(seen.begin(), seen.end());
                ++figures.statuses[command][run.exit_status];
                figures.wrong_runs += wrong.empty() ? 0 : 1;
                if (!wrong.empty() && figures.wrong.size() < 10)
                    figures.wrong.push_back(command + ": " + wrong + "\n" + run.err);
            }
        });
    }
    for (std::thread &loop : loops)
        loop.join();
    stop = true;
    changer.join();

    std::cout << "load" << (form.empty() ? "" : " " + form) << ": " << figures.runs << " runs by " << LOOPS
              << " loops; " << changes << " LV changes (" << failed_changes << " failed)\n";
    for (const auto &[command, counts] : figures.statuses) {
        std::cout << "  " << command << ":";
        for (const auto &[status, runs] : counts)
            std::cout << " status " << status << " x" << runs;
        std::cout << "\n";
    }
    std::cout << "  LV names seen in answers: " << figures.lvs_seen.size() << "\n"
              << "  wrong runs: " << figures.wrong_runs << "\n";
    for (const std::string &wrong : figures.wrong)
        ADD_FAILURE() << wrong;
    EXPECT_EQ(figures.wrong_runs, 0);
    EXPECT_TRUE(seen_enough()) << "never saw, " << STATE_LIMIT.count() << " s past the load's length: more runs than "
                               << LOOPS << ", more than 3 LV changes and more than the four kept LVs in answers";
}

INSTANTIATE_TEST_SUITE_P(Lvm, Load, ::testing::Values("", "-f"),
                         [](const auto &info) { return info.index == 0 ? "plain" : "no_locking"; });

}  // namespace
