"""Figure 6: a line that flips bits. device-sim paced at 115200 bit/s with --noise and
--noise-back (1e-5 each way, seeded), one unit of 64 KiB after another for three senders on the
same devices and seeds: upgrade-cli --tolerant, lrzsz's sb -k, upgrade-cli strict."""

import os
import re
import shutil
import subprocess

from figures import template_path
from report import Template, table_rows, target_note
from support import KIB, Simulator, file_digest, human_size, run_measured, say, size_argument

NUMBER = 6
TITLE = "a noisy line"
UNITS = 40
QUICK_UNITS = 4
SIZE = 64 * KIB
BAUD = 115200
BER = "1e-5"
SEED_BASE = 1000  # unit k: --noise BER:SEED_BASE+k, --noise-back BER:SEED_BASE+UNITS+k
TIMEOUT = 600  # seconds a unit may take
TIME_TARGET = 1.02  # ours tolerant / sb, seconds per passed unit
SENDERS = ("tolerant", "sb", "strict")


def device_arguments(unit, units, received):
    # sb takes zeros before the ACK to its header block for garbage: the plain answer, for all.
    return ["--baud", str(BAUD), "--quiet", "--plain-header-ack", "--out", str(received),
            "--noise", f"{BER}:{SEED_BASE + unit}",
            "--noise-back", f"{BER}:{SEED_BASE + units + unit}"]


