#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "model/support/ItemFixtures.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using Kind = DigiPROFramedFragmentAssembler::Transition::Kind;
using Transition = DigiPROFramedFragmentAssembler::Transition;

// A waveform message cut as a device sends it in pieces: the first
// firstLength - 1 bytes closed by F7, then each next run of inner bytes framed F0 ... F7.
std::vector<Bytes> fragments(const Bytes& message, std::size_t firstLength, const std::vector<std::size_t>& runs) {
    std::vector<Bytes> pieces{Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(firstLength - 1))};
    pieces.front().push_back(0xF7);
    std::size_t at = firstLength - 1;
    for (const std::size_t run : runs) {
        Bytes piece{0xF0};
        piece.insert(piece.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                     message.begin() + static_cast<std::ptrdiff_t>(std::min(at + run, message.size() - 1)));
        piece.push_back(0xF7);
        pieces.push_back(std::move(piece));
        at += run;
    }
    return pieces;
}

const Bytes elektronMessage{0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x62, 0x01, 0xF7};
const Bytes universalMessage{0xF0, 0x7E, 0x00, 0x7F, 0x00, 0xF7};

TEST(DigiPROFramedFragmentAssembler, PassesACompleteWaveformThrough) {
    DigiPROFramedFragmentAssembler assembler;
    const Bytes waveform = digiPROMessage(12);
    const auto output = assembler.consume(waveform);
    EXPECT_EQ(output.messages, std::vector<Bytes>{waveform});
    EXPECT_EQ(output.transition, Transition{});
}

TEST(DigiPROFramedFragmentAssembler, JoinsThreePiecesIntoTheWaveform) {
    const Bytes waveform = digiPROMessage(12);
    const auto pieces = fragments(waveform, 3000, {2000, 2027});
    DigiPROFramedFragmentAssembler assembler;
    auto first = assembler.consume(pieces[0]);
    EXPECT_TRUE(first.messages.empty());
    EXPECT_EQ(first.transition, (Transition{Kind::buffered, 12, 1, 3000, 2999, {}}));
    auto second = assembler.consume(pieces[1]);
    EXPECT_TRUE(second.messages.empty());
    EXPECT_EQ(second.transition, (Transition{Kind::buffered, 12, 2, 5002, 4999, {}}));
    auto third = assembler.consume(pieces[2]);
    EXPECT_EQ(third.messages, std::vector<Bytes>{waveform});
    EXPECT_EQ(third.transition, (Transition{Kind::joined, 12, 3, 3000 + 2002 + 2029, 0, {}}));
    EXPECT_FALSE(assembler.isAssembling());
}

TEST(DigiPROFramedFragmentAssembler, AJoinThatDoesNotDecodePassesThePiecesOn) {
    Bytes damaged = digiPROMessage(12);
    damaged[4000] ^= 0x01;
    const auto pieces = fragments(damaged, 3000, {2000, 2027});
    DigiPROFramedFragmentAssembler assembler;
    assembler.consume(pieces[0]);
    assembler.consume(pieces[1]);
    const auto output = assembler.consume(pieces[2]);
    EXPECT_EQ(output.messages, pieces);
    EXPECT_EQ(output.transition.kind, Kind::rejected);
    EXPECT_EQ(output.transition.fragmentCount, 3);
    EXPECT_FALSE(output.transition.reason.empty());
}

TEST(DigiPROFramedFragmentAssembler, RejectsContinuationsThatBreakTheFrame) {
    const Bytes waveform = digiPROMessage(7);
    const auto pieces = fragments(waveform, 3000, {});
    Bytes tooLong(4030, 0x01); // 4,028 inner bytes where 4,027 are missing
    tooLong.front() = 0xF0;
    tooLong.back() = 0xF7;
    struct Case {
        Bytes continuation;
        std::string reason;
    };
    const Case cases[] = {
        {tooLong, "continuation exceeded the fixed DigiPRO frame length"},
        {{0xF0, 0x80, 0xF7}, "continuation was not a seven-bit framed payload"},
    };
    for (const Case& c : cases) {
        DigiPROFramedFragmentAssembler assembler;
        assembler.consume(pieces[0]);
        const auto output = assembler.consume(c.continuation);
        EXPECT_EQ(output.messages, (std::vector<Bytes>{pieces[0], c.continuation}));
        EXPECT_EQ(output.transition,
                  (Transition{Kind::rejected, 7, 2, 3000 + static_cast<std::int64_t>(c.continuation.size()), 0,
                              c.reason}));
    }
}

