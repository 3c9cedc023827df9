#!/usr/bin/env python3
"""Benchmarks of upgrade-cli and upgrade-utility. Prints a table and writes BENCHMARKS.md.

The figures:
  1. line efficiency: upgrade-cli's wall time against a device paced like a 115200 bit/s line,
     divided by what the line itself takes (every byte both ways, ten bits a byte, plus the
     transfer's fixed waits). The simulator's own pacing is checked first with a probe sender
     that answers every reply at once.
  2. sender cost: CPU time (user + system) per MiB of upgrade-cli and of lrzsz's sb, each sending
     the same 64 MiB payload to lrzsz's rb over a pseudo-terminal, in the same run.
  3. memory: peak resident memory of upgrade-cli for a 1 MiB and a 1 GiB payload.
  4. the window: start-up time and peak memory of upgrade-utility to its first shown frame.

Benchmarks are not tests: no figure makes this script fail. Only the Python standard library
is used; lrzsz (sb, rb) is needed for figure 2.
"""

import argparse
import hashlib
import os
import platform
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

BAUD = 115200
BITS_PER_BYTE = 10
BYTE_TIME = BITS_PER_BYTE / BAUD  # seconds a byte takes on the line

# The transfer's shape: block sizes and its fixed waits.
HEADER_BLOCK = 133
DATA_BLOCK = 1029
END_BLOCK = 133
CHUNK = 1024
HANDSHAKE_PAUSE = 0.200  # after the byte that answered the handshake
HEADER_PAUSE = 0.200  # before the header block
HEADER_READ = 4.000  # a receiver that answers the header block with ACK 'C' alone
FIXED_WAITS = HANDSHAKE_PAUSE + HEADER_PAUSE + HEADER_READ

SOH, STX, EOT, ACK, CRC_REQUEST, FILL = 0x01, 0x02, 0x04, 0x06, 0x43, 0x1A

GNU_TIME = "/usr/bin/time"

MIB = 1 << 20
GIB = 1 << 30

FIG2_SIZE = 64 * MIB
FIG3_SIZES = (1 * MIB, 1 * GIB)
FIG1_SIZES = (256 * 1024, 1 * MIB)


# --- small helpers -----------------------------------------------------------------------------


def say(text=""):
    print(text, flush=True)


def human_size(size):
    if size % GIB == 0:
        return f"{size // GIB} GiB"
    if size % MIB == 0:
        return f"{size // MIB} MiB"
    if size % 1024 == 0:
        return f"{size // 1024} KiB"
    return f"{size} bytes"


def size_argument(size):
    """make-image's --size spelling of a size."""
    for suffix, unit in (("G", GIB), ("M", MIB), ("K", 1024)):
        if size % unit == 0:
            return f"{size // unit}{suffix}"
    return str(size)


def data_blocks(payload_size):
    # The data loop ends after the first short read, so a payload that is a whole number of
    # chunks gets one more block made entirely of fill.
    return payload_size // CHUNK + 1


def line_bytes(payload_size):
    """Bytes on the line both ways for one transfer to a receiver that answers plainly."""
    blocks = data_blocks(payload_size)
    sent = HEADER_BLOCK + blocks * DATA_BLOCK + 1 + END_BLOCK
    received = 1 + 2 + blocks + 2 + 1  # 'C'; ACK 'C'; an ACK a block; ACK 'C' to EOT; ACK
    return sent + received


def model_seconds(payload_size):
    return line_bytes(payload_size) * BYTE_TIME + FIXED_WAITS


def crc_table():
    table = []
    for value in range(256):
        crc = value << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
        table.append(crc & 0xFFFF)
    return table


CRC_TABLE = crc_table()


def crc16(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFF) ^ CRC_TABLE[((crc >> 8) ^ byte) & 0xFF]
    return crc


def block(first, number, data):
    crc = crc16(data)
    return bytes((first, number & 0xFF, 0xFF - (number & 0xFF))) + data + bytes((crc >> 8, crc & 0xFF))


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


class Tools:
    def __init__(self, build_dir):
        self.build_dir = build_dir
        self.cli = build_dir / "cli" / "upgrade-cli"
        self.sim = build_dir / "tools" / "device-sim"
        self.make_image = build_dir / "tools" / "make-image"
        self.window = build_dir / "app" / "upgrade-utility"

    def missing(self):
        return [str(p) for p in (self.cli, self.sim, self.make_image) if not os.access(p, os.X_OK)]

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


# --- figure 1: line efficiency ------------------------------------------------------------------


def read_exact(fd, count, timeout):
    data = b""
    deadline = time.monotonic() + timeout
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        data += os.read(fd, count - len(data))
    return data


