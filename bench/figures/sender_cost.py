"""Figure 2: CPU time (user + system) per MiB of upgrade-cli and of lrzsz's sb, each sending the
same payload to lrzsz's rb over a pseudo-terminal, in alternating rounds of the same run."""

import os
import select
import shutil
import socket
import subprocess
import threading
import time
import tty

from figures import template_path
from report import Template, table_rows, target_note
from support import (MIB, file_digest, human_size, median, parse_verbose, run_measured,
                     rusage_cpu, say, size_argument, stop)

NUMBER = 2
TITLE = "sender cost against lrzsz"
SIZE = 64 * MIB
QUICK_SIZE = 4 * MIB
TARGET = 1  # upgrade-cli's CPU / sb's
TIMEOUT = 600  # seconds a sender may take


class Relay(threading.Thread):
    """Carries bytes between the master of a pseudo-terminal (the sender is on its slave) and a
    socket (rb's standard input and output), and notes when the data phase starts and ends:
    the first data block from the sender, and the last ACK before the sender's EOT."""

    def __init__(self, shape, master, sock):
        super().__init__(daemon=True)
        self.shape = shape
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
        shape = self.shape
        i = 0
        while i < len(data):
            if self._left_in_block > 0:
                step = min(self._left_in_block, len(data) - i)
                self._left_in_block -= step
                i += step
                continue
            first = data[i]
            if first == shape.stx:
                if self.first_data is None:
                    self.first_data = now
                self._left_in_block = shape.data_block
            elif first == shape.soh:
                self._left_in_block = shape.header_block
            else:
                if first == shape.eot and self.data_end is None and self.first_data is not None:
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
                    if self.shape.ack in data:
                        self.last_ack = now
                    view = memoryview(data)
                    while view:
                        written = os.write(self.master, view)
                        view = view[written:]


def send_to_rb(bench, sender_argv, slave_mode, label, expected_name, expected_digest):
    """One transfer to rb over a fresh pseudo-terminal. slave_mode "path" gives the sender the
    slave's path in place of {TTY}; "stdio" gives it the slave as standard input and output."""
    work = bench.work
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
    relay = Relay(bench.shape, master, ours)
    relay.start()
    argv = [a.replace("{TTY}", slave_path) for a in sender_argv]
    err_path = work / f"{label}.err"
    try:
        with open(err_path, "w+") as err:
            if slave_mode == "stdio":
                code, wall, usage = run_measured(argv, TIMEOUT, stdin=slave, stdout=slave,
                                                 stderr=err, cwd=work)
            else:
                code, wall, usage = run_measured(argv, TIMEOUT, stdout=subprocess.DEVNULL,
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


def measure(bench):
    size = QUICK_SIZE if bench.quick else SIZE
    say(f"Figure 2: sender CPU per MiB, upgrade-cli against sb --ymodem -k, "
        f"{human_size(size)} to rb over a pseudo-terminal, {bench.rounds} rounds")
    if not shutil.which("sb") or not shutil.which("rb"):
        say("  lrzsz (sb, rb) is not installed: skipped (make deps installs it)")
        return {"skipped": "lrzsz is not installed", "size": size}
    work = bench.work
    image = bench.tools.image(work, size)
    payload = work / "payload.bin"
    with open(image, "rb") as source, open(payload, "wb") as target:
        source.seek(bench.shape.image_header)
        shutil.copyfileobj(source, target, 1 << 20)
    digest = file_digest(payload)
    runs = {"upgrade-cli": [], "sb": []}
    for round_number in range(1, bench.rounds + 1):
        # Alternating, so that a slow spell of the machine falls on both alike.
        for name in ("upgrade-cli", "sb"):
            if name == "upgrade-cli":
                result = send_to_rb(bench, [str(bench.tools.cli), "--port", "{TTY}", "--verbose",
                                            str(image)], "path", "cli", "0", digest)
            else:
                result = send_to_rb(bench, ["sb", "-q", "--ymodem", "-k", payload.name], "stdio",
                                    "sb", payload.name, digest)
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
            "cpu_per_mib": median([r["cpu"] for r in good]) / (size / MIB),
            "data_phase": median([r["data_phase"] for r in good if r["data_phase"]] or [0]),
            "all_cpu": [r["cpu"] for r in results],
            "ok": all(r["ok"] for r in results),
        }
    # Each round's two runs are neighbours in time and meet the machine in the same state.
    paired = [ours["cpu"] / theirs["cpu"] for ours, theirs in zip(runs["upgrade-cli"], runs["sb"])
              if ours["ok"] and theirs["ok"] and theirs["cpu"] > 0]
    os.unlink(payload)
    os.unlink(image)
    return {"size": size, "runs": runs, "summary": summary, "paired": paired,
            "ratio": summary["upgrade-cli"]["cpu"] / summary["sb"]["cpu"]}


def summary_rows(result):
    label = "2. Sender CPU per MiB, upgrade-cli / sb"
    if "skipped" in result:
        return [(label, "skipped: " + result["skipped"], f"<= {TARGET}", "-")]
    ours, theirs = result["summary"]["upgrade-cli"], result["summary"]["sb"]
    return [(label, f"{result['ratio']:.2f} ({ours['cpu_per_mib'] * 1e3:.2f} ms / "
                    f"{theirs['cpu_per_mib'] * 1e3:.2f} ms per MiB)",
             f"<= {TARGET}", target_note(result["ratio"] <= TARGET)),
            (f"2. Data phase, {human_size(result['size'])} to rb: upgrade-cli / sb",
             f"{ours['data_phase']:.3f} s / {theirs['data_phase']:.3f} s", "(reported)", "-")]


def section(result, bench):
    if "skipped" in result:
        return ""
    ours, theirs = result["summary"]["upgrade-cli"], result["summary"]["sb"]
    rows = [(name, f"{values['cpu']:.3f} s ({values['user']:.3f} + {values['sys']:.3f})",
             f"{values['cpu_per_mib'] * 1e3:.2f} ms", f"{values['data_phase']:.3f} s",
             "yes" if values["ok"] else "no")
            for name, values in (("upgrade-cli", ours), ("sb --ymodem -k", theirs))]
    paired = result["paired"]
    return Template(template_path(__name__)).fill(
        size=human_size(result["size"]), rounds=len(result["runs"]["sb"]), rows=table_rows(rows),
        cli_rounds=", ".join(f"{v:.3f} s" for v in ours["all_cpu"]),
        sb_rounds=", ".join(f"{v:.3f} s" for v in theirs["all_cpu"]),
        paired=(", ".join(f"{v:.2f}" for v in paired) + f" (median {median(paired):.2f})"
                if paired else "not known: no round had both runs intact"),
        build=bench.build_name(), size_argument=size_argument(result["size"]),
        payload_start=bench.shape.image_header + 1)
