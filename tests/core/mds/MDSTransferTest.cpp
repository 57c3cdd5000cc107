/*
 * Exercises MDSTransfer::transfers on MDS message lists built with the package builder, checking
 * both the machines it accepts and the exact reason each kind of damage is rejected. Packages are
 * damaged either at the package level through editPackage, whose seal step decides which check the
 * damage reaches first, or at the frame level through editFrame, which re-encodes a frame so its
 * checksum and length stay valid. failureOf reduces every outcome to one string, so the
 * parameterised mutation table compares a single expected message per case. Other tests cover
 * frame contents, file order, size extremes, transaction renumbering and header values whose
 * 32-bit sums would wrap.
 */
#include "core/mds/MDSTransfer.hpp"
#include "core/base/TextualForm.hpp"
#include "core/mds/MDSPackageBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace q7 {
namespace {

using namespace q7::testing;

// Maps each outcome to one string: "accepted" when transfers returns a value, "not an MDS file"
// when it returns no value, and otherwise the error's message. Every MDSError must also be of kind
// invalid. Exceptions of other types are not caught and fail the test.
std::string failureOf(const std::vector<Bytes>& messages) {
    try {
        const auto result = MDSTransfer::transfers(messages);
        return result ? "accepted" : "not an MDS file";
    } catch (const MDSError& error) {
        EXPECT_EQ(error.kind(), MDSError::Kind::invalid);
        return error.message();
    }
}

// One machine of 1,344 bytes in four data frames (420, 420, 420, 84 bytes).
Bytes validPackage() { return makeMDSPackage(); }
// Returns the six messages of validPackage: the header frame, four data frames and End of Dump.
std::vector<Bytes> validMessages() { return frameMDSPackage(validPackage()); }

struct FrameFields {
    std::uint8_t command;
    std::uint16_t transaction;
    std::uint8_t slot;
    std::uint8_t sequence;
    Bytes body;
    std::uint8_t device;
};

// The message encoded again, with valid checksum and length, after an edit of its fields.
Bytes reencoded(const Bytes& message, const std::function<void(FrameFields&)>& edit) {
    // The message is decoded first, so it must already be a well-formed frame. The edit then
    // changes only the chosen fields.
    const MDSFrame frame(message);
    FrameFields f{frame.command(), frame.transaction(), frame.slot(), frame.sequence(), frame.body(), frame.device()};
    edit(f);
    return MDSFrame::encode(f.command, f.transaction, f.slot, f.sequence, f.body, f.device).bytes();
}

std::vector<Bytes> editFrame(std::size_t index, const std::function<void(FrameFields&)>& edit) {
    std::vector<Bytes> messages = validMessages();
    // at() makes an index past the six messages throw rather than write out of range.
    messages.at(index) = reencoded(messages.at(index), edit);
    return messages;
}

// The package changed at one offset, then sealed by the given step and framed.
std::vector<Bytes> editPackage(std::size_t offset, std::uint8_t value, const std::function<void(Bytes&)>& sealStep) {
    // The seal step picks the first check the edit meets. noSeal leaves the package CRC stale,
    // sealPackageCRC leaves the content identifier stale, and sealPackage leaves the section CRCs
    // stale. seal makes every checksum agree, so only the edited field itself can fail.
    Bytes p = validPackage();
    p.at(offset) = value;
    sealStep(p);
    return frameMDSPackage(p);
}

// A seal step that changes nothing, used to leave the package CRC stale.
void noSeal(Bytes&) {}

TEST(MDSTransfer, ReadsOneMachine) {
    const Bytes package = validPackage();
    ASSERT_EQ(package.size(), 1'344U);
    const std::vector<Bytes> messages = frameMDSPackage(package);
    // One header frame, four data frames of 420, 420, 420 and 84 bytes, and End of Dump.
    ASSERT_EQ(messages.size(), 6U);
    const auto transfers = MDSTransfer::transfers(messages);
    ASSERT_TRUE(transfers);
    ASSERT_EQ(transfers->size(), 1U);
    const MDSTransfer& transfer = transfers->front();
    EXPECT_EQ(transfer.slot(), 3);
    // The content identifier is read back from package bytes 88..119, where sealPackage wrote it.
    EXPECT_EQ(transfer.contentID(), Bytes(package.begin() + 88, package.begin() + 120));
    std::int64_t wireBytes = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Frames are kept in message order and byte for byte, so the wire count must equal the sum
        // of all six message sizes.
        EXPECT_EQ(transfer.frames()[i].bytes(), messages[i]);
        wireBytes += static_cast<std::int64_t>(messages[i].size());
    }
    EXPECT_EQ(transfer.wireByteCount(), wireBytes);
    EXPECT_EQ(transfer.frames().back().command(), MDSCommand::endOfDump);
    // End of Dump carries the number of data frames, here 4.
    EXPECT_EQ(transfer.frames().back().sequence(), 4);
}

// The default package sealed with values that Python's zlib.crc32 and
// hashlib.sha256 computed from its bytes when this test was written, so that
// the CRC-32s and the content identifier are checked against another
// implementation rather than against themselves.
TEST(MDSTransfer, AcceptsAPackageSealedByAnotherImplementation) {
    const Bytes contentID{0xCB, 0xF5, 0x7A, 0xA9, 0x87, 0xBB, 0xF5, 0xC3, 0xF7, 0x0E, 0x87,
                          0xBA, 0x82, 0x3D, 0xBE, 0x22, 0x0E, 0xA8, 0xB3, 0x16, 0x32, 0x17,
                          0x05, 0x73, 0x79, 0x52, 0xA3, 0xD0, 0xB1, 0xB8, 0x91, 0xCF};
    constexpr std::uint32_t packageCRC = 0x9B4A'610D;
    Bytes package = validPackage();
    // Clears offsets 76..119 so that no value sealed by this code base survives before the literal
    // values below are written.
    std::fill(package.begin() + 76, package.begin() + 120, 0x00);
    putBigEndian(package, 76, 4, 0x62C8'E512); // the program's CRC-32
    putBigEndian(package, 80, 4, 0xE6A8'5D57); // the machine description's CRC-32
    std::copy(contentID.begin(), contentID.end(), package.begin() + 88);
    putBigEndian(package, 84, 4, packageCRC);

    // These two checks compare this code base's own computation with the literal values. The
    // transfer below must then accept the package without resealing.
    EXPECT_EQ(MDSPackage::contentID(package), contentID);
    EXPECT_EQ(MDSPackage::packageCRC(package), packageCRC);
    const auto transfers = MDSTransfer::transfers(frameMDSPackage(package));
    ASSERT_TRUE(transfers.has_value());
    ASSERT_EQ(transfers->size(), 1U);
    EXPECT_EQ(transfers->front().contentID(), contentID);
}

TEST(MDSTransfer, GivesNoResultForFilesWithoutMDSFrames) {
    // Neither an empty list nor a list holding only non-MDS SysEx messages is an error; both give
    // no result. The otherMessage mutation differs: there such a message follows a machine and the
    // file is rejected.
    EXPECT_EQ(MDSTransfer::transfers({}), std::nullopt);
    const std::vector<Bytes> kit = {{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x52, 0x04, 0xF7}, {0xF0, 0x7E, 0xF7}};
    EXPECT_EQ(MDSTransfer::transfers(kit), std::nullopt);
}

TEST(MDSTransfer, ReadsMachinesInFileOrder) {
    std::vector<Bytes> messages = frameMDSPackage(makeMDSPackage({}, 1), {.slot = 0, .transaction = 7, .device = 0});
    // A 392-byte package needs one data frame, so its transfer has three frames. Slot 15 and
    // transaction 16,383 are the highest values the other tests accept.
    const std::vector<Bytes> second =
        frameMDSPackage(makeMDSPackage(layoutForSize(392), 2), {.slot = 15, .transaction = 16'383, .device = 0x7F});
    messages.insert(messages.end(), second.begin(), second.end());
    const auto transfers = MDSTransfer::transfers(messages);
    ASSERT_TRUE(transfers);
    ASSERT_EQ(transfers->size(), 2U);
    EXPECT_EQ((*transfers)[0].slot(), 0);
    EXPECT_EQ((*transfers)[1].slot(), 15);
    EXPECT_EQ((*transfers)[1].frames().size(), 3U);
    // The two salts fill the packages differently, so their content identifiers differ.
    EXPECT_NE((*transfers)[0].contentID(), (*transfers)[1].contentID());
}

TEST(MDSTransfer, ReadsTheLargestPackage) {
    const Bytes package = makeMDSPackage(layoutForSize(MDSPackage::maximumByteCount));
    // 53,340 is exactly 127 × 420, so every data frame is full.
    ASSERT_EQ(package.size(), 53'340U);
    const auto transfers = MDSTransfer::transfers(frameMDSPackage(package));
    ASSERT_TRUE(transfers);
    const std::vector<MDSFrame>& frames = transfers->front().frames();
    // One header frame, 127 data frames and one End of Dump frame.
    ASSERT_EQ(frames.size(), 129U);
    for (std::size_t k = 1; k <= 127; ++k) {
        EXPECT_EQ(frames[k].body().size(), 420U);
    }
    // The header frame's sequence is always 0x7F (127), and End of Dump's equals the data-frame
    // count, which is also 127 here.
    EXPECT_EQ(frames.front().sequence(), 127);
    EXPECT_EQ(frames.back().sequence(), 127);
    // The total reads as a 67-byte header frame, 127 data frames of 499 bytes each and a 19-byte
    // End of Dump frame.
    EXPECT_EQ(transfers->front().wireByteCount(), 67 + 127 * 499 + 19);
}

TEST(MDSTransfer, ChangesOnlyTheTransaction) {
    const MDSTransfer original = MDSTransfer::transfers(validMessages())->front();
    // withTransaction is called on a const transfer and returns a new one, leaving original as it
    // was for the comparisons below.
    const MDSTransfer renumbered = original.withTransaction(0x2AAA);
    ASSERT_EQ(renumbered.frames().size(), original.frames().size());
    EXPECT_EQ(renumbered.contentID(), original.contentID());
    EXPECT_EQ(renumbered.wireByteCount(), original.wireByteCount());
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < original.frames().size(); ++i) {
        const MDSFrame& before = original.frames()[i];
        const MDSFrame& after = renumbered.frames()[i];
        EXPECT_EQ(after.transaction(), 0x2AAA);
        EXPECT_EQ(after.command(), before.command());
        EXPECT_EQ(after.sequence(), before.sequence());
        EXPECT_EQ(after.body(), before.body());
        messages.push_back(after.bytes());
    }
    // Parsing the renumbered frames again must give an equal transfer, which shows the renumbered
    // messages form a valid dump on their own.
    EXPECT_EQ(MDSTransfer::transfers(messages)->front(), renumbered);
}

TEST(MDSTransfer, FailedRenumberingLeavesTheTransferAsItWas) {
    const MDSTransfer original = MDSTransfer::transfers(validMessages())->front();
    const MDSTransfer copy = original;
    // 16,383 (2^14 − 1) is accepted, and 16,384 is rejected.
    EXPECT_NO_THROW(original.withTransaction(16'383));
    try {
        (void)original.withTransaction(16'384);
        ADD_FAILURE() << "transaction 16,384 accepted";
    } catch (const MDSError& error) {
        EXPECT_EQ(error, MDSError::invalid("transport field outside its range"));
    }
    // The failed call must leave the original equal to the copy taken before both calls.
    EXPECT_EQ(original, copy);
}

TEST(MDSTransfer, IgnoresBytesOutsideTheExaminedFields) {
    // Offsets 12...15, 21, 26...31, 60...75, 120...127 and the trailer count only through the checksums.
    for (const std::size_t offset : {12U, 21U, 26U, 31U, 60U, 75U, 120U, 127U, 1'343U}) {
        EXPECT_EQ(failureOf(editPackage(offset, 0xEE, seal)), "accepted") << offset;
    }
}

// One table row. name becomes the test-name suffix, messages builds the damaged input when the
// test runs, and expected is the exact failureOf result.
struct Mutation {
    const char* name;
    std::function<std::vector<Bytes>()> messages;
    const char* expected;
};

class MDSTransferMutation : public ::testing::TestWithParam<Mutation> {};

TEST_P(MDSTransferMutation, FailsWithItsOwnReason) {
    // Each row builds fresh messages, so rows share no state.
    EXPECT_EQ(failureOf(GetParam().messages()), GetParam().expected);
}

// The header rows use slot 16, command 0x02, sequence 0x7E, a non-zero body byte 5, a body one
// byte short, and a stray data frame after End of Dump.
constexpr const char* header = "expected a complete machine header for U01–U16";
// The size rows use a packet count of 5 for four frames of data, a declared size of 255 with a
// count of 1, a declared size of 0x00D00540 with a count of 127, and a dump without End of Dump.
constexpr const char* size = "missing packets or invalid package size";
// The identity rows change the transaction, slot or device of a single later frame.
constexpr const char* identity = "transaction, device or slot changes within the dump";
// The End of Dump rows give the last frame the data command, sequence 3 instead of 4, or a
// non-empty body.
constexpr const char* endOfDump = "missing End of Dump";
// The descriptor rows include an edit of package byte 39 alone, which makes the two program-length
// copies read 904 and 903, and a flip of header-frame body offset 41, the last copied package
// byte.
constexpr const char* descriptor = "package header and transfer descriptor disagree";
// Each layout row changes one low byte with seal. For example, the word count drops from 301
// (0x012D) to 300, the program end moves from 1,032 to 1,036, and the description offset from
// 1,080 to 1,084.
constexpr const char* layout = "invalid target, program size or package section layout";
// The padding rows edit byte 1,031, the single padding byte after 903 program bytes; byte 1,071,
// the second bitmap padding byte; and byte 1,084, the fifth description magic byte at 1,080 + 4.
constexpr const char* padding = "invalid section padding or machine description";
// This message is reached only with sealPackage as the seal step. The content identifier and
// package CRC then match the edited bytes, so only the section CRCs disagree.
constexpr const char* sectionCRC = "program or machine-description CRC mismatch";

// The default package: W 301, G 903, E 1,032, L 1,072, K 2, D 1,080, B 136, N 1,344.
INSTANTIATE_TEST_SUITE_P(
    OneByte, MDSTransferMutation,
    ::testing::Values(
        Mutation{"otherMessage",
                 [] { auto m = validMessages(); m.push_back({0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x52, 0xF7}); return m; },
                 "MDS machines cannot be mixed with other SysEx messages in one file"},
        Mutation{"frameChecksum", [] { auto m = validMessages(); m[2][30] ^= 0x01; return m; },
                 "frame checksum or length does not match"},
        Mutation{"frameVersion", [] { auto m = validMessages(); m[5][7] = 0x02; return m; },
                 "unsupported header, version, flags or frame length"},
        Mutation{"headerSlot16", [] { return editFrame(0, [](FrameFields& f) { f.slot = 16; }); }, header},
        Mutation{"headerCommand", [] { return editFrame(0, [](FrameFields& f) { f.command = 0x02; }); }, header},
        Mutation{"headerSequence", [] { return editFrame(0, [](FrameFields& f) { f.sequence = 0x7E; }); }, header},
        Mutation{"headerBodyByte5", [] { return editFrame(0, [](FrameFields& f) { f.body[5] = 1; }); }, header},
        Mutation{"headerBodyShort", [] { return editFrame(0, [](FrameFields& f) { f.body.pop_back(); }); }, header},
        Mutation{"strayDataFrame", [] { auto m = validMessages(); m.push_back(m[1]); return m; }, header},
        Mutation{"packetCount", [] { return editFrame(0, [](FrameFields& f) { f.body[4] = 5; }); }, size},
        Mutation{"sizeBelowMinimum", [] { return editFrame(0, [](FrameFields& f) { f.body[2] = 0; f.body[3] = 0xFF; f.body[4] = 1; }); }, size},
        Mutation{"sizeAboveMaximum", [] { return editFrame(0, [](FrameFields& f) { f.body[1] = 0xD0; f.body[4] = 127; }); }, size},
        Mutation{"missingEndOfDump", [] { auto m = validMessages(); m.pop_back(); return m; }, size},
        Mutation{"dataTransaction", [] { return editFrame(2, [](FrameFields& f) { f.transaction ^= 1; }); }, identity},
        Mutation{"dataSlot", [] { return editFrame(1, [](FrameFields& f) { f.slot = 4; }); }, identity},
        Mutation{"endOfDumpDevice", [] { return editFrame(5, [](FrameFields& f) { f.device = 1; }); }, identity},
        Mutation{"dataSequence", [] { return editFrame(2, [](FrameFields& f) { f.sequence = 2; }); },
                 "missing, reordered or incorrectly sized data packet 1"},
        Mutation{"dataCommand", [] { return editFrame(1, [](FrameFields& f) { f.command = 0x03; }); },
                 "missing, reordered or incorrectly sized data packet 0"},
        Mutation{"lastDataShort", [] { return editFrame(4, [](FrameFields& f) { f.body.pop_back(); }); },
                 "missing, reordered or incorrectly sized data packet 3"},
        Mutation{"endOfDumpCommand", [] { return editFrame(5, [](FrameFields& f) { f.command = MDSCommand::dataPacket; }); }, endOfDump},
        Mutation{"endOfDumpSequence", [] { return editFrame(5, [](FrameFields& f) { f.sequence = 3; }); }, endOfDump},
        Mutation{"endOfDumpBody", [] { return editFrame(5, [](FrameFields& f) { f.body = {0}; }); }, endOfDump},
        Mutation{"magic", [] { return editPackage(3, 0x32, seal); }, descriptor},
        Mutation{"packageSize", [] { return editPackage(11, 0x41, seal); }, descriptor},
        Mutation{"reserved20", [] { return editPackage(20, 0x01, seal); }, descriptor},
        Mutation{"programOffset", [] { return editPackage(35, 0x84, seal); }, descriptor},
        Mutation{"programBytesCopy", [] { return editPackage(39, 0x88, seal); }, descriptor},
        Mutation{"descriptorCopy", [] { return editFrame(0, [](FrameFields& f) { f.body[41] ^= 1; }); }, descriptor},
        Mutation{"packageCRC", [] { return editPackage(1'300, 0x00, noSeal); }, "package CRC mismatch"},
        Mutation{"contentID", [] { return editPackage(1'300, 0x00, sealPackageCRC); }, "package content ID mismatch"},
        Mutation{"programUnderContentID", [] { return editPackage(130, 0x00, sealPackageCRC); }, "package content ID mismatch"},
        Mutation{"target", [] { return editPackage(17, 0x04, seal); }, layout},
        Mutation{"targetVersion", [] { return editPackage(19, 0x02, seal); }, layout},
        Mutation{"wordCount", [] { return editPackage(23, 0x2C, seal); }, layout},
        Mutation{"entryCount", [] { return editPackage(25, 0x41, seal); }, layout},
        Mutation{"programEnd", [] { return editPackage(47, 0x0C, seal); }, layout},
        Mutation{"bitmapEnd", [] { return editPackage(51, 0x34, seal); }, layout},
        Mutation{"descriptionLength", [] { return editPackage(53, 0x89, seal); }, layout},
        Mutation{"descriptionOffset", [] { return editPackage(59, 0x3C, seal); }, layout},
        Mutation{"programPadding", [] { return editPackage(1'031, 0x01, seal); }, padding},
        Mutation{"bitmapPadding", [] { return editPackage(1'071, 0x01, seal); }, padding},
        Mutation{"descriptionMagic", [] { return editPackage(1'084, 0x02, seal); }, padding},
        Mutation{"programCRC", [] { return editPackage(79, 0x00, sealPackage); }, sectionCRC},
        Mutation{"descriptionByte", [] { return editPackage(1'100, 0x00, sealPackage); }, sectionCRC},
        Mutation{"programByte", [] { return editPackage(500, 0x00, sealPackage); }, sectionCRC}),
    [](const ::testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

// Field values chosen so that 32-bit sums would wrap back into the package.
TEST(MDSTransfer, CraftedFieldsCannotWrapPastTheChecks) {
    // crafted writes each 4-byte field and then seals only the package. sealSections is skipped
    // because it would slice at the edited description offset, which for 0xFFFF'FEF8 or
    // 0xFFFF'FFF8 lies far outside the package.
    const auto crafted = [](std::initializer_list<std::pair<std::int64_t, std::int64_t>> fields) {
        Bytes p = validPackage();
        for (const auto& [offset, value] : fields) {
            putBigEndian(p, offset, 4, value);
        }
        sealPackage(p);
        return failureOf(frameMDSPackage(p));
    };
    // 128 + G is 2^32 + 16 here: only a 64-bit comparison sees G above N − 128.
    // No content identifier can be sealed over such a G; the descriptor check comes first anyway.
    Bytes hugeProgram = validPackage();
    // 0xFFFF'FF90 is 2^32 − 112. Both program-length copies get it, so the two still agree with
    // each other.
    putBigEndian(hugeProgram, 36, 4, 0xFFFF'FF90);
    putBigEndian(hugeProgram, 40, 4, 0xFFFF'FF90);
    EXPECT_EQ(failureOf(frameMDSPackage(hugeProgram)), descriptor);
    // Section ends far past the package, whose sums wrap in 32 bits; they must fail the layout check
    // before any padding is read.
    EXPECT_EQ(crafted({{44, 0xFFFF'FFFC}, {48, 0x0000'0024}, {56, 0x0000'002C}}), layout);
    EXPECT_EQ(crafted({{48, 0xFFFF'FFF0}, {56, 0xFFFF'FFF8}}), layout);
    // With B 136 and the 128-byte trailer, 0xFFFF'FEF8 + 136 + 128 is exactly 2^32, which is 0 in
    // 32 bits.
    EXPECT_EQ(crafted({{56, 0xFFFF'FEF8}}), layout);
}

TEST(MDSTransfer, ReportsTheFirstBadFrame) {
    std::vector<Bytes> messages = validMessages();
    // Frame 3 gets the same version-byte edit as the frameVersion row, and frame 4 gets a flipped
    // byte. The earlier frame's error is the one reported.
    messages[3][7] = 0x02;
    messages[4][20] ^= 0x01;
    EXPECT_EQ(failureOf(messages), "unsupported header, version, flags or frame length");
}

TEST(MDSTransfer, AcceptsTheSmallestLayout) {
    // W 1, K 0 and B 128 give a program end of (128 + 3 + 3) / 4 * 4 = 132, a bitmap end of 136
    // and the description at 136, so the size is 136 + 128 + 128 = 392.
    const Bytes package = makeMDSPackage({.wordCount = 1, .entryCount = 0, .descriptionLength = 128});
    EXPECT_EQ(package.size(), 392U);
    EXPECT_EQ(failureOf(frameMDSPackage(package)), "accepted");
}

} // namespace
} // namespace q7
