#!/usr/bin/python3
"""upgrade-cli against a real U-Boot: Debian's u-boot-qemu build on QEMU's ARM "virt" machine.

U-Boot's `loady` answers the header block with ACK alone and sends its 'C' about 4 s later, and
answers EOT with ACK, ACK, 'C'. The tolerant profile must carry an image through it, whole and
unaltered: U-Boot's own summary and its `crc32` of the loaded bytes must give the payload's size
and CRC-32. The strict profile, which insists on ACK followed by 'C' within one read, must fail
at the header stage and never claim success.

Exit status: 0 all cases passed, 1 a case failed, 77 QEMU or U-Boot is not installed (skipped).
"""

import argparse
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty
import zlib

SKIPPED = 77

# QEMU's virt machine puts RAM at 0x40000000; 128 MiB leaves room above the load address for
# U-Boot, which relocates itself to the top of RAM.
RAM_SIZE = "128M"
LOAD_ADDRESS = 0x41000000

# The image header that make-image writes in front of the payload.
IMAGE_HEADER_SIZE = 16

# Bounds on the waits. They are generous: U-Boot asks with 'C' every 4.75 s, and a data block
# takes roughly 0.2 s through QEMU's emulated UART.
BOOT_TIMEOUT = 30.0
PROMPT_TIMEOUT = 10.0
SUMMARY_TIMEOUT = 15.0
TRANSFER_TIMEOUT = 120.0
PTY_LINE_TIMEOUT = 10.0

PROMPT = b"=> "
READY_LINE = re.compile(
    rb"## Ready for binary \(ymodem\) download to 0x[0-9A-Fa-f]+ at \d+ bps\.\.\.\r?\n")
TOTAL_SIZE = re.compile(rb"## Total Size\s*=\s*0x([0-9A-Fa-f]+)\s*=\s*(\d+) Bytes")
CRC32_RESULT = re.compile(rb"crc32 for [0-9A-Fa-f]+ \.\.\. [0-9A-Fa-f]+ ==> ([0-9A-Fa-f]{8})")

# Exit code of upgrade-cli when a reply check fails during the transfer.
EXIT_TRANSFER_ERROR = 6

# Payloads the tolerant profile must deliver: a short one (one full block and one short block)
# and one of more than 64 blocks whose size is a multiple of 1024, so that a block made only of
# fill bytes follows and U-Boot must cut the data to the size that the header block gave.
TOLERANT_CASES = [
    ("two blocks", 1500, 7),
    ("70 KiB", 70 * 1024, 8),
]


class CaseFailure(Exception):
    pass


def log(text):
    print(text, flush=True)


def die_with_parent():
    # Neither QEMU nor upgrade-cli may outlive a harness that is killed outright.
    pr_set_pdeathsig = 1
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


class UBootConsole:
    """One QEMU running U-Boot, its serial line on a pseudo-terminal that this harness holds."""

    def __init__(self, qemu, uboot):
        self.qemu = qemu
        self.uboot = uboot
        self.process = None
        self.fd = -1
        self.pty_path = None
        self.transcript = b""

    def start(self):
        self.process = subprocess.Popen(
            [self.qemu, "-M", "virt", "-m", RAM_SIZE, "-nodefaults", "-display", "none",
             "-monitor", "none", "-serial", "pty", "-bios", self.uboot],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=die_with_parent)
        self.pty_path = self._await_pty_name()
        self.fd = os.open(self.pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        log(f"QEMU pid {self.process.pid}, U-Boot console on {self.pty_path}")

    def _await_pty_name(self):
        deadline = time.monotonic() + PTY_LINE_TIMEOUT
        pipe = self.process.stdout
        text = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([pipe], [], [], 0.1)
            if ready:
                chunk = os.read(pipe.fileno(), 4096)
                if not chunk:
                    break
                text += chunk
                found = re.search(rb"char device redirected to (/dev/pts/\d+)", text)
                if found:
                    return found.group(1).decode()
        raise CaseFailure(f"QEMU named no pseudo-terminal; it said: {text!r}")

    def stop(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        if self.process is not None and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(timeout=10)
        if self.process is not None:
            self.process.stdout.close()

    def read_until(self, pattern, timeout, what):
        """Reads the console one byte at a time, so that nothing beyond the match is taken from
        the line. Gives the text read, from the call on."""
        deadline = time.monotonic() + timeout
        text = b""
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise CaseFailure(f"no {what} within {timeout:.0f} s; U-Boot said: {text!r}")
            ready, _, _ = select.select([self.fd], [], [], remaining)
            if not ready:
                continue
            byte = os.read(self.fd, 1)
            if not byte:
                raise CaseFailure(f"the console closed while waiting for {what}")
            text += byte
            self.transcript += byte
            if pattern.search(text) if hasattr(pattern, "search") else text.endswith(pattern):
                return text

    def type_line(self, command):
        os.write(self.fd, command.encode() + b"\r")

    def stop_autoboot(self):
        self.read_until(b"Hit any key to stop autoboot", BOOT_TIMEOUT, "autoboot count-down")
        os.write(self.fd, b" ")
        self.read_until(PROMPT, PROMPT_TIMEOUT, "U-Boot prompt")

    def start_loady(self):
        """Types loady and stops reading right after U-Boot's ready line, so that its first 'C'
        stays on the line for the sender."""
        self.type_line(f"loady {LOAD_ADDRESS:#x}")
        self.read_until(READY_LINE, PROMPT_TIMEOUT, "loady ready line")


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


def make_image(make_image_tool, directory, size, seed):
    path = os.path.join(directory, f"payload-{size}-{seed}.img")
    subprocess.run([make_image_tool, path, "--size", str(size), "--seed", str(seed)], check=True,
                   stdin=subprocess.DEVNULL, timeout=30)
    with open(path, "rb") as image:
        payload = image.read()[IMAGE_HEADER_SIZE:]
    if len(payload) != size:
        raise CaseFailure(f"make-image wrote {len(payload)} payload bytes, not {size}")
    return path, payload


def check_tolerant_case(console, args, directory, name, size, seed):
    image, payload = make_image(args.make_image, directory, size, seed)
    console.start_loady()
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
    console.start_loady()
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
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upgrade-cli", required=True)
    parser.add_argument("--make-image", required=True)
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--uboot", default="/usr/lib/u-boot/qemu_arm/u-boot.bin")
    args = parser.parse_args()

    qemu = shutil.which(args.qemu)
    if qemu is None or not os.path.isfile(args.uboot):
        log(f"skipped: needs {args.qemu} and {args.uboot} "
            "(Debian packages qemu-system-arm and u-boot-qemu)")
        return SKIPPED

    # A polite kill (CTest's time-out) still stops QEMU through the finally blocks.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    failures = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="uboot-loady-") as directory:
        console = UBootConsole(qemu, args.uboot)
        try:
            console.start()
            console.stop_autoboot()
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
                        console.stop_autoboot()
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
