"""Figure 3: peak resident memory of upgrade-cli for a small and a large payload, sent to the
unpaced device-sim. The sender streams the image, so the two peaks differ by little."""

import os
import shutil
import subprocess

from figures import template_path
from report import Template, table_rows, target_note
from support import (GIB, GNU_TIME, MIB, Simulator, human_size, parse_verbose, run_measured,
                     rusage_cpu, say, size_argument)

NUMBER = 3
TITLE = "memory"
SIZES = (1 * MIB, 1 * GIB)
QUICK_SIZES = (1 * MIB, 64 * MIB)
TARGET_KIB = 1024  # the largest difference between the two peaks


def available_memory():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return None


def room_for(bench, size):
    """Why a payload of size cannot be sent here, or None."""
    free_disk = shutil.disk_usage(bench.work).free
    if free_disk < size + 256 * MIB:
        return (f"needs {human_size(size)} and 256 MiB to spare on {bench.work}'s disk, "
                f"has {free_disk // MIB} MiB: skipped (set TMPDIR to a larger disk)")
    # device-sim keeps the image it receives until it ends.
    memory = available_memory()
    if memory is not None and memory < size + 512 * MIB:
        return (f"device-sim keeps the received image in memory; {memory // MIB} MiB "
                f"available is too little for {human_size(size)}: skipped")
    return None


def peak_of_one_upgrade(bench, size):
    tools, work = bench.tools, bench.work
    image = tools.image(work, size)
    sim = Simulator(tools, ["--out", os.devnull, "--quiet", "--idle-timeout", "60"],
                    work / "memory-sim.err")
    measured = work / "memory-time.txt"
    try:
        with open(work / "memory-cli.err", "w+") as err:
            # The peak that wait4 gives a child of this script never falls below this script's
            # own resident size, which the child held until its exec; GNU time is small, so the
            # floor it leaves its child lies well below upgrade-cli's size.
            code, wall, usage = run_measured(
                [GNU_TIME, "-f", "%M", "-o", str(measured), str(tools.cli), "--port", sim.path,
                 "--verbose", str(image)], timeout=3600, stdout=subprocess.DEVNULL, stderr=err)
            err.seek(0)
            facts = parse_verbose(err.read())
        intact = sim.finish() == 0
        verdict = sim.verdict()
    finally:
        sim.close()
        os.unlink(image)
    peak = int(measured.read_text().split()[-1])
    return {"size": size, "ok": code == 0 and intact, "exit": code, "verdict": verdict,
            "max_rss_kib": peak, "wall": wall, "cpu": rusage_cpu(usage), **facts}


def measure(bench):
    say("Figure 3: peak resident memory of upgrade-cli against unpaced device-sim --out /dev/null")
    sizes = QUICK_SIZES if bench.quick else SIZES
    if not os.access(GNU_TIME, os.X_OK):
        say(f"  {GNU_TIME} (GNU time) is not installed: skipped (make deps installs it)")
        return {"rows": [{"size": size, "skipped": "GNU time is not installed"}
                         for size in sizes]}
    floor = subprocess.run([GNU_TIME, "-f", "%M", "true"], capture_output=True, text=True)
    rows = []
    for size in sizes:
        reason = room_for(bench, size)
        if reason:
            say(f"  {human_size(size)}: {reason}")
            rows.append({"size": size, "skipped": reason})
            continue
        say(f"  {human_size(size)}: making the image, then sending it")
        row = peak_of_one_upgrade(bench, size)
        rows.append(row)
        say(f"    peak RSS {row['max_rss_kib']} KiB, wall {row['wall']:.1f} s"
            + ("" if row["ok"] else f"  (FAILED: exit {row['exit']}, {row['verdict']})"))
    return {"rows": rows, "floor_kib": int(floor.stderr.split()[-1])}


def summary_rows(result):
    rows = []
    for row in result["rows"]:
        label = f"3. Peak RSS of upgrade-cli, {human_size(row['size'])}"
        if "skipped" in row:
            rows.append((label, "skipped: " + row["skipped"], "(see below)", "-"))
        else:
            rows.append((label, f"{row['max_rss_kib']} KiB" + ("" if row["ok"] else " (failed)"),
                         "(see below)", "-"))
    measured = [r for r in result["rows"] if "max_rss_kib" in r]
    if len(measured) == 2:
        difference = measured[1]["max_rss_kib"] - measured[0]["max_rss_kib"]
        rows.append((f"3. Peak RSS difference, {human_size(measured[1]['size'])} - "
                     f"{human_size(measured[0]['size'])}", f"{difference} KiB",
                     f"< {TARGET_KIB} KiB", target_note(abs(difference) < TARGET_KIB)))
    return rows


def _row(row):
    if "skipped" in row:
        return human_size(row["size"]), f"skipped: {row['skipped']}", "", "", ""
    return (human_size(row["size"]), f"{row['max_rss_kib']} KiB", f"{row['wall']:.1f} s",
            f"{row['cpu']:.2f} s", "yes" if row["ok"] else "no: " + row["verdict"])


def section(result, bench):
    return Template(template_path(__name__)).fill(
        floor_kib=result.get("floor_kib", "?"), rows=table_rows(_row(r) for r in result["rows"]),
        build=bench.build_name(), size_argument=size_argument(result["rows"][-1]["size"]))
