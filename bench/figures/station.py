"""Figure 5: the production line, upgrade-cli with many ports against as many device-sims:
16 paced ports against one, the station's CPU and memory with 16 against 16 separate
upgrade-cli processes and 16 sb -k on as many devices, 64 unpaced ports, and one port's line
efficiency at a high speed against the line model (padded answer to the header block, as
device-sim gives it). Every CPU time is the process's own rusage from wait4; every peak RSS is
its own high-water mark (VmHWM), watched while it runs."""

import json
import os
import resource
import shutil
import subprocess
import threading
import time

from figures import template_path
from report import Template, table_rows, target_note
from support import KIB, MIB, Simulator, human_size, rusage_cpu, say, size_argument

NUMBER = 5
TITLE = "station: many ports at once"
SIZE = 1 * MIB
QUICK_SIZE = 64 * KIB
MANY_PORTS = 16  # paced, against one port
MOST_PORTS = 64  # unpaced
FAST_BAUD = 921600
TARGET_RATIO = 1.02  # wall of 16 ports / wall of one
TARGET_CPU = 1.0  # the station's CPU / that of MANY_PORTS separate upgrade-cli processes
TARGET_PEAK = 0.1  # the station's peak RSS / the sum of theirs
TARGET_LINE = 1.03  # wall / line model at FAST_BAUD


def _start(bench, count, extra, tag):
    sims = []
    try:
        for n in range(count):
            sims.append(Simulator(bench.tools, ["--out", os.devnull, "--quiet",
                                                "--idle-timeout", "600", *extra],
                                  bench.work / f"station-{tag}-{n + 1}.err"))
    except (OSError, RuntimeError):
        for sim in sims:
            sim.close()
        raise
    return sims


class _PeakWatcher(threading.Thread):
    """Follows the high-water mark of the resident memory (VmHWM) of some processes until they
    end. wait4's ru_maxrss cannot serve: a child's count starts from its parent's resident size
    at the fork, and this script's is larger than upgrade-cli's."""

    INTERVAL = 0.01

    def __init__(self, pids):
        super().__init__(daemon=True)
        self.peaks = {pid: 0 for pid in pids}
        self._done = threading.Event()

    def run(self):
        while not self._done.is_set():
            for pid in self.peaks:
                try:
                    with open(f"/proc/{pid}/status") as status:
                        for line in status:
                            if line.startswith("VmHWM:"):
                                self.peaks[pid] = max(self.peaks[pid], int(line.split()[1]))
                except OSError:
                    pass  # ended, or not readable any more
            self._done.wait(self.INTERVAL)

    def stop(self):
        self._done.set()
        self.join()


def _reap(processes, timeout):
    """Waits for every process to end (killing them after timeout) and gives, for each, its exit
    code, its CPU from wait4's rusage and its peak resident memory in KiB."""
    watcher = _PeakWatcher([p.pid for p in processes])
    watcher.start()
    killer = threading.Timer(timeout, lambda: [p.kill() for p in processes if p.poll() is None])
    killer.start()
    results = []
    try:
        for process in processes:
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            results.append((process.returncode, rusage_cpu(usage)))
    finally:
        killer.cancel()
        watcher.stop()
    return [(code, cpu, watcher.peaks[p.pid]) for (code, cpu), p in zip(results, processes)]


def _not_started(ports, error):
    say(f"  the devices did not start: {error}")
    return {"ports": ports, "exit": None, "wall": 0.0, "cpu": 0.0, "peak_kib": 0, "passed": 0,
            "intact": 0}


def _run(bench, image, ports, sim_args, cli_args, tag, timeout):
    """upgrade-cli on ports sims, one a port: wall, CPU (user + system) and peak RSS from its
    own rusage, exit code and the units' verdicts from its report and from each device."""
    try:
        sims = _start(bench, ports, sim_args, tag)
    except (OSError, RuntimeError) as error:
        return _not_started(ports, error)
    report = bench.work / f"station-{tag}.jsonl"
    argv = [str(bench.tools.cli), "--report", str(report), *cli_args]
    for sim in sims:
        argv += ["--port", sim.path]
    argv.append(str(image))
    try:
        start = time.monotonic()
        process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        [(code, cpu, peak_kib)] = _reap([process], timeout)
        wall = time.monotonic() - start
        intact = sum(sim.finish() == 0 for sim in sims)
    finally:
        for sim in sims:
            sim.close()
    records = ([json.loads(line) for line in report.read_text().splitlines() if line.strip()]
               if report.exists() else [])
    passed = sum(record.get("result") == "passed" for record in records)
    return {"ports": ports, "exit": code, "wall": wall, "cpu": cpu, "peak_kib": peak_kib,
            "passed": passed, "intact": intact}


