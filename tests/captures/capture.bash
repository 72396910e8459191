# SPDX-License-Identifier: GPL-2.0-or-later
# What the capture scripts (tests/captures/*/capture) share, sourced by them:
# a private LVM sandbox on loop devices (tests/support/lvm-sandbox), LVM run
# as the tool runs it, and the run's files kept with what differs from run
# to run made fixed.
#
# LVM runs as the tool runs it: the command lines of
# tests/expected/lvm-commands.txt with the group's name put in, the report on
# descriptor 3 (LVM_REPORT_FD), LC_ALL=C, standard input from /dev/null, and
# LVM's standard output and error into one file, in the order LVM wrote
# them.  A run kept is NAME.json (the report), NAME.stderr (the messages)
# and NAME.status (LVM's exit status), with the loop devices named @PV0@,
# @PV1@ (in the order of their numbers) or as the script names them, and the
# UUIDs LVM chose as @UUID:VG@, @UUID:VG/LV@, @UUID:PVn@ (dashed or not); the
# fixed UUIDs of the metadata templates (tests/scenarios/*.vg) stay.
#
# It needs LVM, python3 and util-linux only (no build of the tool), so that
# it runs on every Debian release the tool supports.
#
# A script sets `set -euo pipefail`, sources this, checks its arguments and
# calls `capture_begin DIR`; then new_sandbox, the LVM runs, learn_names and
# keep.  What it starts in the background it adds to `background`, stopping
# at the file $stop.

capture_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sandbox_tool=$capture_tests/support/lvm-sandbox
# shellcheck source=../support/wait-for.bash
source "$capture_tests/support/wait-for.bash"

fail() {
    echo "capture: $*" >&2
    exit 1
}

# As root, under a fixed host name, the results into DIR ($out), LVM found
# ($lvm), a scratch directory ($work), and whatever ends the script undone.
capture_begin() {
    [[ $(id -u) == 0 ]] || fail "LVM needs root"
    # The metadata LVM writes holds the host's name, and its length shows in
    # LVM's words (a metadata text's size): one name wherever it runs.
    if [[ -z ${KESTRO_CAPTURE_HOST:-} ]]; then
        exec unshare --uts env KESTRO_CAPTURE_HOST=kestro-capture "$0" "$@"
    fi
    hostname "$KESTRO_CAPTURE_HOST"
    out=$(realpath -m "$1")
    mkdir -p "$out"
    # Where the tool looks for LVM (its build's default).
    lvm=""
    local candidate
    for candidate in /usr/sbin/lvm /sbin/lvm; do
        if [[ -x $candidate ]]; then lvm=$candidate && break; fi
    done
    [[ -n $lvm ]] || fail "no lvm in /usr/sbin or /sbin"
    work=$(mktemp -d /tmp/kestro-capture.XXXXXX)
    sandbox=""
    background=()
    stop=$work/stop
    declare -gA device_names=()
    attached=()
    made_loops=()
    trap capture_finish EXIT
    trap 'exit 130' INT TERM
}

