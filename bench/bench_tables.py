#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Renders a benchmark's results file (kestro_bench.results_text) as Markdown
tables: bench/kestro-bench's (loop devices) or bench/aio-slow-devices' (slow
devices), and the plots of the former.

Usage: bench_tables.py RESULTS.json    (the tables, to standard output)
"""

import os
import subprocess
import sys

import kestro_bench

LEFT, RIGHT = "---", "---:"


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def spread(stats):
    return f"{ms(stats.median)} ({ms(stats.min)}–{ms(stats.max)})"


def ratio(a, b):
    return f"{a.median / b.median:.3f}"


def mib(n):
    return f"{n / 1048576:.1f}"


def share(wait, stats):
    return f"{ms(wait)} ({100 * wait / stats.median:.0f} %)"


def table(columns, rows):
    """columns: (heading, LEFT or RIGHT, the cell's text from a row)."""
    line = lambda cells: "|" + "|".join(f" {c} " if c else " " for c in cells) + "|"
    return [line(h for h, _, _ in columns), "|" + "|".join(a for _, a, _ in columns) + "|",
            *(line(cell(row) for _, _, cell in columns) for row in rows)]


def timed(variant, show):
    """A column's cell: `show` of the row's timed variant."""
    return lambda c: show(c["timed"][variant])


def versus(a, b):
    return lambda c: ratio(c["timed"][a], c["timed"][b])


def cpu_versus(a, b, of="timed"):
    return lambda c: f"{c[of][a].cpu / c[of][b].cpu:.3f}"


def cpu(variant, of="timed"):
    return lambda c: ms(c[of][variant].cpu)


CASE = [("case", LEFT, lambda c: c["name"]), ("LVs", RIGHT, lambda c: str(c["lvs"]))]


def case_tables(cases):
    out = ["## The tool against the LVM command it runs", ""]
    out += table(CASE + [("tool", RIGHT, timed("tool", spread)), ("tool -b", RIGHT, timed("tool -b", spread)),
                         ("its lvm command", RIGHT, timed("lvm", spread)),
                         ("tool / lvm", RIGHT, versus("tool", "lvm")), ("-b / lvm", RIGHT, versus("tool -b", "lvm"))],
                 cases)

    out += ["", "## -f against plain", "",
            "`tool -f` runs with the tree's `data/lvm-nolocking/lvm.conf` (the sandbox's device filter "
            "beside it, in `lvmlocal.conf`); `lvm -f` is its LVM command under that configuration.", ""]
    out += table(CASE + [("tool", RIGHT, timed("tool", spread)), ("tool -f", RIGHT, timed("tool -f", spread)),
                         ("-f / plain", RIGHT, versus("tool -f", "tool")),
                         ("its lvm command", RIGHT, timed("lvm", spread)), ("lvm -f", RIGHT, timed("lvm -f", spread)),
                         ("tool -f / lvm -f", RIGHT, versus("tool -f", "lvm -f"))],
                 cases)

    out += ["", "## LVM's exit wait", "",
            "The time LVM's `io_destroy` calls take as it ends (closing its asynchronous I/O), median "
            "of runs under strace, in ms, and its share of the median of the same command's runs above.", ""]
    waited = lambda variant: lambda c: share(c["exit_wait"][variant], c["timed"][variant])
    out += table(CASE + [("its lvm command: wait (share)", RIGHT, waited("lvm")),
                         ("lvm -f: wait (share)", RIGHT, waited("lvm -f"))],
                 cases)
    return out


def locked_list_table(locked_list):
    out = ["", "## list while another group's lock is held", ""]
    if locked_list is None:
        return out + ["The tool waited for the lock (stopped after 5 s)."]
    row = {"timed": locked_list}
    return out + table([("", LEFT, lambda c: "lock held"), ("tool", RIGHT, timed("tool", spread)),
                        ("tool -b", RIGHT, timed("tool -b", spread)), ("its lvm command", RIGHT, timed("lvm", spread)),
                        ("tool / lvm", RIGHT, versus("tool", "lvm")), ("-b / lvm", RIGHT, versus("tool -b", "lvm"))],
                       [row])


def aio_rows(cases):
    """A row for each command of each case: (case, command)."""
    return [(c, command) for c in cases for command in ("show", "list")]


def aio_timed(use_aio, show):
    return lambda row: show(row[0]["timed"][f"{row[1]}, use_aio {use_aio}"])


AIO_OFF_ON = ("off / on", RIGHT, lambda row: ratio(*(row[0]["timed"][f"{row[1]}, use_aio {a}"] for a in ("off", "on"))))
AIO_WAIT_ON = ("exit wait, on (share)", RIGHT,
               lambda row: share(row[0]["exit_wait"][f"{row[1]}, use_aio on"], row[0]["timed"][f"{row[1]}, use_aio on"]))


def aio_table(aio_cases):
    out = ["", "## global/use_aio", "",
           "The tool's LVM commands for `show` and `list` on one group of 10 LVs spread over that "
           "many loop-device PVs, with `use_aio` at LVM's default (on) and off; exit wait as above.", ""]
    return out + table([("devices", RIGHT, lambda row: str(row[0]["devices"])), ("command", LEFT, lambda row: row[1]),
                        ("use_aio on", RIGHT, aio_timed("on", spread)), ("off", RIGHT, aio_timed("off", spread)),
                        AIO_OFF_ON, AIO_WAIT_ON,
                        ("off", RIGHT, lambda row: ms(row[0]["exit_wait"][f"{row[1]}, use_aio off"]))],
                       aio_rows(aio_cases))


def references_table(shows):
    out = ["", "## The tool against what a user might run", "",
           "`lvm fullreport VG` and `lvm vgs VG; lvm lvs -a VG; lvm pvs` with LVM's default "
           "settings (backups on, as on a host).", ""]
    return out + table(CASE + [("fullreport", RIGHT, timed("fullreport", spread)),
                               ("tool / fullreport", RIGHT, versus("tool", "fullreport")),
                               ("-b / fullreport", RIGHT, versus("tool -b", "fullreport")),
                               ("three commands", RIGHT, timed("three commands", spread)),
                               ("tool / three", RIGHT, versus("tool", "three commands")),
                               ("-b / three", RIGHT, versus("tool -b", "three commands"))],
                       shows)


def resources_table(cases):
    out = ["", "## CPU time and memory", "",
           "CPU is user+sys from `wait4`, median, ms; a run's figure includes the children it "
           "waited for. The tool's own CPU and peak RSS come from a build of the tool that reads "
           "the same report from a file instead of running LVM (`kestro-lvm-replay`), so LVM's "
           "memory does not hide the tool's. Limit: 3 × report + 8 MiB.", ""]
    own = lambda variant, show: lambda c: show(c["own"][variant])
    return out + table(CASE + [("report KiB", RIGHT, lambda c: f"{c['report_bytes'] / 1024:.1f}"),
                               ("CPU tool run", RIGHT, timed("tool", lambda s: ms(s.cpu))),
                               ("CPU -b run", RIGHT, timed("tool -b", lambda s: ms(s.cpu))),
                               ("CPU lvm", RIGHT, timed("lvm", lambda s: ms(s.cpu))),
                               ("tool's own CPU", RIGHT, own("tool", lambda s: ms(s.cpu))),
                               ("-b's own CPU", RIGHT, own("tool -b", lambda s: ms(s.cpu))),
                               ("tool's own peak MiB", RIGHT, own("tool", lambda s: mib(s.maxrss))),
                               ("-b's own peak MiB", RIGHT, own("tool -b", lambda s: mib(s.maxrss))),
                               ("limit MiB", RIGHT, lambda c: mib(3 * c["report_bytes"] + 8 * 1048576)),
                               ("lvm's peak MiB", RIGHT, timed("lvm", lambda s: mib(s.maxrss)))],
                       cases)


def with_references(cases):
    return [c for c in cases if "fullreport" in c["timed"]]


def with_shows(refresh):
    """The refresh cases that time `list` and `show` for each group too."""
    return [c for c in refresh if "list + shows" in c["timed"]]


GROUPS = [("groups", RIGHT, lambda c: str(c["groups"])), ("LVs", RIGHT, lambda c: str(c["lvs"]))]


def refresh_tables(refresh):
    out = []
    shows = with_shows(refresh)
    if shows:
        out += ["", "## Refreshing the whole machine: list and show for each group, or show-all", "",
                "A whole machine's refresh without show-all: `kestro-lvm list`, then `kestro-lvm show VG` "
                "for each group it names, one after the other (the time is the sum); with it, one "
                "`kestro-lvm show-all`. Text form; groups of 10 LVs, each on a PV of its own. LVM runs: "
                "the LVM processes a refresh starts (execve under strace).", ""]
        out += table(GROUPS + [("list + shows", RIGHT, timed("list + shows", spread)),
                               ("show-all", RIGHT, timed("tool", spread)),
                               ("show-all / list + shows", RIGHT, versus("tool", "list + shows")),
                               ("list + shows -f", RIGHT, timed("list + shows -f", spread)),
                               ("show-all -f", RIGHT, timed("tool -f", spread)),
                               ("-f: show-all / list + shows", RIGHT, versus("tool -f", "list + shows -f")),
                               ("LVM runs: list + shows, show-all", RIGHT,
                                lambda c: f"{c['lvm_runs']['list + shows']}, {c['lvm_runs']['show-all']}")],
                       shows)
        out += ["", "### A refresh's CPU time and memory", "",
                "CPU as in \"CPU time and memory\": the runs' sum, LVM's included; own CPU and peak RSS "
                "(the largest of the refresh's runs) from the replay build.", ""]
        out += table(GROUPS + [("CPU list + shows", RIGHT, cpu("list + shows")), ("CPU show-all", RIGHT, cpu("tool")),
                               ("show-all / list + shows", RIGHT, cpu_versus("tool", "list + shows")),
                               ("CPU -f: list + shows", RIGHT, cpu("list + shows -f")),
                               ("show-all", RIGHT, cpu("tool -f")),
                               ("own CPU: list + shows", RIGHT, cpu("list + shows", "own")),
                               ("show-all", RIGHT, cpu("tool", "own")),
                               ("own peak MiB: list + shows", RIGHT, lambda c: mib(c["own"]["list + shows"].maxrss)),
                               ("show-all", RIGHT, lambda c: mib(c["own"]["tool"].maxrss))],
                       shows)

    out += ["", "## show-all against the LVM command it runs", "",
            "`show-all`'s one LVM command, `fullreport` of every group; groups of 10 LVs (the refresh's) "
            "and of 100. CPU as in \"CPU time and memory\" (the tool's run includes its LVM's); the "
            "exit wait as in \"LVM's exit wait\".", ""]
    case = [("case", LEFT, lambda c: c["name"]), ("LVs", RIGHT, lambda c: str(c["lvs"]))]
    out += table(case + [("show-all", RIGHT, timed("tool", spread)), ("show-all -b", RIGHT, timed("tool -b", spread)),
                         ("its lvm command", RIGHT, timed("lvm", spread)),
                         ("tool / lvm", RIGHT, versus("tool", "lvm")), ("-b / lvm", RIGHT, versus("tool -b", "lvm")),
                         ("CPU tool", RIGHT, cpu("tool")), ("CPU -b", RIGHT, cpu("tool -b")), ("CPU lvm", RIGHT, cpu("lvm")),
                         ("CPU tool / lvm", RIGHT, cpu_versus("tool", "lvm")),
                         ("CPU -b / lvm", RIGHT, cpu_versus("tool -b", "lvm")),
                         ("lvm: exit wait (share)", RIGHT, lambda c: share(c["exit_wait"]["lvm"], c["timed"]["lvm"]))],
                 refresh)
    out += ["", "### show-all -f", ""]
    out += table(case + [("show-all -f", RIGHT, timed("tool -f", spread)), ("lvm -f", RIGHT, timed("lvm -f", spread)),
                         ("tool -f / lvm -f", RIGHT, versus("tool -f", "lvm -f")),
                         ("CPU tool -f", RIGHT, cpu("tool -f")), ("CPU lvm -f", RIGHT, cpu("lvm -f")),
                         ("CPU tool -f / lvm -f", RIGHT, cpu_versus("tool -f", "lvm -f"))],
                 refresh)

    # Growth: each figure beyond the case of fewest LVs, per LV more.
    base = min(refresh, key=lambda c: c["lvs"])
    def per_lv(value, scale, digits):
        def cell(c):
            if c["lvs"] == base["lvs"]:
                return "–"
            return f"{(value(c) - value(base)) * scale / (c['lvs'] - base['lvs']):.{digits}f}"
        return cell
    own_rss = lambda c: c["own"]["tool"].maxrss
    own_cpu = lambda c: c["own"]["tool"].cpu
    out += ["", "### show-all's own CPU and memory", "",
            "From the replay build, as in \"CPU time and memory\"; \"per LV\": the growth beyond the case "
            f"of fewest LVs ({base['lvs']}), divided by the LVs added.", ""]
    out += table(case + [("report KiB", RIGHT, lambda c: f"{c['report_bytes'] / 1024:.1f}"),
                         ("own CPU", RIGHT, cpu("tool", "own")), ("-b's own CPU", RIGHT, cpu("tool -b", "own")),
                         ("own CPU per LV, µs", RIGHT, per_lv(own_cpu, 1e6, 2)),
                         ("own peak MiB", RIGHT, lambda c: mib(own_rss(c))),
                         ("-b's own peak MiB", RIGHT, lambda c: mib(c["own"]["tool -b"].maxrss)),
                         ("own peak per LV, KiB", RIGHT, per_lv(own_rss, 1 / 1024, 2)),
                         ("limit MiB", RIGHT, lambda c: mib(3 * c["report_bytes"] + 8 * 1048576)),
                         ("lvm's peak MiB", RIGHT, timed("lvm", lambda s: mib(s.maxrss)))],
                 sorted(refresh, key=lambda c: c["lvs"]))
    out += ["", "show-all's LVM command (the same at every size):", "", "```", refresh[0]["command"], "```"]
    return out


def render_loop_devices(results):
    cases = results["cases"]
    out = ["# kestro-lvm benchmark", ""]
    out += [f"- {n}" for n in results["notes"]]
    out += [f"- {results['runs']} runs of each, alternating, after one warm-up round; times are wall-clock "
            "medians in ms (min–max)", ""]
    if cases:
        out += case_tables(cases)
    if results["locked_list"] is not False:
        out += locked_list_table(results["locked_list"])
    if results["aio_cases"]:
        out += aio_table(results["aio_cases"])
    if with_references(cases):
        out += references_table(with_references(cases))
    if cases:
        out += resources_table(cases)
        out += ["", "## The LVM commands the tool runs", ""]
        for c in cases:
            out += [f"{c['name']}:", "", "```", c["command"], "```", ""]
    # Results files from before show-all have none.
    if results.get("refresh"):
        if out[-1] == "":
            out.pop()
        out += refresh_tables(results["refresh"])
    return "\n".join(out)


def render_slow_devices(results):
    options = results["options"]
    out = ["# global/use_aio on slow devices", ""]
    out += [f"- {n}" for n in results["notes"]]
    out += [f"- `bench/aio-slow-devices --latencies {options['latencies']} --pvs {options['pvs']} "
            f"--runs {options['runs']} --trace-runs {options['trace_runs']}`",
            "- In the VM tier's guest (`tests/vm/run-in-vm`, the CPU above as the guest sees it); each PV a "
            "device-mapper `delay` device of 16 MiB on a sparse virtio disk, adding the latency to every "
            "read and write",
            f"- {options['runs']} runs of each, alternating, after one warm-up round; times are wall-clock "
            "medians in ms (min–max)", "",
            "The tool's LVM commands for `show` and `list` on one group of 10 LVs over that many PVs "
            "(the only PVs LVM sees), with `use_aio` at LVM's default (on) and off; exit wait: the time "
            f"its `io_destroy` calls take as LVM ends, median of {options['trace_runs']} runs under strace, "
            "and its share of the median run. Read: the median time of a direct 4 KiB read from one of "
            "the PVs (the delay target rounds its wait up to the kernel's timer tick).", ""]
    on_off = lambda row: [row[0]["timed"][f"{row[1]}, use_aio {a}"] for a in ("on", "off")]
    out += table([("latency ms", RIGHT, lambda row: str(row[0]["latency"])),
                  ("read ms", RIGHT, lambda row: ms(row[0]["read"])),
                  ("PVs", RIGHT, lambda row: str(row[0]["pvs"])), ("command", LEFT, lambda row: row[1]),
                  ("use_aio on", RIGHT, aio_timed("on", spread)), ("off", RIGHT, aio_timed("off", spread)),
                  ("off − on", RIGHT, lambda row: ms(on_off(row)[1].median - on_off(row)[0].median)),
                  AIO_OFF_ON, AIO_WAIT_ON],
                 aio_rows(results["cases"]))
    return "\n".join(out)


def render(results):
    """The Markdown of a results file, without its last newline."""
    body = {"loop devices": render_loop_devices, "slow devices": render_slow_devices}[results["kind"]](results)
    return "<!-- SPDX-License-Identifier: GPL-2.0-or-later -->\n" + body


def gnuplot(out_dir, name, header, rows, columns, titles, settings):
    """NAME.dat and NAME.png in `out_dir`: one line of `rows` per case (its x
    value first, then the median of each of `columns`), plotted with the
    `titles` under gnuplot's `settings`."""
    data = os.path.join(out_dir, name + ".dat")
    with open(data, "w") as f:
        f.write("# SPDX-License-Identifier: GPL-2.0-or-later\n")
        f.write(header + "\n")
        for x, c in rows:
            f.write(f"{x} " + " ".join(ms(c["timed"][k].median) for k in columns) + "\n")
    series = ", ".join(f"'{data}' using 1:{i + 2} with linespoints title '{t}'"
                       for i, t in enumerate(titles))
    script = f"""set terminal pngcairo size 900,560
set output '{os.path.join(out_dir, name + ".png")}'
{settings}
set key top left
set grid
plot {series}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def plot(results, out_dir):
    """times.dat and times.png in `out_dir`: time against LVs of the `show` cases."""
    shows = with_references(results["cases"])
    columns = ["tool", "tool -b", "lvm", "tool -f", "lvm -f", "fullreport", "three commands"]
    gnuplot(out_dir, "times",
            "# LVs " + " ".join(c.replace(" ", "_") for c in columns) + " (median ms)",
            [(c["lvs"], c) for c in shows], columns,
            ["kestro-lvm show", "kestro-lvm -b show", "its lvm fullreport (the floor)",
             "kestro-lvm -f show", "its lvm fullreport under -f", "lvm fullreport, defaults",
             "vgs; lvs -a; pvs"],
            """set title 'kestro-lvm show: time against LVs (median of runs)'
set xlabel 'LVs in the group'
set ylabel 'wall time, ms'""")


def plot_refresh(results, out_dir):
    """refresh.dat and refresh.png in `out_dir`: a whole machine's refresh,
    both ways, against the number of groups."""
    shows = with_shows(results["refresh"])
    # Logarithmic: the two ways lie an order of magnitude apart, and a
    # time growing with the groups is then a line of slope one.
    gnuplot(out_dir, "refresh",
            "# groups list+shows show-all list+shows_-f show-all_-f (median ms; groups of 10 LVs)",
            [(c["groups"], c) for c in shows], ["list + shows", "tool", "list + shows -f", "tool -f"],
            ["kestro-lvm list, then show for each group", "kestro-lvm show-all",
             "kestro-lvm -f list, then -f show for each group", "kestro-lvm -f show-all"],
            f"""set title 'Refreshing the whole machine: wall time against groups of 10 LVs (median of runs)'
set xlabel 'groups'
set ylabel 'wall time, ms'
set logscale xy
set xtics ({", ".join(str(c["groups"]) for c in shows)})
set xrange [{shows[0]["groups"] * 0.8}:{shows[-1]["groups"] * 1.25}]""")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1]) as results_file:
        print(render(kestro_bench.read_results(results_file.read())))
