"""Figure 7: the line's database: what taking and settling a serial number with the unit's record
costs per unit, and how many numbers several stations take together, on SQLite and on a local
PostgreSQL server that the benchmark starts itself."""

import json
import subprocess

from figures import template_path
from report import Template
from support import say

NUMBER = 7
TITLE = "the line's database"
ENGINES = ("sqlite", "postgresql")
TARGET_MS = 10.0
TIMEOUT = 600  # seconds for one run of linedb-bench


def program(bench):
    return bench.tools.build_dir / "tests" / "linedb" / "bench" / "linedb-bench"


def run(bench, *arguments):
    done = subprocess.run([str(program(bench)), *arguments], capture_output=True, text=True,
                          timeout=TIMEOUT)
    if done.returncode != 0:
        return {"failed": done.stderr.strip() or f"exit status {done.returncode}"}
    return json.loads(done.stdout)


def measure(bench):
    say("Figure 7: the line's database, SQLite and PostgreSQL")
    if not program(bench).exists():
        say(f"  {bench.tools.rel(program(bench))} is not built: pending")
        return {"pending": f"{bench.tools.rel(program(bench))} is not built"}
    units, processes, numbers = (100, 8, 800) if bench.quick else (1000, 8, 10000)
    result = {"units": units, "processes": processes, "numbers": numbers}
    for engine in ENGINES:
        cost = run(bench, "unit", engine, str(units))
        crowd = run(bench, "parallel", engine, str(processes), str(numbers))
        result[engine] = {"unit": cost, "parallel": crowd}
        if "failed" not in cost:
            say(f"  {engine}: a unit's take and settle, median {cost['median_ms']:.2f} ms")
        if "failed" not in crowd:
            say(f"  {engine}: {processes} stations, {crowd['per_second']:.0f} numbers/s")
    return result


def unit_text(cost):
    if "failed" in cost:
        return "failed: " + cost["failed"]
    return f"{cost['median_ms']:.2f} ms (p90 {cost['p90_ms']:.2f}, max {cost['max_ms']:.1f})"


def crowd_text(crowd):
    if "failed" in crowd:
        return "failed: " + crowd["failed"]
    return (f"{crowd['per_second']:.0f} numbers/s ({crowd['taken']} in {crowd['seconds']:.1f} s, "
            f"{crowd['distinct']} distinct, {crowd['used']} used)")


def crowd_good(crowd):
    return ("failed" not in crowd and crowd["all_done"] and crowd["taken"] == crowd["numbers"]
            and crowd["distinct"] == crowd["taken"] and crowd["used"] == crowd["taken"])


def summary_rows(result):
    if "pending" in result:
        return [("7. Line database", "pending: " + result["pending"], "(reported)", "-")]
    rows = []
    for engine in ENGINES:
        cost = result[engine]["unit"]
        met = "failed" not in cost and cost["median_ms"] <= TARGET_MS
        rows.append((f"7. {engine}: take + settle + unit row, median of {result['units']}",
                     unit_text(cost), f"<= {TARGET_MS:.0f} ms", "yes" if met else "**no**"))
    for engine in ENGINES:
        crowd = result[engine]["parallel"]
        rows.append((f"7. {engine}: {result['processes']} processes, {result['numbers']} numbers",
                     crowd_text(crowd), "all distinct", "yes" if crowd_good(crowd) else "**no**"))
    return rows


def section(result, bench):
    template = Template(template_path(__name__))
    if "pending" in result:
        outcome = template.fill("pending", reason=result["pending"])
    else:
        outcome = template.fill("measured", rows="\n".join(
            f"| {engine} | {unit_text(result[engine]['unit'])} | "
            f"{crowd_text(result[engine]['parallel'])} |" for engine in ENGINES))
    return template.fill(outcome=outcome, build=bench.build_name(), units=result.get("units", ""),
                         processes=result.get("processes", ""), numbers=result.get("numbers", ""))
