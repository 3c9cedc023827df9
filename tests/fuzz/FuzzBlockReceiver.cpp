// Arbitrary line input through device-sim's block receiver. Every event it gives must stand on
// the bytes it was given: a block it accepts is exactly the last bytes pushed, with the right
// first byte, number, complement and CRC; data blocks come in sequence and never carry more of
// the image than the header block declared; EOT comes only once the image is complete; after an
// error nothing more is accepted. A second pass hands back some of the events, as the device
// does when a fault makes it answer without ACK, and the counts must follow.
#include "tools/BlockReceiver.h"
#include "transfer/Blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace ymodem;

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The block that ends at input[end - 1] is well formed and numbered `number`.
void CheckBlockAtEnd(const std::uint8_t* input, std::size_t end, std::size_t dataSize,
                     std::uint8_t number) {
    const std::size_t length = dataSize + kBlockOverhead;
    Check(end >= length, "a block is no longer than the input so far");
    const std::uint8_t* block = input + end - length;
    Check(block[0] == (dataSize == 1024 ? STX : SOH), "first byte matches the block size");
    Check(block[1] == number, "block number");
    Check(block[2] == static_cast<std::uint8_t>(0xFF - number), "complement");
    const std::uint16_t crc = ComputeCrc16(block + kBlockDataOffset, static_cast<int>(dataSize));
    Check(block[length - 2] == (crc >> 8) && block[length - 1] == (crc & 0xFF), "CRC-16");
}

void CheckedPass(const std::uint8_t* input, std::size_t size) {
    CBlockReceiver receiver;
    std::int32_t blocks = 0;
    std::int64_t imageBytes = 0;
    bool failed = false;
    for (std::size_t i = 0; i < size; ++i) {
        const CBlockReceiver::Stage before = receiver.CurrentStage();
        const ReceiverEvent event = receiver.Push(input[i]);
        Check(receiver.BytesToNextEvent() >= 1 && receiver.BytesToNextEvent() <= 1029,
              "bytes to the next event");
        if (event.kind != ReceiverEventKind::None)
            Check(!receiver.Describe().empty(), "Describe always says something");
        if (failed) {
            Check(event.kind == ReceiverEventKind::None, "nothing after an error");
            continue;
        }
        switch (event.kind) {
        case ReceiverEventKind::None:
            break;
        case ReceiverEventKind::Header:
            Check(before == CBlockReceiver::Stage::Header, "header only where it is expected");
            CheckBlockAtEnd(input, i + 1, 128, 0);
            Check(event.imageSize >= 0 && (event.sizeGiven || event.imageSize == 0), "size");
            Check(receiver.ImageSize() == event.imageSize, "size kept");
            break;
        case ReceiverEventKind::Data:
            Check(before == CBlockReceiver::Stage::Data, "data only after the header");
            Check(event.blockCount == blocks + 1, "data blocks in sequence");
            blocks = event.blockCount;
            Check(event.blockNumber == static_cast<std::uint8_t>(blocks & 0xFF), "number");
            Check(event.dataSize == 128 || event.dataSize == 1024, "data size");
            CheckBlockAtEnd(input, i + 1, event.dataSize, event.blockNumber);
            Check(std::memcmp(event.data, input + i + 1 - 2 - event.dataSize, event.dataSize) == 0,
                  "the data handed out are the bytes received");
            Check(event.imageBytes <= event.dataSize, "image bytes within the block");
            for (std::size_t k = event.imageBytes; k < event.dataSize; ++k)
                Check(event.data[k] == FILL, "only fill after the image");
            imageBytes += static_cast<std::int64_t>(event.imageBytes);
            Check(imageBytes == receiver.ImageBytesReceived(), "image bytes add up");
            Check(imageBytes <= receiver.ImageSize(), "never more than the declared size");
            Check(receiver.DataBlockCount() == blocks, "block count");
            break;
        case ReceiverEventKind::Eot:
            Check(input[i] == EOT, "EOT is the EOT byte");
            Check(imageBytes == receiver.ImageSize(), "EOT only after the whole image");
            break;
        case ReceiverEventKind::End:
            Check(before == CBlockReceiver::Stage::End, "end block only after EOT");
            CheckBlockAtEnd(input, i + 1, 128, 0);
            Check(input[i + 1 - 130] == 0, "the end block names no file");
            Check(receiver.CurrentStage() == CBlockReceiver::Stage::Done, "done");
            break;
        case ReceiverEventKind::Damaged:
        case ReceiverEventKind::Repeat:
            Check(false, "line damage is only reported when it is expected");
            break;
        case ReceiverEventKind::Error:
            Check(!event.text.empty(), "an error says why");
            Check(receiver.CurrentStage() == CBlockReceiver::Stage::Failed, "failed");
            failed = true;
            break;
        }
    }
    Check(!receiver.Describe().empty(), "Describe always says something");
}

// Hands back every n-th event, as the device does for an answer without ACK. The counts must
// follow the events kept.
void RejectingPass(const std::uint8_t* input, std::size_t size, std::size_t n) {
    CBlockReceiver receiver;
    std::int32_t kept = 0;
    std::size_t events = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const ReceiverEvent event = receiver.Push(input[i]);
        if (event.kind == ReceiverEventKind::None || event.kind == ReceiverEventKind::Error)
            continue;
        if (++events % n == 0) {
            receiver.RejectLast();
            receiver.RejectLast(); // a second call must change nothing
        } else if (event.kind == ReceiverEventKind::Data) {
            Check(event.blockCount == kept + 1, "the block handed back comes again");
            ++kept;
        }
        Check(receiver.DataBlockCount() == kept, "block count after hand-backs");
        Check(receiver.ImageBytesReceived() <= receiver.ImageSize(), "within the declared size");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckedPass(data, size);
    RejectingPass(data, size, 2 + size % 3);
    return 0;
}