def probe_simulator(tools, work, payload_size):
    """Sends one image with a sender that answers every reply at once and has no fixed waits,
    and times each exchange: what remains is the simulator's pacing, to set beside the model."""
    image = tools.image(work, payload_size).read_bytes()[16:]
    size_field = (b"0\0" + str(len(image)).encode()).ljust(128, b"\0")
    blocks = []
    for number in range(1, data_blocks(len(image)) + 1):
        chunk = image[(number - 1) * CHUNK:number * CHUNK]
        blocks.append(block(STX, number, chunk.ljust(CHUNK, bytes((FILL,)))))
    header = block(SOH, 0, size_field)
    end = block(SOH, 0, bytes(128))

    sim = Simulator(tools, ["--baud", str(BAUD), "--plain-header-ack", "--out", os.devnull,
                            "--quiet"], work / "probe-sim.err")
    result = {"ok": False}
    try:
        fd = os.open(sim.path, os.O_RDWR | os.O_NOCTTY)
        opened = time.monotonic()
        try:
            tty.setraw(fd)
            if read_exact(fd, 1, 5) != b"C":
                raise RuntimeError("no 'C' from device-sim")
            asked = time.monotonic()
            os.write(fd, header)
            if read_exact(fd, 2, 5) != bytes((ACK, CRC_REQUEST)):
                raise RuntimeError("header block not answered with ACK 'C'")
            header_done = time.monotonic()
            round_trips = []
            for data in blocks:
                sent = time.monotonic()
                os.write(fd, data)
                if read_exact(fd, 1, 5) != bytes((ACK,)):
                    raise RuntimeError(f"data block {len(round_trips) + 1} not acknowledged")
                round_trips.append(time.monotonic() - sent)
            os.write(fd, bytes((EOT,)))
            if read_exact(fd, 2, 5) != bytes((ACK, CRC_REQUEST)):
                raise RuntimeError("EOT not answered with ACK 'C'")
            os.write(fd, end)
            if read_exact(fd, 1, 5) != bytes((ACK,)):
                raise RuntimeError("end block not acknowledged")
            done = time.monotonic()
        finally:
            os.close(fd)
        intact = sim.finish() == 0
        # From the open on, so that the simulator's wait before its first 'C' counts as its own.
        exchange_model = line_bytes(len(image)) * BYTE_TIME
        result = {
            "ok": intact,
            "verdict": sim.verdict(),
            "first_request": asked - opened,
            "header": header_done - asked,
            "header_model": (HEADER_BLOCK + 2) * BYTE_TIME,
            "round_trip_mean": sum(round_trips) / len(round_trips),
            "round_trip_max": max(round_trips),
            "round_trip_min": min(round_trips),
            "round_trip_model": (DATA_BLOCK + 1) * BYTE_TIME,
            "exchange": done - opened,
            "exchange_model": exchange_model,
            "blocks": len(round_trips),
        }
    except (OSError, RuntimeError) as error:
        result["error"] = str(error)
    finally:
        sim.close()
    return result


def line_efficiency(tools, work, payload_size):
    image = tools.image(work, payload_size)
    sim = Simulator(tools, ["--baud", str(BAUD), "--plain-header-ack", "--out", os.devnull,
                            "--quiet"], work / "line-sim.err")
    try:
        with open(work / "line-cli.err", "w+") as err:
            code, wall, usage = run_measured(
                [str(tools.cli), "--port", sim.path, "--verbose", str(image)],
                timeout=model_seconds(payload_size) * 2 + 30,
                stdout=subprocess.DEVNULL, stderr=err)
            err.seek(0)
            facts = parse_verbose(err.read())
        intact = sim.finish() == 0
        verdict = sim.verdict()
    finally:
        sim.close()
    blocks = data_blocks(payload_size)
    model = model_seconds(payload_size)
    # The header block and its answer travel inside the 4000 ms read that waits for the answer,
    # so even a sender that costs nothing comes in that much under the model.
    ideal = model - (HEADER_BLOCK + 2) * BYTE_TIME
    return {
        "ok": code == 0 and intact,
        "exit": code,
        "verdict": verdict,
        "size": payload_size,
        "blocks": blocks,
        "wall": wall,
        "model": model,
        "ideal": ideal,
        "ratio": wall / model,
        "overhead": wall - ideal,
        "cpu": rusage_cpu(usage),
        "data_phase_model": (blocks * (DATA_BLOCK + 1) + 3 + END_BLOCK + 1) * BYTE_TIME,
        **facts,
    }


def figure_1(tools, work, report):
    say("Figure 1: line efficiency against device-sim --baud 115200 --plain-header-ack")
    probes, rows = [], []
    for size in FIG1_SIZES:
        # The probe goes just before upgrade-cli, so that both meet the machine in the same state.
        say(f"  the simulator's own pacing, a probe sender, {human_size(size)} "
            f"(about {line_bytes(size) * BYTE_TIME:.0f} s)")
        probe = probe_simulator(tools, work, size)
        probe["size"] = size
        probes.append(probe)
        if probe.get("ok"):
            say(f"    data block round trip {probe['round_trip_mean'] * 1e3:.3f} ms "
                f"(model {probe['round_trip_model'] * 1e3:.3f} ms); whole exchange "
                f"{probe['exchange']:.3f} s (model {probe['exchange_model']:.3f} s, "
                f"ratio {probe['exchange'] / probe['exchange_model']:.4f})")
        else:
            say(f"    probe failed: {probe.get('error', probe.get('verdict'))}")
        say(f"  upgrade-cli, {human_size(size)} (about {model_seconds(size):.0f} s)")
        row = line_efficiency(tools, work, size)
        if probe.get("ok"):
            row["probe_block_excess"] = probe["round_trip_mean"] - probe["round_trip_model"]
        rows.append(row)
        say(f"    wall {row['wall']:.3f} s, model {row['model']:.3f} s, ratio {row['ratio']:.4f}"
            + ("" if row["ok"] else f"  (FAILED: exit {row['exit']}, {row['verdict']})"))
    report["probes"] = probes
    report["line"] = rows


# --- figure 2: sender cost against lrzsz's sb --------------------------------------------------


