#!/usr/bin/python3
"""upgrade-cli against a real U-Boot: Debian's u-boot-qemu build on QEMU's ARM "virt" machine.

U-Boot's `loady` answers the header block with ACK alone and sends its 'C' about 4 s later, and
answers EOT with ACK, ACK, 'C'. The tolerant profile must carry an image through it, whole and
unaltered: U-Boot's own summary and its `crc32` of the loaded bytes must give the payload's size
and CRC-32. The strict profile, which insists on ACK followed by 'C' within one read, must fail
at the header stage and never claim success.

Exit status: 0 all cases passed, 1 a case failed, 77 QEMU or U-Boot is not installed (skipped).
"""

import re
import signal
import subprocess
import sys
import tempfile
import time
import zlib

from uboot_qemu import (CRC32_RESULT, PROMPT, SKIPPED, CaseFailure, UBootConsole, die_with_parent,
                        find_board, log, make_image, parse_arguments)

LOAD_ADDRESS = 0x41000000

# Bounds on the waits. They are generous: U-Boot asks with 'C' every 4.75 s, and a data block
# takes roughly 0.2 s through QEMU's emulated UART.
BOOT_TIMEOUT = 30.0
PROMPT_TIMEOUT = 10.0
SUMMARY_TIMEOUT = 15.0
TRANSFER_TIMEOUT = 120.0

READY_LINE = re.compile(
    rb"## Ready for binary \(ymodem\) download to 0x[0-9A-Fa-f]+ at \d+ bps\.\.\.\r?\n")
TOTAL_SIZE = re.compile(rb"## Total Size\s*=\s*0x([0-9A-Fa-f]+)\s*=\s*(\d+) Bytes")

# Exit code of upgrade-cli when a reply check fails during the transfer.
EXIT_TRANSFER_ERROR = 6

# Payloads the tolerant profile must deliver: a short one (one full block and one short block)
# and one of more than 64 blocks whose size is a multiple of 1024, so that a block made only of
# fill bytes follows and U-Boot must cut the data to the size that the header block gave.
TOLERANT_CASES = [
    ("two blocks", 1500, 7),
    ("70 KiB", 70 * 1024, 8),
]


def stop_autoboot(console):
    console.read_until(b"Hit any key to stop autoboot", BOOT_TIMEOUT, "autoboot count-down")
    console.send(b" ")
    console.read_until(PROMPT, PROMPT_TIMEOUT, "U-Boot prompt")


def start_loady(console):
    """Types loady and stops reading right after U-Boot's ready line, so that its first 'C'
    stays on the line for the sender."""
    console.type_line(f"loady {LOAD_ADDRESS:#x}")
    console.read_until(READY_LINE, PROMPT_TIMEOUT, "loady ready line")


def run_upgrade_cli(upgrade_cli, pty_path, image, tolerant):
    # The harness keeps its own descriptor of the line open but reads nothing from it while
    # upgrade-cli runs, so every byte U-Boot sends is upgrade-cli's. Closing it instead would
    # lose the 'C' that U-Boot already sent, and upgrade-cli would wait 4.75 s for the next.
    command = [upgrade_cli, "--verbose", "--port", pty_path, image]
    if tolerant:
        command.insert(1, "--tolerant")
    started = time.monotonic()
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=TRANSFER_TIMEOUT, preexec_fn=die_with_parent)
    except subprocess.TimeoutExpired:
        raise CaseFailure(f"upgrade-cli still ran after {TRANSFER_TIMEOUT:.0f} s; it was killed")
    elapsed = time.monotonic() - started
    stdout = result.stdout.decode(errors="replace")
    stderr = result.stderr.decode(errors="replace")
    log(f"  upgrade-cli {'--tolerant ' if tolerant else ''}exit {result.returncode} "
        f"after {elapsed:.1f} s")
    log("  stdout: " + stdout.replace("\n", "\n          ").rstrip())
    if stderr.strip():
        log("  stderr: " + stderr.replace("\n", "\n          ").rstrip())
    return result.returncode, stdout


