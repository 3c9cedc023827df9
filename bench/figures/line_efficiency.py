"""Figure 1: upgrade-cli's wall time against a device paced like the line, divided by what the
line itself takes (every byte both ways, ten bits a byte, plus the transfer's fixed waits).
The simulator's own pacing is measured first, with the probe sender."""

import os
import subprocess

from figures import template_path
from probe_sender import ProbeSender
from report import Template, table_rows, target_note
from support import (KIB, MIB, Simulator, human_size, parse_verbose, run_measured, rusage_cpu,
                     say, size_argument)

NUMBER = 1
TITLE = "line efficiency"
SIZES = (256 * KIB, 1 * MIB)
QUICK_SIZES = (16 * KIB, 32 * KIB)
TARGET = 1.01  # wall / model


def _simulator(bench, name):
    return Simulator(bench.tools, ["--baud", str(bench.shape.baud), "--plain-header-ack", "--out",
                                   os.devnull, "--quiet"], bench.work / name)


def probe_simulator(bench, payload_size):
    """The probe sender's times for one payload, beside the line's."""
    shape = bench.shape
    payload = bench.tools.image(bench.work, payload_size).read_bytes()[shape.image_header:]
    sim = _simulator(bench, "probe-sim.err")
    result = {"ok": False, "size": payload_size}
    try:
        times = ProbeSender(shape).send(sim.path, payload)
        round_trips = times["round_trips"]
        result.update({
            "ok": sim.finish() == 0,
            "verdict": sim.verdict(),
            "first_request": times["first_request"],
            "header": times["header"],
            "header_model": shape.header_exchange_seconds(),
            "round_trip_mean": sum(round_trips) / len(round_trips),
            "round_trip_max": max(round_trips),
            "round_trip_min": min(round_trips),
            "round_trip_model": shape.data_exchange_seconds(),
            # From the open on, so that the simulator's wait before its first 'C' counts as its own.
            "exchange": times["exchange"],
            "exchange_model": shape.line_bytes(len(payload)) * shape.byte_time,
            "blocks": len(round_trips),
        })
    except (OSError, RuntimeError) as error:
        result["error"] = str(error)
    finally:
        sim.close()
    return result


def send_with_cli(bench, payload_size):
    shape = bench.shape
    image = bench.tools.image(bench.work, payload_size)
    sim = _simulator(bench, "line-sim.err")
    try:
        with open(bench.work / "line-cli.err", "w+") as err:
            code, wall, usage = run_measured(
                [str(bench.tools.cli), "--port", sim.path, "--verbose", str(image)],
                timeout=shape.model_seconds(payload_size) * 2 + 30,
                stdout=subprocess.DEVNULL, stderr=err)
            err.seek(0)
            facts = parse_verbose(err.read())
        intact = sim.finish() == 0
        verdict = sim.verdict()
    finally:
        sim.close()
    blocks = shape.data_blocks(payload_size)
    model = shape.model_seconds(payload_size)
    # The header block and its answer travel inside the read that waits for the answer, so
    # even a sender that costs nothing comes in that much under the model.
    ideal = model - shape.header_exchange_seconds()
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
        "data_phase_model": (blocks * (shape.data_block + 1) + 3 + shape.end_block + 1)
        * shape.byte_time,
        **facts,
    }


def measure(bench):
    shape = bench.shape
    say(f"Figure 1: line efficiency against device-sim --baud {shape.baud} --plain-header-ack")
    probes, rows = [], []
    for size in QUICK_SIZES if bench.quick else SIZES:
        # The probe goes just before upgrade-cli, so that both meet the machine in the same state.
        say(f"  the simulator's own pacing, a probe sender, {human_size(size)} "
            f"(about {shape.line_bytes(size) * shape.byte_time:.0f} s)")
        probe = probe_simulator(bench, size)
        probes.append(probe)
        if probe["ok"]:
            say(f"    data block round trip {probe['round_trip_mean'] * 1e3:.3f} ms "
                f"(model {probe['round_trip_model'] * 1e3:.3f} ms); whole exchange "
                f"{probe['exchange']:.3f} s (model {probe['exchange_model']:.3f} s, "
                f"ratio {probe['exchange'] / probe['exchange_model']:.4f})")
        else:
            say(f"    probe failed: {probe.get('error', probe.get('verdict'))}")
        say(f"  upgrade-cli, {human_size(size)} (about {shape.model_seconds(size):.0f} s)")
        row = send_with_cli(bench, size)
        if probe["ok"]:
            row["probe_block_excess"] = probe["round_trip_mean"] - probe["round_trip_model"]
        rows.append(row)
        say(f"    wall {row['wall']:.3f} s, model {row['model']:.3f} s, ratio {row['ratio']:.4f}"
            + ("" if row["ok"] else f"  (FAILED: exit {row['exit']}, {row['verdict']})"))
    return {"probes": probes, "rows": rows}