class Relay(threading.Thread):
    """Carries bytes between the master of a pseudo-terminal (the sender is on its slave) and a
    socket (rb's standard input and output), and notes when the data phase starts and ends:
    the first data block from the sender, and the last ACK before the sender's EOT."""

    def __init__(self, master, sock):
        super().__init__(daemon=True)
        self.master = master
        self.sock = sock
        self.first_data = None
        self.last_ack = None
        self.data_end = None
        self._left_in_block = 0  # bytes of the sender's current block still to come
        self._halted = False

    def halt(self):
        self._halted = True

    def _note_sender(self, data, now):
        i = 0
        while i < len(data):
            if self._left_in_block > 0:
                step = min(self._left_in_block, len(data) - i)
                self._left_in_block -= step
                i += step
                continue
            first = data[i]
            if first == STX:
                if self.first_data is None:
                    self.first_data = now
                self._left_in_block = DATA_BLOCK
            elif first == SOH:
                self._left_in_block = HEADER_BLOCK
            else:
                if first == EOT and self.data_end is None and self.first_data is not None:
                    self.data_end = self.last_ack
                self._left_in_block = 1

    def run(self):
        poller = select.poll()
        poller.register(self.master, select.POLLIN)
        poller.register(self.sock.fileno(), select.POLLIN)
        while not self._halted:
            for fd, _ in poller.poll(200):
                now = time.monotonic()
                if fd == self.master:
                    try:
                        data = os.read(self.master, 65536)
                    except OSError:
                        data = b""
                    if data:
                        self._note_sender(data, now)
                        self.sock.sendall(data)
                else:
                    data = self.sock.recv(65536)
                    if not data:
                        return  # rb has ended
                    if ACK in data:
                        self.last_ack = now
                    view = memoryview(data)
                    while view:
                        written = os.write(self.master, view)
                        view = view[written:]


