#!/usr/bin/env python3
"""The production line's figures: upgrade-cli with many ports against device-sims.

  1. 16 ports at once, 1 MiB each, paced at 115200 bit/s: wall time against one port's, both
     measured in this run (target: at most 1.02 times).
  2. The station's processor time per MiB sent and its peak resident memory, in that 16-port
     run (targets: at most 0.05 s per MiB, at most 16 MiB).
  3. 64 ports at once against unpaced device-sims, 1 MiB each: every unit passes.
  4. Line efficiency at 921600 bit/s, 1 MiB, one port: wall time against the line model
     (target: at most 1.03 times).

Not a test: nothing fails on a number. Prints a Markdown table with the command behind each
figure. Usage: bench/station_figures.py [--build-dir build] [--size BYTES]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MIB = 1 << 20
BITS_PER_BYTE = 10

# The transfer's shape (one upgrade, receiver padding its answer to the header block).
HEADER_BLOCK = 133
DATA_BLOCK = 1029
END_BLOCK = 133
CHUNK = 1024
HEADER_PADDING = 8  # device-sim's zero bytes ahead of ACK 'C', so that ten bytes arrive at once
FIXED_WAITS = 0.200 + 0.200  # after the handshake's 'C', and before the header block


def line_model_seconds(payload_size, baud):
    """Both directions' bytes for one upgrade at baud, ten bits a byte, plus the fixed pauses."""
    blocks = payload_size // CHUNK + 1
    sent = HEADER_BLOCK + blocks * DATA_BLOCK + 1 + END_BLOCK
    received = 1 + HEADER_PADDING + 2 + blocks + 2 + 1
    return (sent + received) * BITS_PER_BYTE / baud + FIXED_WAITS


class Tools:
    def __init__(self, build_dir):
        self.cli = build_dir / "cli" / "upgrade-cli"
        self.sim = build_dir / "tools" / "device-sim"
        self.make_image = build_dir / "tools" / "make-image"
        missing = [p for p in (self.cli, self.sim, self.make_image) if not p.exists()]
        if missing:
            sys.exit("station_figures: build first (missing " + ", ".join(map(str, missing)) + ")")


def start_devices(tools, work, count, extra):
    """count device-sims linked as work/COM1..COMn; returns the processes once all are ready."""
    devices = []
    for n in range(1, count + 1):
        args = [str(tools.sim), "--quiet", "--link", str(work / f"COM{n}"), "--out", os.devnull,
                "--idle-timeout", "600"] + extra
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        devices.append(process)
    for process in devices:
        process.stdout.readline()  # the far end's path: the line is up
    return devices


def run_station(tools, work, ports, image, extra=()):
    """Runs upgrade-cli on ports COM1..COMn with a report; gives wall and processor seconds, the
    peak resident memory (KiB) sampled from /proc, the exit code and the records."""
    report = work / f"report-{ports}-{time.monotonic_ns()}.jsonl"
    argv = [str(tools.cli), "--report", str(report), *extra]
    # Paths, not COM numbers: the numbers stop at 16.
    for n in range(1, ports + 1):
        argv += ["--port", str(work / f"COM{n}")]
    argv.append(str(image))
    env = dict(os.environ, UPGRADE_PORT_DIR=str(work))
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    peak_kib = 0
    status_path = f"/proc/{process.pid}/status"
    while True:
        try:
            with open(status_path) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak_kib = max(peak_kib, int(line.split()[1]))
        except OSError:
            pass
        pid, code, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            break
        time.sleep(0.05)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(code)
    records = [json.loads(line) for line in report.read_text().splitlines()]
    return {
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "peak_kib": peak_kib,
        "exit": process.returncode,
        "records": records,
        "command": "upgrade-cli " + " ".join(extra) + (" " if extra else "") +
                   "--report units.jsonl --port $DIR/COM1" +
                   (f" … --port $DIR/COM{ports}" if ports > 1 else "") + " fw.bin",
    }


