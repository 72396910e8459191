# SPDX-License-Identifier: GPL-2.0-or-later
"""The benchmark's pieces: LVM sandboxes (the tests' tests/support/lvm-sandbox)
with groups loaded into them, timed runs and their statistics, and the
results file that bench_tables renders."""

import json
import os
import platform
import re
import shlex
import signal
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The tests' sandbox and metadata loader.
SANDBOX_TOOL = os.path.join(HERE, "..", "tests", "support", "lvm-sandbox")
LOAD_METADATA = os.path.join(HERE, "..", "tests", "support", "lvm-load-metadata")
NOLOCKING_CONFIG = os.path.join(HERE, "..", "data", "lvm-nolocking", "lvm.conf")  # -f's lvm.conf
TIMER = None  # kestro-lvm-bench-run in the build directory: use_build() sets it

EXTENT_SECTORS = 2048  # 1 MiB extents: every LV takes one
PE_START = 133120      # where `pvcreate --metadatasize 64m` puts the first extent
SPREAD_PV_SECTORS = 16 * 2048  # a PV of the use_aio groups: 16 MiB


class Failure(Exception):
    pass


def use_build(build):
    """The build directory whose timer times the runs."""
    global TIMER
    TIMER = os.path.join(build, "bench", "kestro-lvm-bench-run")


def run(argv, env=None):
    done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"failed ({done.returncode}): {shlex.join(argv)}\n{done.stderr}")
    return done.stdout


def uuid(tag, group, kind, n):
    # LVM's 6-4-4-4-4-4-6 form, fixed so that runs are reproducible.
    return f"{tag}{group:02d}{kind}-0000-0000-0000-0000-0000-{n:06d}"


def group_metadata(vg, group, device, dev_sectors, lv_count):
    pe_count = (dev_sectors - PE_START) // EXTENT_SECTORS
    lvs = "".join(f"""
\t\tlv{i:05d} {{
\t\t\tid = "{uuid('bn', group, 'LV', i)}"
\t\t\tstatus = ["READ", "WRITE", "VISIBLE"]
\t\t\tflags = []
\t\t\tcreation_time = 1700000000
\t\t\tcreation_host = "kestro-bench"
\t\t\tsegment_count = 1

\t\t\tsegment1 {{
\t\t\t\tstart_extent = 0
\t\t\t\textent_count = 1
\t\t\t\ttype = "striped"
\t\t\t\tstripe_count = 1
\t\t\t\tstripes = ["pv0", {i}]
\t\t\t}}
\t\t}}
""" for i in range(lv_count))
    return f"""contents = "Text Format Volume Group"
version = 1
description = "kestro-lvm benchmark"
creation_host = "kestro-bench"
creation_time = 1700000000

{vg} {{
\tid = "{uuid('bn', group, 'VG', 0)}"
\tseqno = 1
\tformat = "lvm2"
\tstatus = ["RESIZEABLE", "READ", "WRITE"]
\tflags = []
\textent_size = {EXTENT_SECTORS}
\tmax_lv = 0
\tmax_pv = 0
\tmetadata_copies = 0

\tphysical_volumes {{
\t\tpv0 {{
\t\t\tid = "{uuid('bn', group, 'PV', 0)}"
\t\t\tdevice = "{device}"
\t\t\tstatus = ["ALLOCATABLE"]
\t\t\tflags = []
\t\t\tdev_size = {dev_sectors}
\t\t\tpe_start = {PE_START}
\t\t\tpe_count = {pe_count}
\t\t}}
\t}}

\tlogical_volumes {{
{lvs}\t}}
}}
"""


