"""Figure 4: start-up time and peak memory of upgrade-utility to its first shown frame, under
Qt's offscreen platform."""

import os
import re
import select
import subprocess
import tempfile
import time

from figures import template_path
from report import Template
from support import median, say

NUMBER = 4
TITLE = "the window"
TIMEOUT = 30  # seconds to the first frame

# Qt's own logging tells when the window's first frame goes out: the repaint manager writes
# "Flushing ..." when it hands the painted window to the platform (here the offscreen one).
FIRST_FRAME = re.compile(r"qt\.widgets\.painting Flushing")
WINDOW_ENV = {
    "QT_QPA_PLATFORM": "offscreen",
    "QT_LOGGING_RULES": "qt.widgets.painting=true",
    "QT_MESSAGE_PATTERN": "%{category} %{message}",
}


def first_frame(tools):
    env = dict(os.environ, **WINDOW_ENV)
    env.setdefault("XDG_RUNTIME_DIR", tempfile.gettempdir())
    start = time.monotonic()
    process = subprocess.Popen([str(tools.window)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    shown = None
    buffer = b""
    deadline = start + TIMEOUT
    fd = process.stderr.fileno()
    while shown is None and time.monotonic() < deadline:
        if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            break
        piece = os.read(fd, 65536)
        if not piece:
            break
        buffer += piece
        if FIRST_FRAME.search(buffer.decode(errors="replace")):
            shown = time.monotonic() - start
    # The high-water mark of the program's own memory, read while it still runs: what wait4
    # would give includes this script's size, which the child held until its exec.
    peak = None
    if shown is not None:
        try:
            with open(f"/proc/{process.pid}/status") as status_file:
                for line in status_file:
                    if line.startswith("VmHWM:"):
                        peak = int(line.split()[1])
        except OSError:
            pass
    process.kill()
    process.wait()
    process.stderr.close()
    return {"ok": shown is not None and peak is not None, "startup": shown, "max_rss_kib": peak,
            "tail": buffer.decode(errors="replace")[-300:]}


def measure(bench):
    tools = bench.tools
    say("Figure 4: upgrade-utility to its first shown frame, offscreen")
    if not os.access(tools.window, os.X_OK):
        say(f"  {tools.rel(tools.window)} is not built: pending")
        return {"pending": f"{tools.rel(tools.window)} is not built"}
    first_frame(tools)  # warms the page cache for the libraries; not counted
    runs = [first_frame(tools) for _ in range(bench.rounds)]
    good = [r for r in runs if r["ok"]]
    if not good:
        say("  no first frame seen: " + runs[-1]["tail"])
        return {"failed": "no first frame seen", "runs": runs}
    result = {"runs": runs, "startup": median([r["startup"] for r in good]),
              "max_rss_kib": median([r["max_rss_kib"] for r in good]), "count": len(good)}
    say(f"  start-up {result['startup'] * 1e3:.0f} ms, peak RSS {result['max_rss_kib']:.0f} KiB "
        f"(median of {len(good)})")
    return result


def summary_rows(result):
    label = "4. upgrade-utility start-up to first frame"
    if "pending" in result:
        return [(label, "pending: " + result["pending"], "(reported)", "-")]
    if "failed" in result:
        return [(label, "failed: " + result["failed"], "(reported)", "-")]
    return [(label, f"{result['startup'] * 1e3:.0f} ms", "(reported)", "-"),
            ("4. upgrade-utility peak RSS at first frame", f"{result['max_rss_kib']:.0f} KiB",
             "(reported)", "-")]


def section(result, bench):
    template = Template(template_path(__name__))
    if "pending" in result:
        outcome = template.fill("pending", reason=result["pending"])
    elif "failed" in result:
        outcome = template.fill("failed", reason=result["failed"])
    else:
        outcome = template.fill(
            "measured", count=result["count"], startup_ms=f"{result['startup'] * 1e3:.0f}",
            max_rss_kib=f"{result['max_rss_kib']:.0f}",
            runs=", ".join(f"{r['startup'] * 1e3:.0f} ms / {r['max_rss_kib']} KiB"
                           for r in result["runs"] if r["ok"]))
    return template.fill(outcome=outcome, build=bench.build_name())
