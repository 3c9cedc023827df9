"""Figure 5: the production line, upgrade-cli with many ports against as many device-sims:
16 paced ports against one, the station's CPU and memory with 16, 64 unpaced ports, and one
port's line efficiency at a high speed against the line model (padded answer to the header
block, as device-sim gives it)."""

import json
import os
import resource
import subprocess

from figures import template_path
from report import Template, table_rows, target_note
from support import GNU_TIME, KIB, MIB, Simulator, human_size, run_measured, say, size_argument

NUMBER = 5
TITLE = "station: many ports at once"
SIZE = 1 * MIB
QUICK_SIZE = 64 * KIB
MANY_PORTS = 16  # paced, against one port
MOST_PORTS = 64  # unpaced
FAST_BAUD = 921600
TARGET_RATIO = 1.02  # wall of 16 ports / wall of one
TARGET_CPU_PER_MIB = 0.05  # seconds of the station's CPU per MiB sent
TARGET_PEAK_MIB = 16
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


def _run(bench, image, ports, sim_args, cli_args, tag, timeout):
    """upgrade-cli on ports sims, one a port, through GNU time: wall, CPU (user + system), peak
    RSS, exit code and the units' verdicts from its report and from each device."""
    try:
        sims = _start(bench, ports, sim_args, tag)
    except (OSError, RuntimeError) as error:
        say(f"  the devices did not start: {error}")
        return {"ports": ports, "exit": None, "wall": 0.0, "cpu": 0.0, "peak_kib": 0,
                "passed": 0, "intact": 0}
    report = bench.work / f"station-{tag}.jsonl"
    measured = bench.work / f"station-{tag}-time.txt"
    argv = [GNU_TIME, "-f", "%U %S %M", "-o", str(measured), str(bench.tools.cli),
            "--report", str(report), *cli_args]
    for sim in sims:
        argv += ["--port", sim.path]
    argv.append(str(image))
    try:
        code, wall, _ = run_measured(argv, timeout=timeout, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        intact = sum(sim.finish() == 0 for sim in sims)
    finally:
        for sim in sims:
            sim.close()
    records = ([json.loads(line) for line in report.read_text().splitlines() if line.strip()]
               if report.exists() else [])
    passed = sum(record.get("result") == "passed" for record in records)
    user, system, peak_kib = measured.read_text().split()[-3:] if measured.exists() else (0, 0, 0)
    return {"ports": ports, "exit": code, "wall": wall, "cpu": float(user) + float(system),
            "peak_kib": int(peak_kib), "passed": passed, "intact": intact}


def measure(bench):
    shape = bench.shape
    if not os.access(GNU_TIME, os.X_OK):
        say(f"Figure 5: {GNU_TIME} (GNU time) is not installed: skipped (make deps installs it)")
        return {"skipped": "GNU time is not installed"}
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
    sent_mib = many["passed"] * result["size"] / MIB
    paced_ok = _ok(one) and _ok(many)
    ratio = many["wall"] / one["wall"] if paced_ok else None
    cpu = many["cpu"] / sent_mib if sent_mib else None
    peak = many["peak_kib"] / KIB
    line = fast["wall"] / result["fast_model"]
    rows = [
        (f"5. {MANY_PORTS} ports at once, {result['baud']} bit/s: wall / one port's",
         f"{ratio:.4f} ({many['wall']:.2f} s / {one['wall']:.2f} s)" if paced_ok
         else _failed(many if _ok(one) else one), f"<= {TARGET_RATIO}",
         target_note(ratio <= TARGET_RATIO) if paced_ok else "-"),
        (f"5. Station CPU per MiB sent, {MANY_PORTS} ports",
         f"{cpu:.4f} s ({many['cpu']:.3f} s / {sent_mib:g} MiB)" if cpu else _failed(many),
         f"<= {TARGET_CPU_PER_MIB} s", target_note(cpu <= TARGET_CPU_PER_MIB) if cpu else "-"),
        (f"5. Station peak RSS, {MANY_PORTS} ports",
         f"{peak:.1f} MiB" if _ok(many) else _failed(many), f"<= {TARGET_PEAK_MIB} MiB",
         target_note(peak <= TARGET_PEAK_MIB) if _ok(many) else "-"),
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
            (f"{MOST_PORTS} ports, unpaced", result["most"]),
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
                         f"{run['wall']:.2f} s", f"{run['cpu']:.3f} s", f"{run['peak_kib']} KiB")
                        for name, run in runs),
        load_before=" ".join(f"{x:.2f}" for x in before),
        load_after=" ".join(f"{x:.2f}" for x in after),
        build=bench.build_name())
