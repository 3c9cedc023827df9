"""The shape of one upgrade on the line, from the constants in the C++ headers of the build:
block sizes, control bytes, the transfer's fixed waits and the line speed, and the model of
the time the line needs for a payload."""

from cpp_constants import CppConstants

# The folders whose headers hold the constants; each name is looked for in all of them.
CONSTANT_FOLDERS = ("image", "serial", "transfer")
# The simulated device's headers, read apart: the device has constants of its own by names the
# sender's side uses too.
DEVICE_FOLDERS = ("tools",)

# The line carries 8 data bits, no parity and one stop bit (CSerialPort's fixed settings), so
# with the start bit a byte takes ten bit times.
BITS_PER_BYTE = 10


class TransferShape:
    def __init__(self, source_dir):
        constants = CppConstants(source_dir, CONSTANT_FOLDERS)
        self.source_dir = constants.source_dir
        self.baud = constants["kBaudRate"]
        self.bits_per_byte = BITS_PER_BYTE
        self.byte_time = BITS_PER_BYTE / self.baud  # seconds a byte takes on the line

        self.short_block_data = constants["kShortBlockData"]  # data bytes of header and end block
        self.header_block = constants["kHeaderBlockSize"]
        self.data_block = constants["kDataBlockSize"]
        self.end_block = constants["kEndBlockSize"]
        self.chunk = constants["kChunkSize"]
        self.image_header = constants["kImageHeaderSize"]  # bytes of an image before its payload

        # The pauses after the byte that answered the handshake and before the header block.
        self.handshake_pause = constants["kHandshakePause"]
        self.header_pause = constants["kHeaderPause"]
        # The read that waits for the answer to the header block; a receiver that answers with
        # ACK 'C' alone lets it run out.
        self.header_read = constants["kReadTimeout"]
        self.fixed_waits = self.handshake_pause + self.header_pause + self.header_read

        self.soh = constants["SOH"]
        self.stx = constants["STX"]
        self.eot = constants["EOT"]
        self.ack = constants["ACK"]
        self.crc_request = constants["CRC_REQUEST"]
        self.fill = constants["FILL"]

        # device-sim (unless --plain-header-ack) puts zero bytes ahead of its ACK 'C' to the
        # header block, so that the sender's read of the answer fills and ends at once instead
        # of running out.
        device = CppConstants(source_dir, DEVICE_FOLDERS)
        self.header_answer = device["kHeaderAnswerSize"]
        self.header_padding = self.header_answer - 2

    def data_blocks(self, payload_size):
        # The data loop ends after the first short read, so a payload that is a whole number of
        # chunks gets one more block made entirely of fill.
        return payload_size // self.chunk + 1

    def line_bytes(self, payload_size, padded=False):
        """Bytes on the line both ways for one transfer to a receiver that answers plainly, or
        (padded) to device-sim, which pads its answer to the header block."""
        blocks = self.data_blocks(payload_size)
        sent = self.header_block + blocks * self.data_block + 1 + self.end_block
        received = 1 + 2 + blocks + 2 + 1  # 'C'; ACK 'C'; an ACK a block; ACK 'C' to EOT; ACK
        return sent + received + (self.header_padding if padded else 0)

    def model_seconds(self, payload_size, baud=None, padded=False):
        """The line time of one transfer plus the fixed waits, at the port's speed or at baud.
        A padded answer to the header block ends the read that waits for it without its wait."""
        byte_time = self.byte_time if baud is None else self.bits_per_byte / baud
        waits = self.handshake_pause + self.header_pause if padded else self.fixed_waits
        return self.line_bytes(payload_size, padded) * byte_time + waits

    def header_exchange_seconds(self):
        """The header block and its answer ACK 'C'."""
        return (self.header_block + 2) * self.byte_time

    def data_exchange_seconds(self):
        """One data block and its ACK."""
        return (self.data_block + 1) * self.byte_time