def _run_separately(bench, image, payload, ports, sim_args, sender, tag):
    """ports senders at once, each a process of its own on a device of its own (upgrade-cli with
    one --port, or sb -k on the line as its standard input and output): the sum of their CPU
    times (each from the process's own rusage, wait4) and of their peak RSS, and how many passed
    and arrived intact."""
    try:
        sims = _start(bench, ports, sim_args, tag)
    except (OSError, RuntimeError) as error:
        return _not_started(ports, error)
    processes = []
    lines = []
    try:
        for sim in sims:
            if sender == "sb":
                line = open(sim.path, "r+b", buffering=0)
                lines.append(line)
                processes.append(subprocess.Popen(["sb", "-q", "--ymodem", "-k", payload.name],
                                                  stdin=line, stdout=line,
                                                  stderr=subprocess.DEVNULL, cwd=payload.parent))
            else:
                processes.append(subprocess.Popen([str(bench.tools.cli), "--port", sim.path,
                                                   str(image)], stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL))
        reaped = _reap(processes, 600)
        cpu = sum(cpu for _, cpu, _ in reaped)
        peak_kib = sum(peak for _, _, peak in reaped)
        passed = sum(code == 0 for code, _, _ in reaped)
        intact = sum(sim.finish() == 0 for sim in sims)
    finally:
        for line in lines:
            line.close()
        for sim in sims:
            sim.close()
    return {"ports": ports, "exit": 0 if passed == ports else 1, "wall": None, "cpu": cpu,
            "peak_kib": peak_kib, "passed": passed, "intact": intact}


def measure(bench):
    shape = bench.shape
    size = QUICK_SIZE if bench.quick else SIZE
    image = bench.tools.image(bench.work, size, "station.bin")
    paced = ["--baud", str(shape.baud)]
    paced_model = shape.model_seconds(size, padded=True)
    load_before = os.getloadavg()
    result = {"size": size, "baud": shape.baud, "fast_baud": FAST_BAUD}

    say(f"Figure 5: station, {human_size(size)} a unit; one port, then {MANY_PORTS}, paced at "
        f"{shape.baud} bit/s (about {paced_model:.0f} s each)")
    result["one"] = _run(bench, image, 1, paced, [], "one", paced_model * 2 + 60)
    say(f"  one port: {result['one']['wall']:.2f} s")
    result["many"] = _run(bench, image, MANY_PORTS, paced, [], "many", paced_model * 2 + 120)
    say(f"  {MANY_PORTS} ports: {result['many']['wall']:.2f} s, CPU {result['many']['cpu']:.3f} s, "
        f"peak RSS {result['many']['peak_kib']} KiB")
    result["separate"] = _run_separately(bench, image, None, MANY_PORTS, paced, "cli",
                                         "separate")
    say(f"  {MANY_PORTS} separate upgrade-cli: CPU {result['separate']['cpu']:.3f} s, "
        f"peak RSS {result['separate']['peak_kib']} KiB together")
    if shutil.which("sb"):
        payload = bench.work / "station-payload.bin"
        with open(image, "rb") as source, open(payload, "wb") as target:
            source.seek(shape.image_header)
            shutil.copyfileobj(source, target)
        # sb takes the zeros device-sim pads its header answer with for garbage.
        result["sb"] = _run_separately(bench, image, payload, MANY_PORTS,
                                       paced + ["--plain-header-ack"], "sb", "sb")
        os.unlink(payload)
        say(f"  {MANY_PORTS} sb -k: CPU {result['sb']['cpu']:.3f} s, "
            f"peak RSS {result['sb']['peak_kib']} KiB together")

    say(f"  {MOST_PORTS} ports, unpaced")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # Each device-sim costs this script a pipe and a file, and upgrade-cli a descriptor a port.
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    result["most"] = _run(bench, image, MOST_PORTS, [], [], "most", 600)
    say(f"  {MOST_PORTS} ports: {result['most']['passed']}/{MOST_PORTS} passed in "
        f"{result['most']['wall']:.2f} s")

    result["fast_model"] = shape.model_seconds(size, baud=FAST_BAUD, padded=True)
    say(f"  one port at {FAST_BAUD} bit/s (about {result['fast_model']:.0f} s)")
    result["fast"] = _run(bench, image, 1, ["--baud", str(FAST_BAUD)], ["--baud", str(FAST_BAUD)],
                          "fast", result["fast_model"] * 2 + 60)
    say(f"  wall {result['fast']['wall']:.3f} s, model {result['fast_model']:.3f} s")
    result["load"] = (load_before, os.getloadavg())
    return result


def _ok(run):
    return run["exit"] == 0 and run["passed"] == run["ports"] == run["intact"]


def _failed(run):
    return (f"failed: exit {run['exit']}, {run['passed']}/{run['ports']} passed, "
            f"{run['intact']} received intact")