TEST(DigiPROFramedFragmentAssembler, OtherTrafficPassesAndTheAssemblyGoesOn) {
    const Bytes waveform = digiPROMessage(12);
    const auto pieces = fragments(waveform, 3000, {4027});
    DigiPROFramedFragmentAssembler assembler;
    assembler.consume(pieces[0]);
    for (const Bytes& other : {elektronMessage, universalMessage, Bytes{0xF0, 0xF7}, Bytes{0x90, 0x40, 0x7F}}) {
        const auto output = assembler.consume(other);
        EXPECT_EQ(output.messages, std::vector<Bytes>{other});
        EXPECT_EQ(output.transition, Transition{});
        EXPECT_TRUE(assembler.isAssembling());
    }
    EXPECT_EQ(assembler.consume(pieces[1]).messages, std::vector<Bytes>{waveform});
}

TEST(DigiPROFramedFragmentAssembler, ANewPieceOrAStopPassesTheOldPiecesOn) {
    Bytes unnumbered = digiPROMessage(3);
    unnumbered[9] = 64;
    const auto first = fragments(unnumbered, 3000, {})[0];
    const auto second = fragments(digiPROMessage(5), 2000, {})[0];
    DigiPROFramedFragmentAssembler assembler;
    EXPECT_EQ(assembler.consume(first).transition.position, std::nullopt) << "64 is no position";
    const auto replaced = assembler.consume(second);
    EXPECT_EQ(replaced.messages, std::vector<Bytes>{first});
    EXPECT_EQ(replaced.transition, (Transition{Kind::buffered, 5, 1, 2000, 1999, {}}));
    const auto flushed = assembler.flush();
    EXPECT_EQ(flushed.messages, std::vector<Bytes>{second});
    EXPECT_EQ(flushed.transition, (Transition{Kind::flushed, 5, 1, 2000, 0, {}}));
    EXPECT_EQ(assembler.flush().transition, Transition{});
}

TEST(DigiPROFinalFragmentConsolidator, JoinsWithTheNeighboursThatFit) {
    const Bytes waveform = digiPROMessage(9);
    const auto pieces = fragments(waveform, 3000, {4027});
    const Bytes& partial = pieces[0];
    const Bytes& fitting = pieces[1];
    const Bytes misfit{0xF0, 0x01, 0x02, 0xF7};
    struct Case {
        std::string name;
        std::vector<Bytes> capture;
        std::vector<Bytes> expected;
        std::size_t joins;
    };
    const Case cases[] = {
        {"fits before", {fitting, partial, misfit}, {waveform, misfit}, 1},
        {"fits after", {misfit, partial, fitting}, {misfit, waveform}, 1},
        {"no neighbour fits", {misfit, partial, misfit}, {misfit, partial, misfit}, 0},
        {"alone", {partial}, {partial}, 0},
        {"complete messages stay", {waveform, elektronMessage}, {waveform, elektronMessage}, 0},
        // As the live assembler does, other traffic between the pieces passes; the joined message takes the last
        // piece's place.
        {"other traffic between the pieces, after", {partial, universalMessage, elektronMessage, fitting},
         {universalMessage, elektronMessage, waveform}, 1},
        {"other traffic between the pieces, before", {fitting, universalMessage, partial},
         {universalMessage, waveform}, 1},
        {"another waveform between the pieces", {partial, digiPROMessage(3), fitting},
         {partial, digiPROMessage(3), fitting}, 0},
    };
    for (const Case& c : cases) {
        const auto output = DigiPROFinalFragmentConsolidator::consolidate(c.capture);
        EXPECT_EQ(output.messages, c.expected) << c.name;
        ASSERT_EQ(output.joins.size(), c.joins) << c.name;
        if (c.joins == 1) {
            EXPECT_EQ(output.joins[0],
                      (DigiPROFinalFragmentConsolidator::Join{9, 2, static_cast<std::int64_t>(partial.size() + fitting.size())}))
                << c.name;
        }
    }
}

// A continuation whose first inner byte is 7E reads as a universal message;
// next to its partial message it is still taken as the continuation it is.
TEST(DigiPROFinalFragmentConsolidator, JoinsAContinuationThatLooksLikeAUniversalMessage) {
    const Bytes waveform = digiPROMessage(9);
    const std::size_t cut = firstIndexOf(waveform, 0x7E, 100);
    ASSERT_LT(cut, waveform.size() - 1) << "the waveform holds a 7E to cut before";
    const auto pieces = fragments(waveform, cut + 1, {waveform.size() - 1 - cut});
    ASSERT_EQ(pieces[1][1], 0x7E);
    const auto output = DigiPROFinalFragmentConsolidator::consolidate(pieces);
    EXPECT_EQ(output.messages, std::vector<Bytes>{waveform});
    EXPECT_EQ(output.joins.size(), 1u);
}

} // namespace
} // namespace q7::testing
