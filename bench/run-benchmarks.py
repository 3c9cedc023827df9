#!/usr/bin/env python3
"""Benchmarks of upgrade-cli and upgrade-utility. Prints a table and writes BENCHMARKS.md.

Each figure is a module in bench/figures/ with the prose of its section in a Markdown template
beside it; bench/report.md frames the report. The transfer's block sizes, control bytes, fixed
waits and line speed are read from the C++ headers of the tree the build was made from.

Benchmarks are not tests: no figure makes this script fail. Only the Python standard library
is used; lrzsz (sb, rb) is needed for figure 2.
"""

import argparse
import os
import signal
import sys
import tempfile
import time
from pathlib import Path

from cpp_constants import ConstantError
from figures import all_figures
from machine import machine_facts
from report import TemplateError, markdown, text_table
from support import REPO, Bench, Tools, say
from transfer_shape import TransferShape


def arguments(figures):
    listing = "\n".join(f"  {f.NUMBER}. {f.TITLE} ({Path(f.__file__).relative_to(REPO)})"
                        for f in figures)
    parser = argparse.ArgumentParser(description=__doc__ + "\nThe figures:\n" + listing,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(REPO / "build"),
                        help="the build with upgrade-cli, device-sim and make-image (default: build)")
    parser.add_argument("--only", default=",".join(str(f.NUMBER) for f in figures),
                        help="the figures to measure, for example 1,3 (default: all)")
    parser.add_argument("--output", help="where to write the report (default: BENCHMARKS.md at "
                                         "the root when every figure is measured)")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds of figure 2 and starts of figure 4 (default: 5)")
    parser.add_argument("--quick", action="store_true",
                        help="small payloads, to try the script out; writes no report unless "
                             "--output is given")
    return parser.parse_args()


def main():
    figures = all_figures()
    args = arguments(figures)
    build_dir = Path(args.build_dir)
    if not build_dir.is_absolute():
        build_dir = (Path.cwd() / build_dir).resolve()
    tools = Tools(build_dir)
    missing = tools.missing()
    if missing:
        sys.exit("bench: not built: " + ", ".join(missing) + " (run make build)")
    source_dir = tools.source_dir() or REPO
    try:
        shape = TransferShape(source_dir)
    except (ConstantError, OSError) as error:
        sys.exit(f"bench: cannot read the transfer's constants from {source_dir}: {error}")
    numbers = {int(n) for n in args.only.split(",") if n.strip()}
    unknown = numbers - {f.NUMBER for f in figures}
    if unknown:
        sys.exit("bench: no figure " + ", ".join(str(n) for n in sorted(unknown)))
    chosen = [f for f in figures if f.NUMBER in numbers]
    output = args.output
    if output is None and len(chosen) == len(figures) and not args.quick:
        output = str(REPO / "BENCHMARKS.md")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.strftime("%Y-%m-%d %H:%M %Z")
    began = time.monotonic()
    results = []
    # Other work on the machine shows in every figure; the load is noted beside them.
    loads = []
    with tempfile.TemporaryDirectory(prefix="upgrade-bench.") as temp:
        bench = Bench(tools, shape, Path(temp), args.rounds, args.quick)
        for figure in chosen:
            before = os.getloadavg()[0]
            results.append((figure, figure.measure(bench)))
            loads.append(f"figure {figure.NUMBER} {before:.2f} to {os.getloadavg()[0]:.2f}")
    duration = time.monotonic() - began

    facts = machine_facts(tools)
    facts["Load average (1 min) at start and end"] = "; ".join(loads)
    rows = [row for figure, result in results for row in figure.summary_rows(result)]
    say()
    say(text_table(rows))
    say()
    say("Machine: " + "; ".join(f"{k} {v}" for k, v in facts.items()))
    if output:
        try:
            sections = [figure.section(result, bench) for figure, result in results]
            text = markdown(tools.rel(tools.build_dir), started, duration, rows, facts, sections)
        except TemplateError as error:
            sys.exit(f"bench: {error}")
        Path(output).write_text(text)
        say(f"Written to {output}")


if __name__ == "__main__":
    main()
