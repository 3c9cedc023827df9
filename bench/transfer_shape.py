"""The shape of one upgrade on the line, from the constants in the C++ headers of the build:
block sizes, control bytes, the transfer's fixed waits and the line speed, and the model of
the time the line needs for a payload."""

from cpp_constants import CppConstants

# The folders whose headers hold the constants; each name is looked for in all of them.
CONSTANT_FOLDERS = ("image", "serial", "transfer")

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

    def data_blocks(self, payload_size):
        # The data loop ends after the first short read, so a payload that is a whole number of
        # chunks gets one more block made entirely of fill.
        return payload_size // self.chunk + 1

    def line_bytes(self, payload_size):
        """Bytes on the line both ways for one transfer to a receiver that answers plainly."""
        blocks = self.data_blocks(payload_size)
        sent = self.header_block + blocks * self.data_block + 1 + self.end_block
        received = 1 + 2 + blocks + 2 + 1  # 'C'; ACK 'C'; an ACK a block; ACK 'C' to EOT; ACK
        return sent + received

    def model_seconds(self, payload_size, baud=None):
        """The line time of one transfer plus the fixed waits, at the port's speed or at baud."""
        byte_time = self.byte_time if baud is None else self.bits_per_byte / baud
        return self.line_bytes(payload_size) * byte_time + self.fixed_waits

    def header_exchange_seconds(self):
        """The header block and its answer ACK 'C'."""
        return (self.header_block + 2) * self.byte_time

    def data_exchange_seconds(self):
        """One data block and its ACK."""
        return (self.data_block + 1) * self.byte_time