class Sandbox:
    """An LVM sandbox (tests/support/lvm-sandbox), and beside its
    configuration further configuration directories over the same devices."""

    def __init__(self, lvm, name):
        self.lvm_program = lvm
        self.root = tempfile.mkdtemp(prefix=f"kestro-bench-{name}-")
        # Backups stay at LVM's defaults (under the sandbox): the default
        # `fullreport` reference must check them as it would on a host.
        made = run([SANDBOX_TOOL, "make", "--backups", self.root])
        self.environment = dict(line.split("=", 1) for line in made.splitlines())
        self.system_dir = self.environment["LVM_SYSTEM_DIR"]
        self.devices = []
        with open(NOLOCKING_CONFIG) as conf:
            self.nolocking_dir = self.add_config("nolocking", base=conf.read())

    def add_config(self, name, base=None, local=None):
        """A configuration directory over the same devices.  Its lvm.conf is
        the sandbox's, with `local` (an lvm.conf text) in lvmlocal.conf,
        which LVM reads after lvm.conf and which wins where both set a value;
        or, given `base` (an lvm.conf text), that file, with the sandbox's in
        lvmlocal.conf.  The sandbox's file is linked, so that it sees the
        devices added later."""
        system_dir = os.path.join(self.root, name)
        os.makedirs(system_dir)
        sandbox_conf = os.path.join(self.system_dir, "lvm.conf")
        linked, text = ("lvm.conf", "lvmlocal.conf") if base is None else ("lvmlocal.conf", "lvm.conf")
        os.symlink(sandbox_conf, os.path.join(system_dir, linked))
        if base is not None or local is not None:
            with open(os.path.join(system_dir, text), "w") as conf:
                conf.write(local if base is None else base)
        return system_dir

    def env(self, system_dir=None):
        return {**os.environ, **self.environment, "LVM_SYSTEM_DIR": system_dir or self.system_dir}

    def lvm(self, *args):
        return run([self.lvm_program, *args], self.env())

    def add_device(self, sectors):
        """A sparse loop device of `sectors`, detached by close()."""
        device = run([SANDBOX_TOOL, "add-device", self.root, str(sectors * 512)]).strip()
        self.devices.append(device)
        return device

    def use_device(self, device):
        """A device that LVM in this sandbox sees (the caller's to remove)."""
        run([SANDBOX_TOOL, "use-device", self.root, device])
        self.devices.append(device)
        return device

    def add_group(self, vg, group, lv_count):
        sectors = PE_START + (lv_count + 16) * EXTENT_SECTORS
        device = self.add_device(sectors)
        path = os.path.join(self.root, f"{vg}.vg")
        with open(path, "w") as f:
            f.write(group_metadata(vg, group, device, sectors, lv_count))
        run([LOAD_METADATA, "--lvm", self.lvm_program, "--metadatasize", "64m", path, vg, device],
            self.env())

    def add_spread_group(self, vg, devices):
        """A group of 10 LVs on `devices`, small PVs (SPREAD_PV_SECTORS each)."""
        self.lvm("pvcreate", "-y", *devices)
        self.lvm("vgcreate", "-s", "1m", vg, *devices)
        for i in range(10):
            self.lvm("lvcreate", "-an", "-Zn", "-y", "-L", "1m", "-n", f"lv{i}", vg)

    def close(self):
        subprocess.run([SANDBOX_TOOL, "remove", self.root], stderr=subprocess.DEVNULL)


class HeldLock:
    """A group's lock, held as LVM holds it (`lvm-sandbox hold-lock`)."""

    def __init__(self, sandbox, vg):
        self.holder = subprocess.Popen([SANDBOX_TOOL, "hold-lock", sandbox.root, vg],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                                       start_new_session=True)
        if not self.holder.stdout.readline().startswith("held "):
            self.holder.wait()
            raise Failure(f"cannot hold the lock of {vg}")

    def release(self):
        # The holder and the child it holds the lock for.
        os.killpg(self.holder.pid, signal.SIGKILL)
        self.holder.wait()
        self.holder.stdout.close()


class Sample:
    def __init__(self, wall, cpu, maxrss):
        self.wall, self.cpu, self.maxrss = wall, cpu, maxrss