def _figures(result):
    """The summary rows (figure, measured, target, within target) of the four measurements."""
    one, many, most, fast = result["one"], result["many"], result["most"], result["fast"]
    separate = result["separate"]
    paced_ok = _ok(one) and _ok(many)
    ratio = many["wall"] / one["wall"] if paced_ok else None
    side_ok = _ok(many) and _ok(separate) and separate["cpu"] > 0
    cpu = many["cpu"] / separate["cpu"] if side_ok else None
    peak = many["peak_kib"] / separate["peak_kib"] if side_ok else None
    line = fast["wall"] / result["fast_model"]
    sb = result.get("sb")
    sb_cpu = f", sb -k {sb['cpu']:.3f} s ({sb['passed']}/{sb['ports']} passed)" if sb else ""
    rows = [
        (f"5. {MANY_PORTS} ports at once, {result['baud']} bit/s: wall / one port's",
         f"{ratio:.4f} ({many['wall']:.2f} s / {one['wall']:.2f} s)" if paced_ok
         else _failed(many if _ok(one) else one), f"<= {TARGET_RATIO}",
         target_note(ratio <= TARGET_RATIO) if paced_ok else "-"),
        (f"5. Station CPU, {MANY_PORTS} ports / {MANY_PORTS} separate upgrade-cli",
         f"{cpu:.3f} ({many['cpu']:.3f} s / {separate['cpu']:.3f} s{sb_cpu})" if side_ok
         else _failed(many if not _ok(many) else separate), f"<= {TARGET_CPU}",
         target_note(cpu <= TARGET_CPU) if side_ok else "-"),
        (f"5. Station peak RSS, {MANY_PORTS} ports / {MANY_PORTS} separate upgrade-cli together",
         f"{peak:.3f} ({many['peak_kib'] / KIB:.1f} MiB / {separate['peak_kib'] / KIB:.1f} MiB)"
         if side_ok else _failed(many if not _ok(many) else separate), f"<= {TARGET_PEAK}",
         target_note(peak <= TARGET_PEAK) if side_ok else "-"),
        (f"5. {MOST_PORTS} ports at once, unpaced: units passed",
         f"{most['passed']}/{MOST_PORTS} ({most['wall']:.2f} s)", f"{MOST_PORTS}/{MOST_PORTS}",
         target_note(_ok(most))),
        (f"5. Line efficiency at {result['fast_baud']} bit/s, {human_size(result['size'])}: "
         "wall / model",
         f"{line:.4f} ({fast['wall']:.3f} s / {result['fast_model']:.3f} s)" if _ok(fast)
         else _failed(fast), f"<= {TARGET_LINE}", target_note(line <= TARGET_LINE)
         if _ok(fast) else "-"),
    ]
    return rows


def summary_rows(result):
    if "skipped" in result:
        return [("5. Station", result["skipped"] + ": skipped", "-", "-")]
    return _figures(result)


def section(result, bench):
    template = Template(template_path(__name__))
    if "skipped" in result:
        return template.fill("skipped", reason=result["skipped"])
    shape = bench.shape
    runs = [("one port, paced", result["one"]), (f"{MANY_PORTS} ports, paced", result["many"]),
            (f"{MANY_PORTS} separate upgrade-cli, paced (sums)", result["separate"])]
    if "sb" in result:
        runs.append((f"{MANY_PORTS} sb -k, paced (sums)", result["sb"]))
    runs += [(f"{MOST_PORTS} ports, unpaced", result["most"]),
             (f"one port, {result['fast_baud']} bit/s", result["fast"])]
    before, after = result["load"]
    return template.fill(
        size=human_size(result["size"]), size_argument=size_argument(result["size"]),
        baud=result["baud"], fast_baud=result["fast_baud"], many=MANY_PORTS, most=MOST_PORTS,
        bits_per_byte=shape.bits_per_byte, padding=shape.header_padding,
        answer=shape.header_answer,
        handshake_pause_ms=f"{shape.handshake_pause * 1e3:.0f}",
        header_pause_ms=f"{shape.header_pause * 1e3:.0f}",
        line_bytes=shape.line_bytes(result["size"], padded=True),
        fast_model=f"{result['fast_model']:.3f}",
        figures=table_rows(_figures(result)),
        runs=table_rows((name, run["exit"], f"{run['passed']}/{run['ports']}", run["intact"],
                         f"{run['wall']:.2f} s" if run["wall"] is not None else "-",
                         f"{run['cpu']:.3f} s", f"{run['peak_kib']} KiB")
                        for name, run in runs),
        load_before=" ".join(f"{x:.2f}" for x in before),
        load_after=" ".join(f"{x:.2f}" for x in after),
        build=bench.build_name())