def one_unit(bench, sender, unit, units, image, payload, digest):
    """One device, one sender; whether the sender said it passed, whether the device has the
    payload intact, and the sender's wall time."""
    work = bench.work
    received = work / f"rx-{sender}-{unit}.bin"
    sim = Simulator(bench.tools, device_arguments(unit, units, received),
                    work / f"sim-{sender}-{unit}.err")
    try:
        if sender == "sb":
            with open(sim.path, "r+b", buffering=0) as line:
                code, wall, _ = run_measured(["sb", "-q", "--ymodem", "-k", payload.name], TIMEOUT,
                                             stdin=line, stdout=line, stderr=subprocess.DEVNULL,
                                             cwd=work)
        else:
            argv = [str(bench.tools.cli), "--port", sim.path, str(image)]
            if sender == "tolerant":
                argv.insert(1, "--tolerant")
            code, wall, _ = run_measured(argv, TIMEOUT, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        device_exit = sim.finish()
        verdict = sim.verdict()
    finally:
        sim.close()
    intact = device_exit == 0 and received.exists() and file_digest(received) == digest
    if received.exists():
        os.unlink(received)
    naks = re.search(r", (\d+) NAKs sent", verdict)
    return {"passed": code == 0, "intact": intact, "wall": wall, "verdict": verdict,
            "naks": int(naks.group(1)) if naks else None}


def measure(bench):
    units = QUICK_UNITS if bench.quick else UNITS
    say(f"Figure 6: a noisy line, device-sim --baud {BAUD} --noise {BER} --noise-back {BER}, "
        f"{units} units of {human_size(SIZE)} for each sender")
    have_sb = shutil.which("sb") is not None
    if not have_sb:
        say("  lrzsz (sb) is not installed: sb is left out (make deps installs it)")
    work = bench.work
    image = bench.tools.image(work, SIZE, "fw-noisy.bin")
    payload = work / "payload-noisy.bin"
    with open(image, "rb") as source, open(payload, "wb") as target:
        source.seek(bench.shape.image_header)
        shutil.copyfileobj(source, target)
    digest = file_digest(payload)
    senders = [s for s in SENDERS if have_sb or s != "sb"]
    runs = {sender: [] for sender in senders}
    for unit in range(1, units + 1):
        # Unit by unit, each sender in turn, so that a slow spell of the machine meets all three.
        for sender in senders:
            result = one_unit(bench, sender, unit, units, image, payload, digest)
            runs[sender].append(result)
            say(f"  unit {unit:2d} {sender:8s}: {'passed' if result['passed'] else 'failed'}, "
                f"{'intact' if result['intact'] else 'not intact'}, {result['wall']:.2f} s  "
                f"({result['verdict']})")
    os.unlink(payload)
    os.unlink(image)
    summary = {}
    for sender, results in runs.items():
        passed = [r for r in results if r["passed"]]
        summary[sender] = {
            "units": len(results),
            "passed": len(passed),
            "intact": sum(1 for r in results if r["intact"]),
            "false": sum(1 for r in passed if not r["intact"]),
            # Units whose line happened to spoil nothing this sender sent: the device sent no NAK.
            "clean": sum(1 for r in results if r["naks"] == 0),
            "seconds": sum(r["wall"] for r in passed) / len(passed) if passed else None,
        }
    return {"units": units, "size": SIZE, "summary": summary, "have_sb": have_sb}


def _seconds(value):
    return f"{value:.2f} s" if value is not None else "-"


def summary_rows(result):
    s = result["summary"]
    ours, strict = s["tolerant"], s["strict"]
    rows = []
    if "sb" in s:
        sb = s["sb"]
        rows.append(("6. Noisy line: units passed, tolerant / sb -k",
                     f"{ours['passed']} / {sb['passed']} of {result['units']}",
                     ">= sb's", target_note(ours["passed"] >= sb["passed"])))
        ratio = (ours["seconds"] / sb["seconds"]
                 if ours["seconds"] is not None and sb["seconds"] else None)
        rows.append(("6. Noisy line: seconds per passed unit, tolerant / sb -k",
                     f"{ratio:.3f} ({_seconds(ours['seconds'])} / {_seconds(sb['seconds'])})"
                     if ratio is not None else "-",
                     f"<= {TIME_TARGET}", target_note(ratio is not None and ratio <= TIME_TARGET)))
    else:
        rows.append(("6. Noisy line: units passed, tolerant", f"{ours['passed']} of "
                     f"{result['units']} (sb not installed)", ">= sb's", "-"))
    rows.append(("6. Noisy line: tolerant units passed but not intact", str(ours["false"]), "0",
                 target_note(ours["false"] == 0)))
    # A unit whose seeds spoil no bit of it is rightly passed by the strict profile too.
    rows.append(("6. Noisy line: strict units passed (false claims)",
                 f"{strict['passed']} ({strict['false']}); {strict['clean']} units met no "
                 "spoilt bit", "<= units with no spoilt bit (0)",
                 target_note(strict["passed"] <= strict["clean"] and strict["false"] == 0)))
    return rows


def section(result, bench):
    names = {"tolerant": "upgrade-cli --tolerant", "sb": "sb --ymodem -k",
             "strict": "upgrade-cli (strict)"}
    rows = [(names[sender], f"{v['passed']} of {v['units']}", v["intact"], v["false"],
             v["clean"], _seconds(v["seconds"]))
            for sender, v in result["summary"].items()]
    shape = bench.shape
    # What upgrade-cli spends whatever the line does and sb does not: the pauses after the
    # handshake and before the header block, and, for a payload of whole blocks, the block of
    # fill alone that ends the data.
    whole_blocks = result["size"] % shape.chunk == 0
    fill_block = shape.data_block * shape.bits_per_byte / BAUD if whole_blocks else 0.0
    fixed = shape.handshake_pause + shape.header_pause + fill_block
    return Template(template_path(__name__)).fill(
        pauses_ms=f"{(shape.handshake_pause + shape.header_pause) * 1e3:.0f}",
        fill_ms=f"{fill_block * 1e3:.0f}", fixed=f"{fixed:.2f}",
        units=result["units"], size=human_size(result["size"]), baud=BAUD, ber=BER,
        seed_base=SEED_BASE, rows=table_rows(rows), build=bench.build_name(),
        size_argument=size_argument(result["size"]), payload_start=bench.shape.image_header + 1,
        back_seed=SEED_BASE + result["units"], seed1=SEED_BASE + 1,
        back_seed1=SEED_BASE + result["units"] + 1)
