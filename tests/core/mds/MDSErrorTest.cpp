/*
 * Checks how MDSError reads: its sentence for each kind, the name of each rejection reason code
 * with a numbered fallback for codes that have no name, its textual form, and its equality across
 * kinds. It also checks the CRC-32 and SHA-256 helpers against the standard test vectors.
 */
#include "core/base/CRC32.hpp"
#include "core/mds/MDSError.hpp"
#include "core/base/SHA256.hpp"
#include "core/base/TextualForm.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace q7 {
namespace {

TEST(MDSError, ReadsAsSentences) {
    EXPECT_STREQ(MDSError::invalid("package CRC mismatch").what(), "Invalid MDS machine transfer: package CRC mismatch");
    EXPECT_STREQ(MDSError::rejected(10, 300).what(), "Machinedrum rejected the machine: slot in use (detail 300).");
    // Code 8 has no name, so the text falls back to its number.
    EXPECT_STREQ(MDSError::rejected(8, 0).what(), "Machinedrum rejected the machine: reason 8 (detail 0).");
    EXPECT_STREQ(MDSError::timeout(123, 4).what(),
                 "Machinedrum did not acknowledge MDS command 123, packet 4 within the retry/wait limit. Storage was "
                 "not confirmed. Check MACHINE MGR before retrying the remaining machines.");
    EXPECT_STREQ(MDSError::transport("The output is gone.").what(), "Machine MIDI transfer failed: The output is gone.");
    EXPECT_STREQ(MDSError::cancelled().what(), "Machine transfer cancelled; installation was not confirmed.");
    // The textual form gives the kind with its labelled arguments.
    EXPECT_EQ(MDSError::rejected(6, 2).textualForm(), "rejected(reason: 6, detail: 2)");
    EXPECT_EQ(MDSError::invalid("x").textualForm(), "invalid(\"x\")");
    // The same text in two kinds still makes two different errors.
    EXPECT_NE(MDSError::invalid("x"), MDSError::transport("x"));
}

TEST(MDSError, NamesEachRejectionReason) {
    // Codes 0, 8 and 19 have no name and use the fallback, as does 255 below.
    const char* texts[] = {"reason 0", "malformed message", "unsupported version", "unsupported command",
                           "invalid slot", "too large", "corrupt data", "incompatible machine", "reason 8",
                           "receiver not ready", "slot in use", "busy", "storage failure", "DSP activation failure",
                           "transaction conflict", "internal fault", "DSP program memory full", "library full",
                           "cycle budget", "reason 19"};
    for (std::size_t reason = 0; reason < std::size(texts); ++reason) {
        EXPECT_EQ(MDSError::reasonText(static_cast<std::uint8_t>(reason)), texts[reason]);
    }
    EXPECT_EQ(MDSError::reasonText(255), "reason 255");
}

// Copies the characters into a byte vector for the checksum helpers.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Checksums, MatchTheStandardVectors) {
    // 0xCBF43926 is the standard CRC-32 check value over "123456789", and empty input gives 0.
    EXPECT_EQ(crc32(ascii("123456789")), 0xCBF43926U);
    EXPECT_EQ(crc32({}), 0U);
    const SHA256Digest abc = sha256({ascii("abc")});
    EXPECT_EQ(abc, (SHA256Digest{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                 0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}));
    // sha256 hashes its list of chunks as one stream, so "a", an empty chunk and "bc" hash like
    // "abc".
    EXPECT_EQ(sha256({ascii("a"), {}, ascii("bc")}), abc);
}

} // namespace
} // namespace q7