def check_tolerant_case(console, args, directory, name, size, seed):
    image, payload = make_image(args.make_image, directory, size, seed)
    start_loady(console)
    code, stdout = run_upgrade_cli(args.upgrade_cli, console.pty_path, image, tolerant=True)
    if code != 0 or "Upgrade successful!" not in stdout:
        raise CaseFailure(f"{name}: upgrade-cli --tolerant exit {code}, expected 0 and "
                          f"\"Upgrade successful!\"")

    summary = console.read_until(TOTAL_SIZE, SUMMARY_TIMEOUT, "'## Total Size' summary")
    total = TOTAL_SIZE.search(summary)
    hex_size, dec_size = int(total.group(1), 16), int(total.group(2))
    console.read_until(PROMPT, PROMPT_TIMEOUT, "prompt after loady")
    log(f"  U-Boot: Total Size = {hex_size:#x} = {dec_size} Bytes")
    if hex_size != len(payload) or dec_size != len(payload):
        raise CaseFailure(f"{name}: U-Boot loaded {hex_size:#x} = {dec_size} bytes, "
                          f"the payload has {len(payload):#x} = {len(payload)}")

    console.type_line(f"crc32 {LOAD_ADDRESS:#x} {len(payload):x}")
    answer = console.read_until(CRC32_RESULT, PROMPT_TIMEOUT, "crc32 result")
    console.read_until(PROMPT, PROMPT_TIMEOUT, "prompt after crc32")
    loaded_crc = int(CRC32_RESULT.search(answer).group(1), 16)
    payload_crc = zlib.crc32(payload)
    log(f"  U-Boot crc32 {loaded_crc:08x}, payload crc32 {payload_crc:08x}")
    if loaded_crc != payload_crc:
        raise CaseFailure(f"{name}: U-Boot's CRC-32 of the loaded bytes is {loaded_crc:08x}, "
                          f"the payload's {payload_crc:08x}")


def check_strict_case(console, args, directory):
    # Run last on its U-Boot: loady is left waiting for a data block that never comes.
    image, _ = make_image(args.make_image, directory, 1500, 9)
    start_loady(console)
    code, stdout = run_upgrade_cli(args.upgrade_cli, console.pty_path, image, tolerant=False)
    if "Upgrade successful!" in stdout or code == 0:
        raise CaseFailure(f"strict: upgrade-cli claimed success (exit {code})")
    # It must have met the receiver and failed on its answer to the header block, not on the
    # port or the handshake.
    if code != EXIT_TRANSFER_ERROR or "Connected." not in stdout or "Error occurs!" not in stdout:
        raise CaseFailure(f"strict: expected exit {EXIT_TRANSFER_ERROR} with \"Error occurs!\" "
                          f"after the handshake, got exit {code}")
    if "Complete." in stdout:
        raise CaseFailure("strict: the header block was accepted; U-Boot answers it with ACK "
                          "alone, which the strict profile must not take")


def main():
    args = parse_arguments(__doc__.splitlines()[0])

    qemu = find_board(args.qemu, args.uboot)
    if qemu is None:
        return SKIPPED

    # A polite kill (CTest's time-out) still stops QEMU through the finally blocks.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    failures = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="uboot-loady-") as directory:
        console = UBootConsole(qemu, args.uboot)
        try:
            console.start()
            stop_autoboot(console)
            log(f"U-Boot prompt after {time.monotonic() - started:.1f} s")
            cases = [(f"tolerant, {name} ({size} bytes)",
                      lambda c, n=name, s=size, seed=seed:
                      check_tolerant_case(c, args, directory, n, s, seed))
                     for name, size, seed in TOLERANT_CASES]
            cases.append(("strict profile fails",
                          lambda c: check_strict_case(c, args, directory)))
            for title, case in cases:
                log(f"case: {title}")
                case_started = time.monotonic()
                try:
                    case(console)
                    log(f"  passed in {time.monotonic() - case_started:.1f} s")
                except CaseFailure as failure:
                    log(f"  FAILED: {failure}")
                    failures.append(title)
                    if not title.startswith("strict"):
                        # loady may be stuck mid-transfer; the later cases need a fresh U-Boot.
                        console.stop()
                        console = UBootConsole(qemu, args.uboot)
                        console.start()
                        stop_autoboot(console)
        except CaseFailure as failure:
            log(f"FAILED: {failure}")
            failures.append("U-Boot console")
        finally:
            console.stop()

    log(f"total {time.monotonic() - started:.1f} s")
    if failures:
        log("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