def send_to_rb(sender_argv, slave_mode, work, label, expected_name, expected_digest, timeout):
    """One transfer to rb over a fresh pseudo-terminal. slave_mode "path" gives the sender the
    slave's path in place of {TTY}; "stdio" gives it the slave as standard input and output."""
    rx_dir = work / f"rx-{label}"
    shutil.rmtree(rx_dir, ignore_errors=True)
    rx_dir.mkdir()
    master, slave = os.openpty()
    tty.setraw(slave)
    slave_path = os.ttyname(slave)
    ours, theirs = socket.socketpair()
    # rb empties its terminal's input after every ACK; on a socket there is nothing to empty,
    # so no block that has already arrived is lost.
    receiver = subprocess.Popen(["rb", "-q", "-y"], cwd=rx_dir, stdin=theirs, stdout=theirs,
                                stderr=subprocess.DEVNULL)
    theirs.close()
    relay = Relay(master, ours)
    relay.start()
    argv = [a.replace("{TTY}", slave_path) for a in sender_argv]
    err_path = work / f"{label}.err"
    try:
        with open(err_path, "w+") as err:
            if slave_mode == "stdio":
                code, wall, usage = run_measured(argv, timeout, stdin=slave, stdout=slave,
                                                 stderr=err, cwd=work)
            else:
                code, wall, usage = run_measured(argv, timeout, stdout=subprocess.DEVNULL,
                                                 stderr=err, cwd=work)
            err.seek(0)
            err_text = err.read()
        stop(receiver, 15)
    finally:
        relay.halt()
        relay.join(2)
        stop(receiver, 0)
        ours.close()
        os.close(master)
        os.close(slave)
    received = rx_dir / expected_name
    intact = received.exists() and file_digest(received) == expected_digest
    shutil.rmtree(rx_dir, ignore_errors=True)
    data_phase = None
    if relay.first_data is not None and relay.data_end is not None:
        data_phase = relay.data_end - relay.first_data
    return {
        "ok": code == 0 and intact,
        "exit": code,
        "intact": intact,
        "wall": wall,
        "user": usage.ru_utime,
        "sys": usage.ru_stime,
        "cpu": rusage_cpu(usage),
        "max_rss_kib": usage.ru_maxrss,
        "data_phase": data_phase,
        "own": parse_verbose(err_text),
    }


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for piece in iter(lambda: stream.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def figure_2(tools, work, report, repeat):
    say(f"Figure 2: sender CPU per MiB, upgrade-cli against sb --ymodem -k, "
        f"{human_size(FIG2_SIZE)} to rb over a pseudo-terminal, {repeat} rounds")
    if not shutil.which("sb") or not shutil.which("rb"):
        say("  lrzsz (sb, rb) is not installed: skipped (make deps installs it)")
        report["lrzsz"] = {"skipped": "lrzsz is not installed"}
        return
    image = tools.image(work, FIG2_SIZE)
    payload = work / "payload.bin"
    with open(image, "rb") as source, open(payload, "wb") as target:
        source.seek(16)
        shutil.copyfileobj(source, target, 1 << 20)
    digest = file_digest(payload)
    timeout = 600
    runs = {"upgrade-cli": [], "sb": []}
    for round_number in range(1, repeat + 1):
        # Alternating, so that a slow spell of the machine falls on both alike.
        for name in ("upgrade-cli", "sb"):
            if name == "upgrade-cli":
                result = send_to_rb([str(tools.cli), "--port", "{TTY}", "--verbose", str(image)],
                                    "path", work, "cli", "0", digest, timeout)
            else:
                result = send_to_rb(["sb", "-q", "--ymodem", "-k", payload.name], "stdio", work,
                                    "sb", payload.name, digest, timeout)
            runs[name].append(result)
            phase = f"{result['data_phase']:.3f} s" if result["data_phase"] else "?"
            say(f"  round {round_number} {name:11s}: CPU {result['cpu']:.3f} s "
                f"(user {result['user']:.3f}, sys {result['sys']:.3f}), data phase {phase}, "
                f"wall {result['wall']:.3f} s" + ("" if result["ok"] else
                                                  f"  (FAILED: exit {result['exit']}, "
                                                  f"received intact: {result['intact']})"))
    summary = {}
    for name, results in runs.items():
        good = [r for r in results if r["ok"]] or results
        summary[name] = {
            "cpu": median([r["cpu"] for r in good]),
            "user": median([r["user"] for r in good]),
            "sys": median([r["sys"] for r in good]),
            "cpu_per_mib": median([r["cpu"] for r in good]) / (FIG2_SIZE / MIB),
            "data_phase": median([r["data_phase"] for r in good if r["data_phase"]] or [0]),
            "all_cpu": [r["cpu"] for r in results],
            "ok": all(r["ok"] for r in results),
        }
    # Each round's two runs are neighbours in time and meet the machine in the same state.
    paired = [ours["cpu"] / theirs["cpu"] for ours, theirs in zip(runs["upgrade-cli"], runs["sb"])
              if ours["ok"] and theirs["ok"] and theirs["cpu"] > 0]
    report["lrzsz"] = {"runs": runs, "summary": summary, "paired": paired,
                       "ratio": summary["upgrade-cli"]["cpu"] / summary["sb"]["cpu"]}
    os.unlink(payload)
    os.unlink(image)


# --- figure 3: memory --------------------------------------------------------------------------


def available_memory():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return None


def figure_3(tools, work, report):
    say("Figure 3: peak resident memory of upgrade-cli against unpaced device-sim --out /dev/null")
    rows = []
    if not os.access(GNU_TIME, os.X_OK):
        say(f"  {GNU_TIME} (GNU time) is not installed: skipped (make deps installs it)")
        report["memory"] = [{"size": size, "skipped": "GNU time is not installed"}
                            for size in FIG3_SIZES]
        return
    floor = subprocess.run([GNU_TIME, "-f", "%M", "true"], capture_output=True, text=True)
    report["memory_floor_kib"] = int(floor.stderr.split()[-1])
    for size in FIG3_SIZES:
        free_disk = shutil.disk_usage(work).free
        if free_disk < size + 256 * MIB:
            message = (f"needs {human_size(size)} and 256 MiB to spare on {work}'s disk, "
                       f"has {free_disk // MIB} MiB: skipped (set TMPDIR to a larger disk)")
            say(f"  {human_size(size)}: {message}")
            rows.append({"size": size, "skipped": message})
            continue
        # device-sim keeps the image it receives until it ends.
        memory = available_memory()
        if memory is not None and memory < size + 512 * MIB:
            message = (f"device-sim keeps the received image in memory; {memory // MIB} MiB "
                       f"available is too little for {human_size(size)}: skipped")
            say(f"  {human_size(size)}: {message}")
            rows.append({"size": size, "skipped": message})
            continue
        say(f"  {human_size(size)}: making the image, then sending it")
        image = tools.image(work, size)
        sim = Simulator(tools, ["--out", os.devnull, "--quiet", "--idle-timeout", "60"],
                        work / "memory-sim.err")
        measured = work / "memory-time.txt"
        try:
            with open(work / "memory-cli.err", "w+") as err:
                # The peak that wait4 gives a child of this script never falls below this
                # script's own resident size, which the child held until its exec; GNU time is
                # small, so the floor it leaves its child lies well below upgrade-cli's size.
                code, wall, usage = run_measured(
                    [GNU_TIME, "-f", "%M", "-o", str(measured), str(tools.cli), "--port",
                     sim.path, "--verbose", str(image)], timeout=3600,
                    stdout=subprocess.DEVNULL, stderr=err)
                err.seek(0)
                facts = parse_verbose(err.read())
            intact = sim.finish() == 0
            verdict = sim.verdict()
        finally:
            sim.close()
            os.unlink(image)
        peak = int(measured.read_text().split()[-1])
        row = {"size": size, "ok": code == 0 and intact, "exit": code, "verdict": verdict,
               "max_rss_kib": peak, "wall": wall, "cpu": rusage_cpu(usage), **facts}
        rows.append(row)
        say(f"    peak RSS {row['max_rss_kib']} KiB, wall {wall:.1f} s"
            + ("" if row["ok"] else f"  (FAILED: exit {code}, {verdict})"))
    report["memory"] = rows


# --- figure 4: the window ----------------------------------------------------------------------

# Qt's own logging tells when the window's first frame goes out: the repaint manager writes
# "Flushing ..." when it hands the painted window to the platform (here the offscreen one).
FIRST_FRAME = re.compile(r"qt\.widgets\.painting Flushing")
WINDOW_ENV = {
    "QT_QPA_PLATFORM": "offscreen",
    "QT_LOGGING_RULES": "qt.widgets.painting=true",
    "QT_MESSAGE_PATTERN": "%{category} %{message}",
}


def first_frame(tools, timeout=30):
    env = dict(os.environ, **WINDOW_ENV)
    env.setdefault("XDG_RUNTIME_DIR", tempfile.gettempdir())
    start = time.monotonic()
    process = subprocess.Popen([str(tools.window)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    shown = None
    buffer = b""
    deadline = start + timeout
    fd = process.stderr.fileno()
    while shown is None and time.monotonic() < deadline:
        if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            break
        piece = os.read(fd, 65536)
        if not piece:
            break
        buffer += piece
        if FIRST_FRAME.search(buffer.decode(errors="replace")):
            shown = time.monotonic() - start
    # The high-water mark of the program's own memory, read while it still runs: what wait4
    # would give includes this script's size, which the child held until its exec.
    peak = None
    if shown is not None:
        try:
            with open(f"/proc/{process.pid}/status") as status_file:
                for line in status_file:
                    if line.startswith("VmHWM:"):
                        peak = int(line.split()[1])
        except OSError:
            pass
    process.kill()
    process.wait()
    process.stderr.close()
    return {"ok": shown is not None and peak is not None, "startup": shown, "max_rss_kib": peak,
            "tail": buffer.decode(errors="replace")[-300:]}


def figure_4(tools, report, repeat):
    say("Figure 4: upgrade-utility to its first shown frame, offscreen")
    if not os.access(tools.window, os.X_OK):
        say(f"  {tools.rel(tools.window)} is not built: pending")
        report["window"] = {"pending": f"{tools.rel(tools.window)} is not built"}
        return
    first_frame(tools)  # warms the page cache for the libraries; not counted
    runs = [first_frame(tools) for _ in range(repeat)]
    good = [r for r in runs if r["ok"]]
    if not good:
        say("  no first frame seen: " + runs[-1]["tail"])
        report["window"] = {"failed": "no first frame seen", "runs": runs}
        return
    result = {"runs": runs, "startup": median([r["startup"] for r in good]),
              "max_rss_kib": median([r["max_rss_kib"] for r in good]), "count": len(good)}
    report["window"] = result
    say(f"  start-up {result['startup'] * 1e3:.0f} ms, peak RSS {result['max_rss_kib']} KiB "
        f"(median of {len(good)})")


# --- the report --------------------------------------------------------------------------------


def machine_facts(tools):
    facts = {}
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    facts["CPU"] = cpu
    facts["Cores"] = str(os.cpu_count())
    facts["Kernel"] = f"{platform.system()} {platform.release()}"
    try:
        with open("/etc/os-release") as release:
            for line in release:
                if line.startswith("PRETTY_NAME="):
                    facts["System"] = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    with open("/proc/meminfo") as info:
        facts["Memory"] = f"{int(info.readline().split()[1]) // 1024} MiB"
    cache = tools.build_dir / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache.read_text(), re.M)
        if match:
            facts["Build"] = f"{tools.rel(tools.build_dir)} ({match.group(1) or 'no build type'})"
    try:
        version = subprocess.run(["sb", "--version"], capture_output=True, text=True)
        facts["lrzsz"] = (version.stdout or version.stderr).strip().splitlines()[0]
    except (OSError, IndexError):
        pass
    facts["Python"] = platform.python_version()
    return facts


def target_note(met):
    return "yes" if met else "**no**"


def build_rows(report):
    """(figure, measured, target, within target) for the table."""
    rows = []
    for row in report.get("line", []):
        label = f"1. Line efficiency, {human_size(row['size'])}: wall / model"
        if not row["ok"]:
            rows.append((label, f"failed (exit {row['exit']}: {row['verdict']})", "<= 1.01", "-"))
            continue
        rows.append((label, f"{row['ratio']:.4f} ({row['wall']:.3f} s / {row['model']:.3f} s)",
                     "<= 1.01", target_note(row["ratio"] <= 1.01)))
    lrzsz = report.get("lrzsz")
    if lrzsz and "skipped" in lrzsz:
        rows.append(("2. Sender CPU per MiB, upgrade-cli / sb", "skipped: " + lrzsz["skipped"],
                     "<= 1", "-"))
    elif lrzsz:
        ours, theirs = lrzsz["summary"]["upgrade-cli"], lrzsz["summary"]["sb"]
        rows.append(("2. Sender CPU per MiB, upgrade-cli / sb",
                     f"{lrzsz['ratio']:.2f} ({ours['cpu_per_mib'] * 1e3:.2f} ms / "
                     f"{theirs['cpu_per_mib'] * 1e3:.2f} ms per MiB)",
                     "<= 1", target_note(lrzsz["ratio"] <= 1)))
        rows.append((f"2. Data phase, {human_size(FIG2_SIZE)} to rb: upgrade-cli / sb",
                     f"{ours['data_phase']:.3f} s / {theirs['data_phase']:.3f} s", "(reported)",
                     "-"))
    memory = report.get("memory", [])
    for row in memory:
        label = f"3. Peak RSS of upgrade-cli, {human_size(row['size'])}"
        if "skipped" in row:
            rows.append((label, "skipped: " + row["skipped"], "(see below)", "-"))
        else:
            rows.append((label, f"{row['max_rss_kib']} KiB" + ("" if row["ok"] else " (failed)"),
                         "(see below)", "-"))
    measured = [r for r in memory if "max_rss_kib" in r]
    if len(measured) == 2:
        difference = measured[1]["max_rss_kib"] - measured[0]["max_rss_kib"]
        rows.append((f"3. Peak RSS difference, {human_size(measured[1]['size'])} - "
                     f"{human_size(measured[0]['size'])}", f"{difference} KiB", "< 1024 KiB",
                     target_note(abs(difference) < 1024)))
    window = report.get("window")
    if window and "pending" in window:
        rows.append(("4. upgrade-utility start-up to first frame", "pending: " + window["pending"],
                     "(reported)", "-"))
    elif window and "failed" in window:
        rows.append(("4. upgrade-utility start-up to first frame", "failed: " + window["failed"],
                     "(reported)", "-"))
    elif window:
        rows.append(("4. upgrade-utility start-up to first frame",
                     f"{window['startup'] * 1e3:.0f} ms", "(reported)", "-"))
        rows.append(("4. upgrade-utility peak RSS at first frame", f"{window['max_rss_kib']} KiB",
                     "(reported)", "-"))
    return rows


def text_table(rows):
    headers = ("Figure", "Measured", "Target", "Within")
    widths = [max(len(str(r[i])) for r in [headers, *rows]) for i in range(4)]
    lines = ["  ".join(str(h).ljust(w) for h, w in zip(headers, widths)),
             "  ".join("-" * w for w in widths)]
    for row in rows:
        lines.append("  ".join(str(c).replace("**", "").ljust(w) for c, w in zip(row, widths)))
    return "\n".join(lines)


def markdown(report, tools, facts, rows, started, duration):
    build = tools.rel(tools.build_dir)
    cli, sim, make_image = "$B/cli/upgrade-cli", "$B/tools/device-sim", "$B/tools/make-image"
    out = []
    out.append("# Benchmarks")
    out.append("")
    out.append(f"Measured with `python3 bench/run-benchmarks.py --build-dir "
               f"{tools.rel(tools.build_dir)}` (what `make bench` runs on the build in `build`) "
               f"on {started}, in {duration:.0f} s. Benchmarks "
               "are not tests: nothing fails on a number, and `make test` does not run them. "
               "Every comparison below was measured side by side in this one run.")
    out.append("")
    out.append("| Figure | Measured | Target | Within target |")
    out.append("|---|---|---|---|")
    for row in rows:
        out.append("| " + " | ".join(str(c) for c in row) + " |")
    out.append("")
    out.append("## Machine")
    out.append("")
    for key, value in facts.items():
        out.append(f"- {key}: {value}")
    out.append("")

    # Figure 1
    if "line" in report:
        out.append("## 1. Line efficiency")
        out.append("")
        out.append(f"The model is the time the line needs: every byte both ways at {BITS_PER_BYTE} "
                   f"bits a byte at {BAUD} bit/s ({BYTE_TIME * 1e6:.3f} us a byte), plus the "
                   "transfer's fixed waits: 200 ms after the byte that answers the handshake, "
                   "200 ms before the header block, and the 4000 ms read that waits for the "
                   "answer to the header block from a receiver that sends ACK and 'C' alone. "
                   "A payload of n bytes goes in n / 1024 + 1 data blocks (rounded down: a "
                   "whole number of chunks ends with one block of fill). The header block and "
                   "its answer (135 bytes, 11.7 ms) travel inside the 4000 ms read, so a sender "
                   "that cost nothing would finish that much under the model; *overhead* below "
                   "is the wall time less that ideal. Per data block beyond the line: for "
                   "upgrade-cli its data phase (as `--verbose` reports it) less the line time of "
                   "its blocks, EOT and end block, divided by the blocks; for the probe (below), "
                   "its mean time from writing a data block to reading the ACK less the 1030 "
                   "bytes' line time. Where the two are alike, the sender adds nothing that the "
                   "simulator and this machine's wake-ups do not add to any sender. Both move "
                   "by a tenth of a millisecond with the machine's load.")
        out.append("")
        probes = [p for p in report.get("probes", []) if p.get("ok")]
        if probes:
            out.append("**The simulator against the model.** Just before each upgrade-cli row, a "
                       "probe sender in this script sends the same payload: it answers every "
                       "reply at once and makes no fixed waits, so what it measures beyond the "
                       "line time is the simulator's pacing and this machine's wake-up latency, "
                       "which upgrade-cli meets too.")
            out.append("")
            out.append("| Payload | Open to first 'C' | Header block to ACK 'C' (model) | Data "
                       "block to ACK: mean, min, max (model) | Open to last ACK (model) | "
                       "Ratio |")
            out.append("|---|---|---|---|---|---|")
            for probe in probes:
                out.append(
                    f"| {human_size(probe['size'])} | {probe['first_request'] * 1e3:.2f} ms | "
                    f"{probe['header'] * 1e3:.3f} ms ({probe['header_model'] * 1e3:.3f} ms) | "
                    f"{probe['round_trip_mean'] * 1e3:.3f}, {probe['round_trip_min'] * 1e3:.3f}, "
                    f"{probe['round_trip_max'] * 1e3:.3f} ms ({probe['round_trip_model'] * 1e3:.3f}"
                    f" ms) | {probe['exchange']:.3f} s ({probe['exchange_model']:.3f} s) | "
                    f"{probe['exchange'] / probe['exchange_model']:.4f} |")
            out.append("")
        failed = [p for p in report.get("probes", []) if not p.get("ok")]
        for probe in failed:
            out.append(f"The probe of {human_size(probe['size'])} failed: "
                       f"{probe.get('error', probe.get('verdict'))}.")
            out.append("")
        out.append("| Payload | Blocks | Wall | Model | Ratio | Overhead | Per data block "
                   "beyond the line: upgrade-cli / probe | 'Upgrading' at (model) | Data phase "
                   "(model) | CPU |")
        out.append("|---|---|---|---|---|---|---|---|---|---|")
        for row in report["line"]:
            upgrading = row.get("upgrading_at")
            phase = row.get("data_phase")
            probe_block = row.get("probe_block_excess")
            cli_block = ((phase - row["data_phase_model"]) / row["blocks"]) if phase else None
            out.append(
                f"| {human_size(row['size'])} | {row['blocks']} | {row['wall']:.3f} s | "
                f"{row['model']:.3f} s | {row['ratio']:.4f} | {row['overhead'] * 1e3:.1f} ms | "
                + (f"{cli_block * 1e3:.3f} ms" if cli_block is not None else "?") + " / "
                + (f"{probe_block * 1e3:.3f} ms" if probe_block is not None else "?")
                + " | "
                + (f"{upgrading:.3f} s ({FIXED_WAITS + BYTE_TIME:.3f} s)" if upgrading else "?")
                + " | "
                + (f"{phase:.3f} s ({row['data_phase_model']:.3f} s)" if phase else "?")
                + f" | {row['cpu'] * 1e3:.0f} ms |")
        out.append("")
        out.append("Reproduce one row (the first line device-sim prints is the PTY):")
        out.append("")
        out.append("```sh")
        out.append(f"B={build}")
        out.append(f"{make_image} fw.bin --size 256K")
        out.append(f"{sim} --baud 115200 --plain-header-ack --out /dev/null --quiet &")
        out.append(f"/usr/bin/time -f '%e s' {cli} --port PTY --verbose fw.bin")
        out.append("```")
        out.append("")

    lrzsz = report.get("lrzsz")
    if lrzsz and "summary" in lrzsz:
        ours, theirs = lrzsz["summary"]["upgrade-cli"], lrzsz["summary"]["sb"]
        rounds = len(lrzsz["runs"]["sb"])
        out.append("## 2. Sender cost against lrzsz")
        out.append("")
        out.append(f"Each sender sends the same {human_size(FIG2_SIZE)} payload (upgrade-cli the "
                   "image, sb the image's payload as a file) to `rb -q -y` over a fresh "
                   "pseudo-terminal: the sender has the slave, the script relays the master to "
                   "rb's standard input and output, which are a socket, because rb empties its "
                   "terminal's pending input after every ACK. The line is not paced. CPU is "
                   "user + system time of the sender alone (`wait4`); sb runs with `-q`, so that "
                   "it spends nothing on a progress display, as upgrade-cli shows none when "
                   "standard error is not a terminal. The data phase runs from the first data "
                   "block to the last ACK before EOT, as the relay sees them. "
                   f"{rounds} rounds, alternating; the table gives medians, and every received "
                   "file was compared with the payload.")
        out.append("")
        out.append("| Sender | CPU (user + sys) | CPU per MiB | Data phase | Every round intact |")
        out.append("|---|---|---|---|---|")
        for name, values in (("upgrade-cli", ours), ("sb --ymodem -k", theirs)):
            out.append(f"| {name} | {values['cpu']:.3f} s ({values['user']:.3f} + "
                       f"{values['sys']:.3f}) | {values['cpu_per_mib'] * 1e3:.2f} ms | "
                       f"{values['data_phase']:.3f} s | {'yes' if values['ok'] else 'no'} |")
        out.append("")
        out.append("CPU of every round, upgrade-cli: "
                   + ", ".join(f"{v:.3f} s" for v in ours["all_cpu"]) + "; sb: "
                   + ", ".join(f"{v:.3f} s" for v in theirs["all_cpu"]) + ". The ratio of "
                   "the medians is the figure in the table above; the two runs of a round meet "
                   "the machine in the same state, and their ratios are "
                   + ", ".join(f"{v:.2f}" for v in lrzsz["paired"])
                   + (f" (median {median(lrzsz['paired']):.2f})." if lrzsz["paired"] else ".")
                   + " CPU time here follows the machine's state closely (a round that runs "
                   "slower also costs more CPU, for both senders), so single rounds differ by "
                   "tens of percent.")
        out.append("")
        out.append("Reproduce (socat in place of the script's relay; rb gets a socket pair):")
        out.append("")
        out.append("```sh")
        out.append(f"B={build}")
        out.append(f"{make_image} fw.bin --size 64M && tail -c +17 fw.bin > payload.bin")
        out.append("mkdir -p rx && (cd rx && socat pty,raw,echo=0,link=/tmp/bench-tty,wait-slave "
                   "EXEC:'rb -q -y' &)")
        out.append(f"/usr/bin/time -f '%U + %S s' {cli} --port /tmp/bench-tty --verbose fw.bin")
        out.append("mkdir -p rx && (cd rx && socat pty,raw,echo=0,link=/tmp/bench-tty,wait-slave "
                   "EXEC:'rb -q -y' &)")
        out.append("/usr/bin/time -f '%U + %S s' sb -q --ymodem -k payload.bin "
                   "</tmp/bench-tty >/tmp/bench-tty")
        out.append("```")
        out.append("")

    memory = report.get("memory")
    if memory:
        out.append("## 3. Memory")
        out.append("")
        out.append("Peak resident memory (`ru_maxrss` from `wait4`) of upgrade-cli sending to the "
                   "unpaced device-sim, which writes what it receives to /dev/null. Target: the "
                   "two differ by less than 1 MiB, because the sender streams the image. "
                   "It is taken through GNU time, because a child of this script would count "
                   "the script's own size, which it held until its exec; the floor that GNU "
                   f"time leaves (`/usr/bin/time -f %M true`) is "
                   f"{report.get('memory_floor_kib', '?')} KiB.")
        out.append("")
        out.append("| Payload | Peak RSS | Wall | CPU | Received intact |")
        out.append("|---|---|---|---|---|")
        for row in memory:
            if "skipped" in row:
                out.append(f"| {human_size(row['size'])} | skipped: {row['skipped']} | | | |")
            else:
                out.append(f"| {human_size(row['size'])} | {row['max_rss_kib']} KiB | "
                           f"{row['wall']:.1f} s | {row['cpu']:.2f} s | "
                           f"{'yes' if row['ok'] else 'no: ' + row['verdict']} |")
        out.append("")
        out.append("Reproduce:")
        out.append("")
        out.append("```sh")
        out.append(f"B={build}")
        out.append(f"{make_image} fw.bin --size 1G")
        out.append(f"{sim} --out /dev/null --quiet &")
        out.append(f"/usr/bin/time -f '%M KiB' {cli} --port PTY fw.bin")
        out.append("```")
        out.append("")

    window = report.get("window")
    if window:
        out.append("## 4. The window")
        out.append("")
        out.append("upgrade-utility under `QT_QPA_PLATFORM=offscreen`, timed from the start of "
                   "the process until its first frame is shown, and then ended; its peak "
                   "resident memory is taken at that end. The first shown frame is told by Qt's "
                   "own logging, which the program honours without a change: with "
                   "`QT_LOGGING_RULES=qt.widgets.painting=true` the widget repaint manager "
                   "writes `Flushing ...` when it hands the painted window to the platform. "
                   "The logging itself costs a few dozen short lines. One unmeasured start "
                   "warms the page cache first.")
        out.append("")
        if "pending" in window:
            out.append(f"Pending: {window['pending']}; `make bench` measures it once it is.")
        elif "failed" in window:
            out.append(f"Failed: {window['failed']}.")
        else:
            out.append(f"Median of {window['count']}: start-up {window['startup'] * 1e3:.0f} ms, "
                       f"peak RSS {window['max_rss_kib']} KiB. Every run: "
                       + ", ".join(f"{r['startup'] * 1e3:.0f} ms / {r['max_rss_kib']} KiB"
                                   for r in window["runs"] if r["ok"]) + ".")
        out.append("")
        out.append("Reproduce:")
        out.append("")
        out.append("```sh")
        out.append("QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=qt.widgets.painting=true \\")
        out.append(f"  QT_MESSAGE_PATTERN='%{{time process}} %{{message}}' "
                   f"{build}/app/upgrade-utility 2>&1 | grep -m1 Flushing")
        out.append("```")
        out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(REPO / "build"),
                        help="the build with upgrade-cli, device-sim and make-image (default: build)")
    parser.add_argument("--only", default="1,2,3,4",
                        help="the figures to measure, for example 1,3 (default: all)")
    parser.add_argument("--output", help="where to write the report (default: BENCHMARKS.md at "
                                         "the root when every figure is measured)")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds of figure 2 and starts of figure 4 (default: 5)")
    parser.add_argument("--quick", action="store_true",
                        help="small payloads, to try the script out; writes no report unless "
                             "--output is given")
    args = parser.parse_args()
    if args.quick:
        global FIG1_SIZES, FIG2_SIZE, FIG3_SIZES
        FIG1_SIZES, FIG2_SIZE, FIG3_SIZES = (16 * 1024, 32 * 1024), 4 * MIB, (1 * MIB, 64 * MIB)

    build_dir = Path(args.build_dir)
    if not build_dir.is_absolute():
        build_dir = (Path.cwd() / build_dir).resolve()
    tools = Tools(build_dir)
    missing = tools.missing()
    if missing:
        sys.exit("bench: not built: " + ", ".join(missing) + " (run make build)")
    figures = {int(f) for f in args.only.split(",") if f.strip()}
    output = args.output
    if output is None and figures >= {1, 2, 3, 4} and not args.quick:
        output = str(REPO / "BENCHMARKS.md")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.strftime("%Y-%m-%d %H:%M %Z")
    began = time.monotonic()
    report = {}
    with tempfile.TemporaryDirectory(prefix="upgrade-bench.") as temp:
        work = Path(temp)
        # Other work on the machine shows in every figure; the load is noted beside them.
        loads = []
        for figure, measure in ((1, lambda: figure_1(tools, work, report)),
                                (2, lambda: figure_2(tools, work, report, args.rounds)),
                                (3, lambda: figure_3(tools, work, report)),
                                (4, lambda: figure_4(tools, report, args.rounds))):
            if figure in figures:
                before = os.getloadavg()[0]
                measure()
                loads.append(f"figure {figure} {before:.2f} to {os.getloadavg()[0]:.2f}")
    duration = time.monotonic() - began

    facts = machine_facts(tools)
    facts["Load average (1 min) at start and end"] = "; ".join(loads)
    rows = build_rows(report)
    say()
    say(text_table(rows))
    say()
    say("Machine: " + "; ".join(f"{k} {v}" for k, v in facts.items()))
    if output:
        Path(output).write_text(markdown(report, tools, facts, rows, started, duration))
        say(f"Written to {output}")


if __name__ == "__main__":
    main()
