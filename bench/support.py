"""What the figures share: the programs of the build, the run of one measured program, device-sim,
and the spelling of sizes."""

import hashlib
import os
import re
import subprocess
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

GNU_TIME = "/usr/bin/time"

KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30


def say(text=""):
    print(text, flush=True)


def human_size(size):
    if size % GIB == 0:
        return f"{size // GIB} GiB"
    if size % MIB == 0:
        return f"{size // MIB} MiB"
    if size % KIB == 0:
        return f"{size // KIB} KiB"
    return f"{size} bytes"


def size_argument(size):
    """make-image's --size spelling of a size."""
    for suffix, unit in (("G", GIB), ("M", MIB), ("K", KIB)):
        if size % unit == 0:
            return f"{size // unit}{suffix}"
    return str(size)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for piece in iter(lambda: stream.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def rusage_cpu(usage):
    return usage.ru_utime + usage.ru_stime


def run_measured(argv, timeout, **popen_args):
    """Runs a program to its end; returns (exit code, wall seconds, its own rusage). The wait
    blocks, so that this script takes no CPU from the programs it measures."""
    start = time.monotonic()
    process = subprocess.Popen(argv, **popen_args)
    watchdog = threading.Timer(timeout, process.kill)
    watchdog.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        watchdog.cancel()
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    return process.returncode, wall, usage


def stop(process, grace=5.0):
    if process.poll() is None:
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def parse_verbose(stderr_text):
    """Stage times and the data phase that upgrade-cli --verbose prints."""
    facts = {}
    match = re.search(r"upgrade-cli:\s+([\d.]+) s\s+Upgrading", stderr_text)
    if match:
        facts["upgrading_at"] = float(match.group(1))
    match = re.search(r"data phase ([\d.]+) s", stderr_text)
    if match:
        facts["data_phase"] = float(match.group(1))
    return facts


class Tools:
    """The programs of one build."""

    def __init__(self, build_dir):
        self.build_dir = build_dir
        self.cli = build_dir / "cli" / "upgrade-cli"
        self.sim = build_dir / "tools" / "device-sim"
        self.make_image = build_dir / "tools" / "make-image"
        self.window = build_dir / "app" / "upgrade-utility"

    def missing(self):
        return [str(p) for p in (self.cli, self.sim, self.make_image) if not os.access(p, os.X_OK)]

    def source_dir(self):
        """The source tree the build was configured from, or None when the cache does not say."""
        cache = self.build_dir / "CMakeCache.txt"
        if cache.exists():
            match = re.search(r"^CMAKE_HOME_DIRECTORY:\w+=(.+)$", cache.read_text(), re.M)
            if match:
                return Path(match.group(1))
        return None

    def build_type(self):
        cache = self.build_dir / "CMakeCache.txt"
        if cache.exists():
            match = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache.read_text(), re.M)
            if match:
                return match.group(1) or "no build type"
        return None

    def image(self, directory, payload_size, name=None):
        path = Path(directory) / (name or f"fw-{size_argument(payload_size)}.bin")
        subprocess.run([str(self.make_image), str(path), "--size", size_argument(payload_size)],
                       check=True, stdout=subprocess.DEVNULL)
        return path

    def rel(self, path):
        try:
            return str(Path(path).relative_to(REPO))
        except ValueError:
            return str(path)


class Simulator:
    """A device-sim process; its first line of output is the pseudo-terminal to use."""

    def __init__(self, tools, args, err_path):
        self.err = open(err_path, "w+")
        self.process = subprocess.Popen([str(tools.sim), *args], stdout=subprocess.PIPE,
                                        stderr=self.err, text=True)
        self.path = self.process.stdout.readline().strip()
        if not self.path:
            stop(self.process, 0)
            raise RuntimeError("device-sim printed no pseudo-terminal: " + self.verdict())

    def finish(self):
        stop(self.process)
        return self.process.returncode

    def verdict(self):
        self.err.seek(0)
        lines = [line.strip() for line in self.err if line.strip()]
        return lines[-1] if lines else ""

    def close(self):
        stop(self.process, 0)
        self.process.stdout.close()
        self.err.close()


class Bench:
    """What a figure is given: the build's programs, the transfer's shape from its sources, a
    scratch folder, how many rounds to repeat, and whether payloads are small (--quick)."""

    def __init__(self, tools, shape, work, rounds, quick):
        self.tools = tools
        self.shape = shape
        self.work = work
        self.rounds = rounds
        self.quick = quick

    def build_name(self):
        return self.tools.rel(self.tools.build_dir)
