"""A YMODEM sender that answers every reply at once and makes no fixed waits, and times each
exchange. Against a paced receiver, what it measures beyond the line time is the receiver's
pacing and this machine's wake-up latency: what any sender meets.

Block sizes and control bytes come from the transfer's shape (the C++ headers); the receiver
checks every block's CRC, so a block built wrong here ends the probe with an error."""

import os
import select
import time
import tty


def _crc_table():
    table = []
    for value in range(256):
        crc = value << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
        table.append(crc & 0xFFFF)
    return table


_CRC_TABLE = _crc_table()


def crc16(data):
    """CRC-16/XMODEM: polynomial 0x1021, initial 0."""
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFF) ^ _CRC_TABLE[((crc >> 8) ^ byte) & 0xFF]
    return crc


def _block(first, number, data):
    crc = crc16(data)
    return (bytes((first, number & 0xFF, 0xFF - (number & 0xFF))) + data
            + bytes((crc >> 8, crc & 0xFF)))


def _read_exact(fd, count, timeout):
    data = b""
    deadline = time.monotonic() + timeout
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        data += os.read(fd, count - len(data))
    return data


class ProbeSender:
    REPLY_TIMEOUT = 5.0  # seconds; the probe fails rather than wait for a receiver's time-outs

    def __init__(self, shape):
        self.shape = shape

    def blocks(self, payload):
        """The header block, the data blocks and the end block for one payload."""
        shape = self.shape
        short_data = shape.short_block_data
        size_field = (b"0\0" + str(len(payload)).encode()).ljust(short_data, b"\0")
        data = []
        for number in range(1, shape.data_blocks(len(payload)) + 1):
            chunk = payload[(number - 1) * shape.chunk:number * shape.chunk]
            data.append(_block(shape.stx, number, chunk.ljust(shape.chunk, bytes((shape.fill,)))))
        return _block(shape.soh, 0, size_field), data, _block(shape.soh, 0, bytes(short_data))

    def send(self, port_path, payload):
        """Sends payload as file "0" to the receiver on port_path. Returns the times, in seconds:
        first_request (open to the first 'C'), header (header block to ACK 'C'), round_trips
        (each data block to its ACK) and exchange (open to the last ACK). Raises RuntimeError
        when the receiver answers anything else, OSError when the port fails."""
        shape = self.shape
        header, data_blocks, end = self.blocks(payload)
        ack, ack_request = bytes((shape.ack,)), bytes((shape.ack, shape.crc_request))

        def expect(count, answer, what):
            if _read_exact(fd, count, self.REPLY_TIMEOUT) != answer:
                raise RuntimeError(what)

        fd = os.open(port_path, os.O_RDWR | os.O_NOCTTY)
        opened = time.monotonic()
        try:
            tty.setraw(fd)
            expect(1, bytes((shape.crc_request,)), "no 'C' from device-sim")
            asked = time.monotonic()
            os.write(fd, header)
            expect(2, ack_request, "header block not answered with ACK 'C'")
            header_done = time.monotonic()
            round_trips = []
            for block in data_blocks:
                sent = time.monotonic()
                os.write(fd, block)
                expect(1, ack, f"data block {len(round_trips) + 1} not acknowledged")
                round_trips.append(time.monotonic() - sent)
            os.write(fd, bytes((shape.eot,)))
            expect(2, ack_request, "EOT not answered with ACK 'C'")
            os.write(fd, end)
            expect(1, ack, "end block not acknowledged")
            done = time.monotonic()
        finally:
            os.close(fd)
        return {"first_request": asked - opened, "header": header_done - asked,
                "round_trips": round_trips, "exchange": done - opened}
