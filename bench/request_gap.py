"""The automatic mode's gap from a device's first 'C' to the header block.

A device with a clock of its own asks with 'C' once a second while the sender has the line open,
as a bootloader does; what it sends while nobody listens is lost. upgrade-cli --watch --count 1
watches the line; the figure is the time from the first 'C' the device sent to the first byte of
the header block. The transfer's own pauses (after the handshake and before the header block)
are part of it.

Usage: python3 bench/request_gap.py build/cli/upgrade-cli [runs]"""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import tty

SOH = 0x01
IMAGE = bytes([0xD0, 1, 26, 12, 16]) + bytes(11) + bytes(range(256)) * 8


def one_gap(cli, folder, image):
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    link = os.path.join(folder, "COM1")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    os.close(slave)
    sender = subprocess.Popen(
        [cli, "--watch", "--count", "1", "--port", "COM1", image],
        env=dict(os.environ, UPGRADE_PORT_DIR=folder),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    start = time.monotonic()
    next_tick = start
    first_request = None
    try:
        while time.monotonic() - start < 10:
            poller = select.poll()
            poller.register(master, select.POLLIN)
            events = poller.poll(5)
            listening = not any(e & select.POLLHUP for _, e in events)
            if listening and any(e & select.POLLIN for _, e in events):
                received = os.read(master, 4096)
                if first_request is not None and SOH in received:
                    return (time.monotonic() - first_request) * 1000
            now = time.monotonic()
            if now >= next_tick:
                next_tick += 1.0
                if listening:
                    os.write(master, b"C")
                    first_request = first_request or now
        return None
    finally:
        sender.kill()
        sender.wait()
        os.close(master)


def main():
    cli = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "fw.bin")
        with open(image, "wb") as out:
            out.write(IMAGE)
        gaps = [one_gap(cli, folder, image) for _ in range(runs)]
    measured = [g for g in gaps if g is not None]
    print("first 'C' to header block, ms:", " ".join("%.0f" % g for g in measured))
    if measured:
        print("mean %.0f ms over %d runs" % (sum(measured) / len(measured), len(measured)))


if __name__ == "__main__":
    main()