# Whatever ends the script: its own loops stopped and waited for (they stop
# at the file), then the sandbox's loop devices detached.
capture_finish() {
    touch "$stop"
    if [[ ${#background[@]} -gt 0 ]]; then wait "${background[@]}" 2>/dev/null || true; fi
    background=()
    remove_sandbox
    rm -rf "$work"
}

# The LVM arguments the tool passes for its own arguments $1 ("list",
# "show vg0", "show-all"), with the group $2 in place of vg0: one a line in
# lvm-commands.txt, an empty line an empty argument.  Into `args`.
command_args() {
    local want=$1 vg=${2:-} line in=false
    args=()
    while IFS= read -r line; do
        if [[ $line == '$ '* ]]; then
            if [[ $line == "\$ $want" ]]; then in=true; else in=false; fi
        elif $in; then
            if [[ $line == vg0 ]]; then line=$vg; fi
            args+=("$line")
        fi
    done <"$capture_tests/expected/lvm-commands.txt"
    [[ ${#args[@]} -gt 0 ]] || fail "no \"\$ $want\" in lvm-commands.txt"
}

# A new sandbox of $1 devices (default 2) of 64 MiB; its environment in
# sandbox_env, its devices in `devices`.  They are loop devices of the
# capture's own, the free ones from /dev/loop100 up: a PV's name is in its
# group's metadata text, whose size shows in LVM's words, so that the names
# have one length whatever other loop devices the machine has; and they come
# in the order LVM's scan meets them, which lists the groups it met last
# first, so that groups put on them in turn come in one order.
new_sandbox() {
    local n device disk made
    sandbox=$work/sandbox
    "$sandbox_tool" make "$sandbox" >/dev/null
    mapfile -t sandbox_env < <("$sandbox_tool" env "$sandbox")
    devices=()
    for ((n = 100; ${#devices[@]} < ${1:-2}; n++)); do
        [[ $n -lt 1000 ]] || fail "no free loop device from /dev/loop100 to /dev/loop999"
        device=/dev/loop$n disk=$sandbox/disk${#devices[@]} made=false
        [[ -e $device ]] || made=true
        truncate -s 64M "$disk"
        # losetup makes a missing device, and refuses one another program holds.
        losetup "$device" "$disk" 2>/dev/null || continue
        attached+=("$device")
        if $made; then made_loops+=("$n"); fi
        devices+=("$device")
        "$sandbox_tool" use-device "$sandbox" "$device"
    done
    # LVM before 2.03.12 has no devices file, and would say in every run
    # that it does not know the sandbox's setting for it.  (The sandbox
    # writes its lvm.conf again for a device added later.)
    if ! "$lvm" lvmconfig --typeconfig default devices/use_devicesfile >/dev/null 2>&1; then
        sed -i '/use_devicesfile/d' "$sandbox/etc/lvm.conf"
    fi
}

# Group $2 loaded from tests/scenarios/$1.vg onto the devices numbered
# $3... (their places in `devices`).
load_template() {
    local template=$1 vg=$2 n pvs=()
    shift 2
    for n in "$@"; do pvs+=("${devices[$n]}"); done
    env "${sandbox_env[@]}" "$capture_tests/support/lvm-load-metadata" --lvm "$lvm" \
        "$capture_tests/scenarios/$template.vg" "$vg" "${pvs[@]}"
}

# The device numbered $1 made no PV: its label and metadata erased, as a
# group's missing PV (tests/scenarios/README.md, missing_pv.vg).
wipe_device() {
    dd if=/dev/zero of="${devices[$1]}" bs=1M count=1 conv=fsync status=none
}

# The capture's loop devices detached, the sandbox removed, and the loop
# devices the capture made removed too, once the kernel lets them go.
remove_sandbox() {
    local device n
    for device in "${attached[@]}"; do losetup -d "$device" || true; done
    attached=()
    if [[ -n $sandbox ]]; then "$sandbox_tool" remove "$sandbox"; fi
    sandbox=""
    for n in "${made_loops[@]}"; do wait_for 60 "/dev/loop$n let go" remove_loop "$n"; done
    made_loops=()
}

# Removes the loop device numbered $1 (LOOP_CTL_REMOVE); fails while it is
# busy.
remove_loop() {
    python3 - "$1" <<'EOF'
import errno, fcntl, os, sys
control = os.open("/dev/loop-control", os.O_RDWR)
try:
    fcntl.ioctl(control, 0x4C81, int(sys.argv[1]))
except OSError as error:
    if error.errno == errno.EBUSY:
        sys.exit(1)
    if error.errno != errno.ENODEV:
        print(f"capture: /dev/loop{sys.argv[1]} not removed: {error}", file=sys.stderr)
EOF
}

sandbox_lvm() {
    env "${sandbox_env[@]}" "$lvm" "$@"
}

# An LVM command that makes a state: its words only if it fails.
setup_lvm() {
    local said
    said=$(sandbox_lvm "$@" 2>&1) || fail "lvm $*: $said"
}

# Runs LVM as the tool runs it for the tool's arguments $2 (on group $3),
# into $1.json, $1.stderr, $1.status.
as_the_tool() {
    command_args "$2" "${3:-}"
    run_as_the_tool "$1" "${args[@]}"
}

# Runs LVM with the arguments after $1 (the tool's, changed), as the tool
# runs it, into $1.json, $1.stderr, $1.status.  The tool hands LVM its
# caller's environment without LVM_OUT_FD, LVM_ERR_FD and LVM_REPORT_FD; its
# caller here is the sandbox's (LVM_SUPPRESS_FD_WARNINGS among it).
run_as_the_tool() {
    local base=$1 status=0
    shift
    env -u LVM_OUT_FD -u LVM_ERR_FD "${sandbox_env[@]}" LVM_REPORT_FD=3 LC_ALL=C "$lvm" "$@" \
        3>"$base.json" >"$base.stderr" 2>&1 </dev/null || status=$?
    echo "$status" >"$base.status"
}

# What differs from run to run, as the sandbox names it now: the devices
# (device_names[DEVICE] where the script named one, else @PVn@) and the UUIDs
# LVM chose, one "FROM<TAB>TO" a line, into $work/names.
learn_names() {
    local i
    : >"$work/names"
    for i in "${!devices[@]}"; do
        printf '%s\t%s\n' "${devices[$i]}" "${device_names[${devices[$i]}]:-@PV$i@}" >>"$work/names"
    done
    sandbox_lvm vgs --noheadings --separator "|" -o vg_name,vg_uuid 2>/dev/null |
        awk -F'|' '{ sub(/^ +/, "", $1); print $2 "\t@UUID:" $1 "@" }' >>"$work/names"
    sandbox_lvm lvs -a --noheadings --separator "|" -o vg_name,lv_name,lv_uuid 2>/dev/null |
        awk -F'|' '{ sub(/^ +/, "", $1); print $3 "\t@UUID:" $1 "/" $2 "@" }' >>"$work/names"
    sandbox_lvm pvs --noheadings --separator "|" -o pv_name,pv_uuid 2>/dev/null |
        awk -F'|' -v devices="${devices[*]}" '
            BEGIN { n = split(devices, device, " ") }
            { sub(/^ +/, "", $1); for (i = 1; i <= n; i++) if (device[i] == $1) print $2 "\t@UUID:PV" i - 1 "@" }
        ' >>"$work/names"
    # The templates' own UUIDs, as tests/captures/scenarios/ keeps them.
    awk -F'\t' 'NR == FNR { fixed[$0]; next } !($1 in fixed)' \
        <(sed -n -E 's/^[[:space:]]*id = "([^"]+)".*/\1/p' "$capture_tests"/scenarios/*.vg) \
        "$work/names" >"$work/names.new"
    mv "$work/names.new" "$work/names"
}

# Run $1's three files, named as learn_names found, into DIR as $2.*.
keep() {
    local suffix
    for suffix in json stderr status; do
        python3 - "$work/names" "$1.$suffix" "$out/$2.$suffix" <<'EOF'
import re
import sys

names, source, target = sys.argv[1:]
text = open(source, encoding="utf-8", errors="surrogateescape").read()
for line in open(names):
    old, new = line.rstrip("\n").split("\t")
    if old.startswith("/dev/"):
        # /dev/loop1 is not the start of /dev/loop10.
        text = re.sub(re.escape(old) + r"(?![0-9])", new, text)
    else:
        # A UUID as LVM prints it, and as its IDs run without the dashes.
        text = text.replace(old, new).replace(old.replace("-", ""), new)
with open(target, "w", encoding="utf-8", errors="surrogateescape") as file:
    file.write(text)
EOF
    done
}
