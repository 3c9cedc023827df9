#!/usr/bin/python3
"""upgrade-cli's built-in uboot profile against a real U-Boot from power-on.

Each case starts a QEMU with its CPU stopped, starts upgrade-cli on the serial line and then
powers the machine on; from then on only upgrade-cli talks to U-Boot. It must stop the autoboot
countdown, start loady, send the image and have U-Boot's crc32 confirm it, and its record must
say the unit was verified by the uboot profile. When the CRC it expects cannot match, U-Boot's
answer must fail the verify step: exit 8, a record that says so and names the step, and the
status quoting what U-Boot said. Once upgrade-cli has ended, the harness asks U-Boot for the
CRC-32 of the loaded bytes itself: in both cases the image arrived whole, so the verdict rests on
the expectation alone.

Exit status: 0 all cases passed, 1 a case failed, 77 QEMU or U-Boot is not installed (skipped).
"""

import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import tomllib
import zlib

from uboot_qemu import (CRC32_RESULT, SKIPPED, CaseFailure, UBootConsole, die_with_parent,
                        find_board, log, make_image, parse_arguments)

PROFILE = "uboot"

# From power-on: U-Boot's banner, one tolerant transfer (U-Boot's 'C' comes some 4 s after the
# header block) and the crc32. Some 6 s on an idle machine.
RUN_TIMEOUT = 90.0
CRC_TIMEOUT = 10.0

# upgrade-cli's exit codes.
EXIT_SUCCESS = 0
EXIT_NOT_CONFIRMED = 8

# A full block and a short one.
PAYLOAD_SIZE = 1500

# name, the --set options, the exit code, whether the verify step passes. A load address with a
# 'C' in it stands in U-Boot's echo and its "Ready for binary" line before U-Boot's own 'C': the
# header block must wait for that one.
CASES = [
    ("verified from power-on", [], EXIT_SUCCESS, True),
    ("a CRC that cannot match", ["--set", "payload_crc32=00000000"], EXIT_NOT_CONFIRMED, False),
    ("a load address holding a 'C'", ["--set", "load_address=0x4C000000"], EXIT_SUCCESS, True),
]

# A unit that ends in an after step ends at the transfer's last stage.
END_STAGE = "end"


def builtin_profile(upgrade_cli):
    """The built-in profile as upgrade-cli prints it: the steps it runs."""
    printed = subprocess.run([upgrade_cli, "--profile", PROFILE, "--show-profile"],
                             stdin=subprocess.DEVNULL, capture_output=True, check=True,
                             timeout=30, text=True)
    return tomllib.loads(printed.stdout)


def verify_step_name(profile):
    """"after N" for the after step that proves the image, counted from 1 as upgrade-cli does."""
    numbers = [n for n, step in enumerate(profile["after"], start=1) if step.get("verify")]
    if len(numbers) != 1:
        raise CaseFailure(f"the {PROFILE} profile has {len(numbers)} verify steps, not one")
    return f"after {numbers[0]}"


def run_from_power_on(console, upgrade_cli, arguments):
    """Starts upgrade-cli on the line of a machine not yet powered, then powers it on. Gives
    its exit code and its status lines, without the port in front of them."""
    command = [upgrade_cli, "--port", console.pty_path, "--profile", PROFILE] + arguments
    started = time.monotonic()
    cli = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=die_with_parent)
    console.power_on()
    try:
        stdout, stderr = cli.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        cli.kill()
        cli.communicate()
        raise CaseFailure(f"upgrade-cli still ran after {RUN_TIMEOUT:.0f} s; it was killed")
    stdout = stdout.decode(errors="replace")
    stderr = stderr.decode(errors="replace")
    log(f"  upgrade-cli exit {cli.returncode} after {time.monotonic() - started:.1f} s")
    log("  stdout: " + stdout.replace("\n", "\n          ").rstrip())
    if stderr.strip():
        log("  stderr: " + stderr.replace("\n", "\n          ").rstrip())
    prefix = console.pty_path + ": "
    return cli.returncode, [line.removeprefix(prefix) for line in stdout.splitlines()]


def expect_line(lines, line, name):
    if line not in lines:
        raise CaseFailure(f"{name}: no line {line!r}")


