/*
 * Hashes fixed messages with CSha256 and compares the hex digests with known ones. Each message is
 * fed through Sha256Hex in several piece sizes, because the digest must depend on the bytes alone
 * and not on how they were split over the Update calls that come before Finish.
 */
#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// pieceSize must not be 0, or the loop would never advance. An empty message makes no Update call
// at all, so Finish alone gives its digest.
std::string Sha256Hex(const std::string& message, std::size_t pieceSize) {
    CSha256 hash;
    for (std::size_t at = 0; at < message.size(); at += pieceSize) {
        const std::size_t n = std::min(pieceSize, message.size() - at);
        hash.Update(reinterpret_cast<const std::uint8_t*>(message.data() + at), n);
    }
    return CSha256::ToHex(hash.Finish());
}

TEST(Sha256, KnownVectorsWhateverThePieces) {
    struct Vector {
        std::string message;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding: the length fits the last block (55), needs one more (56, 119),
        // or the message fills a block exactly (64).
        {std::string(55, 'q'), "85528b5baff5639cb8e7daca79d085ac29ac0978e873ed7527158616b2b6c379"},
        {std::string(56, 'q'), "f8ce2f8d6990c639668fe404262f35ed72d8bb145ad6bae786af7284447386df"},
        {std::string(64, 'q'), "ee8e658590c9a5e119400a774415a01db104de1ee6e2c29ec69aa73ef46544d2"},
        {std::string(119, 'q'), "c8bc8a6e9626586bb888ad131d44ed2bd37fc608e902904ade3c566c4208e6ca"},
    };
    for (const Vector& v : vectors) {
        // 63 is one less than the 64-byte block, so pieces straddle block boundaries; 1024 hands
        // over up to 16 blocks at once.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{1024}}) {
            SCOPED_TRACE(std::to_string(v.message.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            EXPECT_EQ(Sha256Hex(v.message, piece), v.digest);
        }
    }
}

} // namespace