def summary_rows(result):
    rows = []
    for row in result["rows"]:
        label = f"1. Line efficiency, {human_size(row['size'])}: wall / model"
        if not row["ok"]:
            rows.append((label, f"failed (exit {row['exit']}: {row['verdict']})",
                         f"<= {TARGET}", "-"))
            continue
        rows.append((label, f"{row['ratio']:.4f} ({row['wall']:.3f} s / {row['model']:.3f} s)",
                     f"<= {TARGET}", target_note(row["ratio"] <= TARGET)))
    return rows


def _probe_row(probe):
    return (human_size(probe["size"]),
            f"{probe['first_request'] * 1e3:.2f} ms",
            f"{probe['header'] * 1e3:.3f} ms ({probe['header_model'] * 1e3:.3f} ms)",
            f"{probe['round_trip_mean'] * 1e3:.3f}, {probe['round_trip_min'] * 1e3:.3f}, "
            f"{probe['round_trip_max'] * 1e3:.3f} ms ({probe['round_trip_model'] * 1e3:.3f} ms)",
            f"{probe['exchange']:.3f} s ({probe['exchange_model']:.3f} s)",
            f"{probe['exchange'] / probe['exchange_model']:.4f}")


def _row(shape, row):
    upgrading = row.get("upgrading_at")
    phase = row.get("data_phase")
    probe_block = row.get("probe_block_excess")
    cli_block = ((phase - row["data_phase_model"]) / row["blocks"]) if phase else None
    # 'Upgrading' shows once the byte after the handshake and the fixed waits have passed.
    upgrading_model = shape.fixed_waits + shape.byte_time
    return (human_size(row["size"]), row["blocks"], f"{row['wall']:.3f} s",
            f"{row['model']:.3f} s", f"{row['ratio']:.4f}", f"{row['overhead'] * 1e3:.1f} ms",
            (f"{cli_block * 1e3:.3f} ms" if cli_block is not None else "?") + " / "
            + (f"{probe_block * 1e3:.3f} ms" if probe_block is not None else "?"),
            f"{upgrading:.3f} s ({upgrading_model:.3f} s)" if upgrading else "?",
            f"{phase:.3f} s ({row['data_phase_model']:.3f} s)" if phase else "?",
            f"{row['cpu'] * 1e3:.0f} ms")


def section(result, bench):
    shape = bench.shape
    template = Template(template_path(__name__))
    probes = [p for p in result["probes"] if p["ok"]]
    probe_part = template.fill("probes", rows=table_rows(_probe_row(p) for p in probes))
    failed = "\n\n".join(
        template.fill("failed-probe", size=human_size(p["size"]),
                      reason=p.get("error", p.get("verdict")))
        for p in result["probes"] if not p["ok"])
    return template.fill(
        bits_per_byte=shape.bits_per_byte, baud=shape.baud,
        byte_time_us=f"{shape.byte_time * 1e6:.3f}",
        handshake_pause_ms=f"{shape.handshake_pause * 1e3:.0f}",
        header_pause_ms=f"{shape.header_pause * 1e3:.0f}",
        header_read_ms=f"{shape.header_read * 1e3:.0f}",
        chunk=shape.chunk,
        header_exchange_bytes=shape.header_block + 2,
        header_exchange_ms=f"{shape.header_exchange_seconds() * 1e3:.1f}",
        data_exchange_bytes=shape.data_block + 1,
        probes=probe_part if probes else "", failed_probes=failed,
        rows=table_rows(_row(shape, row) for row in result["rows"]),
        build=bench.build_name(), size=size_argument(result["rows"][0]["size"]))
