"""A line of paced ports run with a serial-number pool and without one, for figure 7: upgrade-cli
on PORTS device-sims at once, one unit each, first with no database, then taking each unit's
number from a pool on SQLite, then on a local PostgreSQL server (started by linedb-bench server),
round after round, so that the machine's load falls on every kind alike."""

import json
import os
import subprocess
import time

from support import Simulator, median, say

PORTS = 16
KINDS = ("none", "sqlite", "postgresql")
POOL = "VB"
TIMEOUT = 900  # seconds for one run of the line


def _serials_program(bench):
    return bench.tools.build_dir / "serials-cli" / "upgrade-serials"


class _PostgresServer:
    """linedb-bench's server, up while this object is: the URI of its database."""

    def __init__(self, program):
        self.process = subprocess.Popen([str(program), "server", "postgresql"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def _new_pool(bench, url, name, size):
    subprocess.run([str(_serials_program(bench)), "--db", url, "create", name, "--first", "1",
                    "--last", str(size), "--format", name + "-{:06}"], check=True,
                   capture_output=True)


def _run_line(bench, image, tag, database):
    """One run of the line; database is None or (url, pool). Wall seconds, exit code, how many
    units passed, and their numbers."""
    sims = [Simulator(bench.tools, ["--out", os.devnull, "--quiet", "--idle-timeout", "600",
                                    "--baud", str(bench.shape.baud)],
                      bench.work / f"pooled-{tag}-{n + 1}.err") for n in range(PORTS)]
    report = bench.work / f"pooled-{tag}.jsonl"
    argv = [str(bench.tools.cli), "--report", str(report)]
    if database:
        url, pool = database
        argv += ["--db", url, "--serials", pool, "--station", tag]
    for sim in sims:
        argv += ["--port", sim.path]
    argv.append(str(image))
    try:
        start = time.monotonic()
        code = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=TIMEOUT).returncode
        wall = time.monotonic() - start
    finally:
        for sim in sims:
            sim.close()
    records = [json.loads(line) for line in report.read_text().splitlines() if line.strip()]
    passed = [r for r in records if r.get("result") == "passed"]
    return {"wall": wall, "exit": code, "passed": len(passed),
            "serials": [r.get("serial") for r in passed]}


def measure(bench, image, linedb_bench, rounds):
    """Each kind's wall seconds per round, and whether every run passed every unit with numbers
    no other unit of its pool had."""
    server = _PostgresServer(linedb_bench)
    urls = {"sqlite": "sqlite:" + str(bench.work / "pooled.db"), "postgresql": server.url}
    walls = {kind: [] for kind in KINDS}
    good = True
    try:
        for n in range(1, rounds + 1):
            for kind in KINDS:
                database = None
                if kind != "none":
                    pool = f"{POOL}{n}"
                    _new_pool(bench, urls[kind], pool, PORTS)
                    database = (urls[kind], pool)
                run = _run_line(bench, image, f"{kind}-{n}", database)
                walls[kind].append(run["wall"])
                # With a pool, every unit has a number, and none another's.
                numbered = kind == "none" or (None not in run["serials"] and
                                              len(set(run["serials"])) == len(run["serials"]))
                good = good and run["exit"] == 0 and run["passed"] == PORTS and numbered
                say(f"  round {n}, {kind}: {run['wall']:.2f} s, {run['passed']}/{PORTS} passed")
    finally:
        server.close()
    result = {"ports": PORTS, "rounds": rounds, "walls": walls, "all_passed": good}
    for kind in KINDS[1:]:
        result[kind] = median(walls[kind]) / median(walls["none"])
    return result