def stop_devices(devices):
    for process in devices:
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(REPO / "build"))
    parser.add_argument("--size", type=int, default=MIB, help="payload bytes per unit")
    args = parser.parse_args()
    tools = Tools(Path(args.build_dir).resolve())
    size = args.size
    rows = []

    with tempfile.TemporaryDirectory(prefix="station-bench-") as tmp:
        work = Path(tmp)
        image = work / "fw.bin"
        subprocess.run([str(tools.make_image), str(image), "--size", str(size)], check=True,
                       stdout=subprocess.DEVNULL)
        mib = size / MIB

        # 1 and 2: one port, then sixteen, on lines paced at 115200 bit/s.
        print("figure 1: one port, then 16, paced at 115200 bit/s ...", file=sys.stderr)
        devices = start_devices(tools, work, 1, ["--baud", "115200"])
        one = run_station(tools, work, 1, image)
        stop_devices(devices)
        devices = start_devices(tools, work, 16, ["--baud", "115200"])
        sixteen = run_station(tools, work, 16, image)
        stop_devices(devices)
        passed16 = sum(r["result"] == "passed" for r in sixteen["records"])
        rows.append(("16 ports at once, paced 115200 bit/s: wall against one port's",
                     f"{sixteen['wall']:.2f} s / {one['wall']:.2f} s = "
                     f"{sixteen['wall'] / one['wall']:.4f} ({passed16}/16 passed)",
                     "≤ 1.02", f"device-sim --baud 115200 ×16; {sixteen['command']}"))
        sent_mib = passed16 * mib
        rows.append(("station CPU per MiB sent (16 ports)",
                     f"{sixteen['cpu']:.3f} s / {sent_mib:.0f} MiB = "
                     f"{sixteen['cpu'] / max(sent_mib, 1e-9):.4f} s/MiB",
                     "≤ 0.05 s/MiB", "same run as above (wait4 of upgrade-cli)"))
        rows.append(("station peak RSS (16 ports)", f"{sixteen['peak_kib'] / 1024:.1f} MiB",
                     "≤ 16 MiB", "same run as above (VmHWM from /proc)"))

        # 3: 64 ports, unpaced.
        print("figure 3: 64 ports, unpaced ...", file=sys.stderr)
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
        devices = start_devices(tools, work, 64, [])
        many = run_station(tools, work, 64, image)
        stop_devices(devices)
        passed64 = sum(r["result"] == "passed" for r in many["records"])
        rows.append(("64 ports at once, unpaced: units passed",
                     f"{passed64}/64 in {many['wall']:.2f} s (exit {many['exit']}), "
                     f"CPU {many['cpu']:.2f} s, peak RSS {many['peak_kib'] / 1024:.1f} MiB",
                     "64/64", f"device-sim ×64; {many['command']}"))

        # 4: line efficiency at 921600 bit/s.
        print("figure 4: one port at 921600 bit/s ...", file=sys.stderr)
        devices = start_devices(tools, work, 1, ["--baud", "921600"])
        fast = run_station(tools, work, 1, image, ["--baud", "921600"])
        stop_devices(devices)
        model = line_model_seconds(size, 921600)
        rows.append(("line efficiency at 921600 bit/s: wall against the line model",
                     f"{fast['wall']:.3f} s / {model:.3f} s = {fast['wall'] / model:.4f} "
                     f"({fast['records'][0]['result']})",
                     "≤ 1.03", f"device-sim --baud 921600; {fast['command']}"))

    print(f"Station figures, {size} bytes a unit ({size / MIB:g} MiB), "
          f"{os.cpu_count()} processors\n")
    print("| Figure | Measured | Target | Command |")
    print("|---|---|---|---|")
    for figure, measured, target, command in rows:
        print(f"| {figure} | {measured} | {target} | `{command}` |")


if __name__ == "__main__":
    main()
