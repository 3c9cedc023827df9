"""Figure 7: the line's database: what taking and settling a serial number with the unit's record
costs per unit, how many numbers several stations take together, and what a pool costs a
16-port line, on SQLite and on a local PostgreSQL server that the benchmark starts itself."""

import json
import subprocess

import pooled_line
from figures import template_path
from report import Template
from support import KIB, human_size, say

NUMBER = 7
TITLE = "the line's database"
ENGINES = ("sqlite", "postgresql")
TARGET_MS = 10.0
TIMEOUT = 600  # seconds for one run of linedb-bench
LINE_SIZE = 256 * KIB  # a unit of the 16-port line, paced
QUICK_LINE_SIZE = 16 * KIB
LINE_ROUNDS = 2
TARGET_LINE = 1.01  # the line's wall with a pool / without one
WRITER_NUMBERS = 10_000_000  # a pool as large as one can be, created beside a station
QUICK_WRITER_NUMBERS = 100_000
WRITER_TIMEOUT = 3600  # seconds: ten million numbers in batches and pauses
TARGET_WRITER_MS = 1000.0  # the longest a station's take and settle may wait for the writer


def program(bench):
    return bench.tools.build_dir / "tests" / "linedb" / "bench" / "linedb-bench"


def run(bench, *arguments, timeout=TIMEOUT):
    done = subprocess.run([str(program(bench)), *arguments], capture_output=True, text=True,
                          timeout=timeout)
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
    writer_numbers = QUICK_WRITER_NUMBERS if bench.quick else WRITER_NUMBERS
    for engine in ENGINES:
        writer = run(bench, "writer", engine, str(writer_numbers), timeout=WRITER_TIMEOUT)
        result[engine]["writer"] = writer
        if "failed" not in writer:
            say(f"  {engine}: beside a create of {writer_numbers} numbers, the longest take and "
                f"settle {writer['max_ms']:.0f} ms")
    size = QUICK_LINE_SIZE if bench.quick else LINE_SIZE
    say(f"  {pooled_line.PORTS} paced ports, {human_size(size)} a unit, with a pool and without")
    image = bench.tools.image(bench.work, size, "pooled.bin")
    result["line"] = pooled_line.measure(bench, image, program(bench),
                                         1 if bench.quick else LINE_ROUNDS)
    result["line"]["size"] = size
    for engine in ENGINES:
        say(f"  {engine}: the line with a pool / without, {result['line'][engine]:.4f}")
    return result


def line_text(line, engine):
    walls = ", ".join(f"{wall:.2f}" for wall in line["walls"][engine])
    bare = ", ".join(f"{wall:.2f}" for wall in line["walls"]["none"])
    return f"{line[engine]:.4f} ({walls} s / {bare} s)"


def unit_text(cost):
    if "failed" in cost:
        return "failed: " + cost["failed"]
    return f"{cost['median_ms']:.2f} ms (p90 {cost['p90_ms']:.2f}, max {cost['max_ms']:.1f})"


def crowd_text(crowd):
    if "failed" in crowd:
        return "failed: " + crowd["failed"]
    return (f"{crowd['per_second']:.0f} numbers/s ({crowd['taken']} in {crowd['seconds']:.1f} s, "
            f"{crowd['distinct']} distinct, {crowd['used']} used)")


def writer_text(writer):
    if "failed" in writer:
        return "failed: " + writer["failed"]
    return (f"{writer['max_ms']:.0f} ms (median {writer['median_ms']:.1f}, p99 "
            f"{writer['p99_ms']:.0f}; {writer['units']} units in the writer's "
            f"{writer['writer_seconds']:.0f} s" + ("" if writer["written"] else ", **pool not written**")
            + ")")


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
    for engine in ENGINES:
        writer = result[engine].get("writer")
        if writer is None:
            continue
        met = "failed" not in writer and writer["written"] and writer["max_ms"] <= TARGET_WRITER_MS
        numbers = writer.get("numbers", 0)
        rows.append((f"7. {engine}: take + settle beside a create of {numbers:,} numbers, longest",
                     writer_text(writer), f"<= {TARGET_WRITER_MS:.0f} ms",
                     "yes" if met else "**no**"))
    line = result["line"]
    for engine in ENGINES:
        met = line["all_passed"] and line[engine] <= TARGET_LINE
        rows.append((f"7. {engine}: {line['ports']}-port line, with a pool / without",
                     line_text(line, engine), f"<= {TARGET_LINE}", "yes" if met else "**no**"))
    return rows


def section(result, bench):
    template = Template(template_path(__name__))
    if "pending" in result:
        outcome = template.fill("pending", reason=result["pending"])
    else:
        line = result["line"]
        outcome = template.fill("measured", rows="\n".join(
            f"| {engine} | {unit_text(result[engine]['unit'])} | "
            f"{crowd_text(result[engine]['parallel'])} | {line_text(line, engine)} |"
            for engine in ENGINES), ports=line["ports"], size=human_size(line["size"]),
            rounds=line["rounds"],
            passed="every unit passed with a number of its own" if line["all_passed"]
            else "**not every unit passed with a number of its own**")
    return template.fill(outcome=outcome, build=bench.build_name(), units=result.get("units", ""),
                         processes=result.get("processes", ""), numbers=result.get("numbers", ""))