def loaded_crc32(console, load_address, size):
    """U-Boot's own CRC-32 of size bytes at the load address."""
    console.type_line(f"crc32 {load_address} {size:x}")
    answer = console.read_until(CRC32_RESULT, CRC_TIMEOUT, "crc32 result")
    return CRC32_RESULT.search(answer).group(1).decode().lower()


def read_record(report):
    """The one record of a run's report file."""
    if not os.path.exists(report):
        raise CaseFailure("no report file")
    with open(report, encoding="utf-8") as lines:
        records = [json.loads(line) for line in lines]
    if len(records) != 1:
        raise CaseFailure(f"{len(records)} records, not one")
    return records[0]


def check_record(record, name, payload, exit_code, verified, step):
    expected = {
        "result": "passed" if exit_code == EXIT_SUCCESS else "failed",
        "exit_code": exit_code,
        "stage": END_STAGE,
        "bytes_acked": len(payload),
        "payload_bytes": len(payload),
        "payload_sha256": hashlib.sha256(payload).hexdigest(),
        "profile": PROFILE,
        "verified": verified,
        "step": step,
    }
    for field, value in expected.items():
        if record.get(field, "(missing)") != value:
            raise CaseFailure(f"{name}: the record's {field} is {record.get(field, '(missing)')!r}"
                              f", expected {value!r}; the record: {record}")


def check_case(console, args, profile, directory, image, payload, case):
    name, settings, exit_code, verified = case
    load_address = profile["variables"]["load_address"]
    if "--set" in settings and settings[settings.index("--set") + 1].startswith("load_address="):
        load_address = settings[settings.index("--set") + 1].split("=", 1)[1]
    report = os.path.join(directory, f"case-{CASES.index(case)}.jsonl")
    code, lines = run_from_power_on(console, args.upgrade_cli,
                                    settings + ["--report", report, image])
    if code != exit_code:
        raise CaseFailure(f"{name}: exit {code}, expected {exit_code}")
    check_record(read_record(report), name, payload, exit_code, verified,
                 None if verified else verify_step_name(profile))

    # The countdown was stopped and loady started by the profile's steps, not by autoboot.
    expect_line(lines, 'Sending " " until "=> "... Done.', name)
    expect_line(lines, f'Sending "loady {load_address}\\r"... Done.', name)
    expect_line(lines, "Upgrade successful!", name)
    expect_line(lines, f'Sending "crc32 {load_address} {len(payload):#x}\\r"... Done.', name)

    actual = loaded_crc32(console, load_address, len(payload))
    expected = f"{zlib.crc32(payload):08x}"
    log(f"  U-Boot crc32 {actual}, payload crc32 {expected}")
    if actual != expected:
        raise CaseFailure(f"{name}: U-Boot holds bytes with CRC-32 {actual}, the payload's is "
                          f"{expected}")
    if verified:
        expect_line(lines, "Verifying.... Verified.", name)
    else:
        expect_line(lines, "Verifying.... Failed.", name)
        # U-Boot's answer quoted, with the CRC of what it really holds.
        start = int(load_address, 16)
        said = f"crc32 for {start:08x} ... {start + len(payload) - 1:08x} ==> {actual}"
        expect_line(lines, f'Step {verify_step_name(profile)} failed: the device said "{said}"',
                    name)


def main():
    args = parse_arguments(__doc__.splitlines()[0])

    qemu = find_board(args.qemu, args.uboot)
    if qemu is None:
        return SKIPPED

    # A polite kill (CTest's time-out) still stops QEMU through the finally blocks.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    profile = builtin_profile(args.upgrade_cli)
    failures = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="uboot-profile-") as directory:
        image, payload = make_image(args.make_image, directory, PAYLOAD_SIZE, 11)
        for case in CASES:
            log(f"case: {case[0]}")
            case_started = time.monotonic()
            console = UBootConsole(qemu, args.uboot)
            try:
                console.start(powered=False)
                check_case(console, args, profile, directory, image, payload, case)
                log(f"  passed in {time.monotonic() - case_started:.1f} s")
            except CaseFailure as failure:
                log(f"  FAILED: {failure}")
                failures.append(case[0])
            finally:
                console.stop()

    log(f"total {time.monotonic() - started:.1f} s")
    if failures:
        log("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