def spawn(argv, env, stdout="/dev/null", stderr="/dev/null"):
    """One run, timed by kestro-lvm-bench-run: wall time, and wait4's CPU time
    and peak RSS (the largest of the process and the children it waited for)."""
    done = subprocess.run([TIMER, stdout, stderr, *argv], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0:
        message = open(stderr).read() if stderr != "/dev/null" else ""
        raise Failure(f"failed: {shlex.join(argv)}\n{done.stderr}{message}")
    wall, cpu, maxrss = (int(n) for n in done.stdout.split())
    return Sample(wall / 1e9, cpu / 1e9, maxrss)


def spawn_all(commands, env, stderr):
    """Commands run one after the other, as one sample; `env` is theirs, or
    a list of one for each."""
    envs = env if isinstance(env, list) else [env] * len(commands)
    samples = [spawn(argv, command_env, stderr=stderr) for argv, command_env in zip(commands, envs)]
    return Sample(sum(s.wall for s in samples), sum(s.cpu for s in samples),
                  max(s.maxrss for s in samples))


def time_variants(variants, runs, stderr):
    """variants: name -> (list of argv, env as spawn_all takes it).  A
    warm-up round, then `runs` rounds that run every variant once each, in
    turn."""
    results = {name: [] for name in variants}
    for round_ in range(runs + 1):
        for name, (commands, env) in variants.items():
            sample = spawn_all(commands, env, stderr)
            if round_:
                results[name].append(sample)
    return results


class Stats:
    """A variant's runs: wall time's median, min and max, the median CPU time
    (s), and the largest peak RSS (bytes)."""
    FIELDS = ("median", "min", "max", "cpu", "maxrss")

    def __init__(self, median, min, max, cpu, maxrss):
        self.median, self.min, self.max, self.cpu, self.maxrss = median, min, max, cpu, maxrss

    @classmethod
    def of(cls, samples):
        walls = [s.wall for s in samples]
        return cls(statistics.median(walls), min(walls), max(walls),
                   statistics.median(s.cpu for s in samples), max(s.maxrss for s in samples))


def stats_of(variant_samples):
    """name -> list of samples, as name -> Stats."""
    return {name: Stats.of(samples) for name, samples in variant_samples.items()}


def results_text(results):
    """The results file: the results (dicts, lists, numbers, text and Stats)
    as JSON."""
    return json.dumps(results, indent=1, default=lambda stats: vars(stats)) + "\n"


def read_results(text):
    """results_text's JSON read back, each Stats as one again."""
    def stats(obj):
        return Stats(**obj) if set(obj) == set(Stats.FIELDS) else obj
    return json.loads(text, object_hook=stats)


def lvm_command(build, env, *args):
    out = json.loads(run([os.path.join(build, "bench", "kestro-lvm-bench-command"), *args], env))
    changed = {}
    child_env = {}
    for var in out["env"]:
        name, _, value = var.partition("=")
        child_env[name] = value
        # The report on standard output, where the benchmark's runs keep it:
        # the tool gives it a descriptor of its own, which they lack.
        if name == "LVM_REPORT_FD":
            child_env[name] = value = "1"
        if env.get(name) != value:
            changed[name] = value
    return out["argv"], child_env, changed


def shown(argv, base_env, changed):
    # What a person types to rerun it: the sandbox's configuration and what
    # the tool changes in the environment, then the command line.
    assignments = [f"{k}={v}" for k, v in sorted({**changed, "LVM_SYSTEM_DIR": base_env["LVM_SYSTEM_DIR"]}.items())]
    return shlex.join(["env", *assignments, *argv])


def exit_wait(argv, env, runs):
    """LVM's wait at exit, in s: the median over `runs` runs of the time its
    io_destroy calls took (the end of its asynchronous I/O), under strace."""
    waits = []
    with tempfile.NamedTemporaryFile("r", prefix="kestro-bench-strace-") as trace:
        for _ in range(runs):
            run(["strace", "-f", "-qq", "-T", "-e", "trace=io_destroy", "-o", trace.name, *argv], env)
            trace.seek(0)
            waits.append(sum(float(t) for t in re.findall(r"<([0-9.]+)>", trace.read())))
    return statistics.median(waits)


def lvm_runs(commands, env, lvm):
    """How many times the commands, run one after the other, start the LVM
    program `lvm` (execve under strace)."""
    count = 0
    # A sanitizer build's leak check cannot run under ptrace, and would fail
    # the run; the count needs none.
    traced_env = {**env, "ASAN_OPTIONS": ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))}
    with tempfile.NamedTemporaryFile("r", prefix="kestro-bench-strace-") as trace:
        for argv in commands:
            run(["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", trace.name, *argv],
                traced_env)
            trace.seek(0)
            count += len(re.findall(r'execve\("' + re.escape(lvm) + '"', trace.read()))
    return count


def waits_for_lock(argv, env, seconds=5):
    """Whether the command is still running after `seconds`: it waits for a
    lock.  It is then stopped, with what it started."""
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        child.wait(timeout=seconds)
        return False
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        return True


def time_aio(build, sandbox, vg, runs, trace_runs):
    """LVM's scan with global/use_aio at its default (1) and at 0: the tool's
    LVM commands for `show vg` and `list` in the sandbox, alternating, and
    LVM's exit wait in each."""
    off_dir = sandbox.add_config("aio-off", local="global {\n    use_aio = 0\n}\n")
    variants = {}
    waits = {}
    for command_args in (["show", vg], ["list"]):
        for aio, system_dir in (("on", sandbox.system_dir), ("off", off_dir)):
            argv, env, _ = lvm_command(build, sandbox.env(system_dir), *command_args)
            name = f"{command_args[0]}, use_aio {aio}"
            variants[name] = ([argv], env)
            waits[name] = exit_wait(argv, env, trace_runs)
    samples = time_variants(variants, runs, os.path.join(sandbox.root, "stderr"))
    return {"timed": stats_of(samples), "exit_wait": waits}


def machine_notes(lvm):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    version = run([lvm, "version"]).splitlines()[0].strip()
    return [f"CPU: {cpu}, {os.cpu_count()} logical CPUs (`nproc`)",
            f"Kernel: {platform.release()}; {version}",
            f"Date: {time.strftime('%Y-%m-%d %H:%M %Z')}"]
