"""A real U-Boot for the tests: Debian's u-boot-qemu build on QEMU's ARM "virt" machine, its
serial line on a pseudo-terminal that the harness holds, plus the images the tests send to it."""

import argparse
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import time
import tty

# The exit status that CTest counts as skipped (SKIP_RETURN_CODE).
SKIPPED = 77

# QEMU's virt machine puts RAM at 0x40000000; 256 MiB holds the load addresses the tests use
# (0x41000000, 0x4C000000) and leaves room above them for U-Boot, which relocates itself to the
# top of RAM.
RAM_SIZE = "256M"

# The image header that make-image writes in front of the payload.
IMAGE_HEADER_SIZE = 16

DEFAULT_QEMU = "qemu-system-arm"
DEFAULT_UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"

PTY_LINE_TIMEOUT = 10.0

PROMPT = b"=> "
CRC32_RESULT = re.compile(rb"crc32 for [0-9A-Fa-f]+ \.\.\. [0-9A-Fa-f]+ ==> ([0-9A-Fa-f]{8})")


class CaseFailure(Exception):
    pass


def parse_arguments(description):
    """The harnesses' command line: the programs under test, and the board to run them on."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--upgrade-cli", required=True)
    parser.add_argument("--make-image", required=True)
    parser.add_argument("--qemu", default=DEFAULT_QEMU)
    parser.add_argument("--uboot", default=DEFAULT_UBOOT)
    return parser.parse_args()


def log(text):
    print(text, flush=True)


def die_with_parent():
    # Neither QEMU nor upgrade-cli may outlive a harness that is killed outright.
    pr_set_pdeathsig = 1
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


def find_board(qemu_name, uboot):
    """QEMU's path, or None (said on standard output) when QEMU or U-Boot is not installed."""
    qemu = shutil.which(qemu_name)
    if qemu is None or not os.path.isfile(uboot):
        log(f"skipped: needs {qemu_name} and {uboot} "
            "(Debian packages qemu-system-arm and u-boot-qemu)")
        return None
    return qemu


class UBootConsole:
    """One QEMU running U-Boot, its serial line on a pseudo-terminal that this harness holds.

    Holding the line open keeps what U-Boot sends: QEMU drops its serial output while nobody
    has the pseudo-terminal open, and the harness reads none of it unless asked, so a program
    that opens the line later still finds every byte since power-on."""

    def __init__(self, qemu, uboot):
        self.qemu = qemu
        self.uboot = uboot
        self.process = None
        self.fd = -1
        self.pty_path = None
        self.transcript = b""

    def start(self, powered=True):
        """Starts QEMU. Unpowered, the machine waits with its CPU stopped until power_on(), so
        that a program can take the line before U-Boot's first byte."""
        command = [self.qemu, "-M", "virt", "-m", RAM_SIZE, "-nodefaults", "-display", "none",
                   "-serial", "pty", "-bios", self.uboot]
        # The monitor on standard input is the power switch of an unpowered machine.
        command += ["-monitor", "none"] if powered else ["-monitor", "stdio", "-S"]
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL if powered else subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=die_with_parent)
        self.pty_path = self._await_pty_name()
        self.fd = os.open(self.pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        log(f"QEMU pid {self.process.pid}, U-Boot console on {self.pty_path}")

    def power_on(self):
        self.process.stdin.write(b"cont\n")
        self.process.stdin.flush()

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
            if self.process.stdin is not None:
                self.process.stdin.close()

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

    def send(self, data):
        os.write(self.fd, data)

    def type_line(self, command):
        self.send(command.encode() + b"\r")


def make_image(make_image_tool, directory, size, seed):
    """An image of make-image's with a payload of size bytes; gives its path and the payload."""
    path = os.path.join(directory, f"payload-{size}-{seed}.img")
    subprocess.run([make_image_tool, path, "--size", str(size), "--seed", str(seed)], check=True,
                   stdin=subprocess.DEVNULL, timeout=30)
    with open(path, "rb") as image:
        payload = image.read()[IMAGE_HEADER_SIZE:]
    if len(payload) != size:
        raise CaseFailure(f"make-image wrote {len(payload)} payload bytes, not {size}")
    return path, payload
