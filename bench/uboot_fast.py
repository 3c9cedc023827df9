#!/usr/bin/env python3
"""uboot-fast against uboot: device-sim's U-Boot console from power-on (a board that boots at
once unless a key is waiting), paced at 115200 bit/s, the image sent by upgrade-cli with each
built-in profile, from the program's start to its verified record.

The model of a uboot-fast unit: the transfer's bytes on the line both ways at 921600 bit/s (ten
bits a byte), plus the conversation's own time (power-on to the prompt, the console's text at
115200, the profile's two 0.2 s pauses around the speed switch), which is measured as a 1 KiB
unit's time less its transfer's line time. Prints a Markdown table.

    python3 bench/uboot_fast.py [--build-dir build]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from support import KIB, MIB, REPO, Simulator, Tools, human_size  # noqa: E402
from transfer_shape import TransferShape  # noqa: E402

CONSOLE_BAUD = 115200
FAST_BAUD = 921600
CALIBRATION = 1 * KIB
SIZES = (64 * KIB, 1 * MIB)
TARGET_SPEEDUP = 7.0
TARGET_MODEL = 1.05


def one_unit(tools, work, profile, payload_size):
    """Wall seconds of one unit and its record."""
    image = tools.image(work, payload_size)
    report = work / f"{profile}-{payload_size}.jsonl"
    report.unlink(missing_ok=True)
    sim = Simulator(tools, ["--console", "uboot", "--bootdelay", "0", "--baud", str(CONSOLE_BAUD),
                            "--out", os.devnull, "--quiet"], work / "sim.err")
    try:
        started = time.monotonic()
        code = subprocess.run([str(tools.cli), "--port", sim.path, "--profile", profile, "--baud",
                               str(CONSOLE_BAUD), "--report", str(report), str(image)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=600).returncode
        wall = time.monotonic() - started
        intact = sim.finish() == 0
        verdict = sim.verdict()
    finally:
        sim.close()
    record = json.loads(report.read_text().splitlines()[0])
    ok = code == 0 and intact and record.get("verified") is True
    return {"wall": wall, "ok": ok, "baud": record.get("baud"), "verdict": verdict}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(REPO / "build"))
    args = parser.parse_args()
    tools = Tools(Path(args.build_dir).resolve())
    shape = TransferShape(tools.source_dir() or REPO)
    byte_time = shape.bits_per_byte / FAST_BAUD
    with tempfile.TemporaryDirectory(prefix="bench-uboot-fast-") as folder:
        work = Path(folder)
        calibration = one_unit(tools, work, "uboot-fast", CALIBRATION)
        conversation = calibration["wall"] - shape.line_bytes(CALIBRATION) * byte_time
        print(f"Conversation's own time (a {human_size(CALIBRATION)} unit's "
              f"{calibration['wall']:.2f} s less its transfer's line time): {conversation:.2f} s\n")
        print("| payload | uboot at 115200 | uboot-fast | speed-up (target >= 7) | line bytes "
              "| model: bytes / (921600/10) + conversation | uboot-fast / model (target <= 1.05) "
              "| both verified |")
        print("|---|---|---|---|---|---|---|---|")
        for size in SIZES:
            slow = one_unit(tools, work, "uboot", size)
            fast = one_unit(tools, work, "uboot-fast", size)
            line_bytes = shape.line_bytes(size)
            model = line_bytes * byte_time + conversation
            print(f"| {human_size(size)} | {slow['wall']:.2f} s | {fast['wall']:.2f} s "
                  f"| {slow['wall'] / fast['wall']:.2f}x | {line_bytes} "
                  f"| {line_bytes * byte_time:.2f} + {conversation:.2f} = {model:.2f} s "
                  f"| {fast['wall'] / model:.3f} | {'yes' if slow['ok'] and fast['ok'] else 'NO'} "
                  f"(records: baud {slow['baud']} / {fast['baud']}) |", flush=True)


if __name__ == "__main__":
    main()
