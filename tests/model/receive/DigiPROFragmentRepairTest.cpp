#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"
#include "model/support/DigiPROReceiving.hpp"
#include "model/support/DigiPROShapes.hpp"
#include "model/support/ItemFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <sstream>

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

// A join that does not decode may still be completed by a later message:
// the pieces are held, and a Stop passes them on as they arrived.
TEST(DigiPROFramedFragmentAssembler, PiecesThatDoNotDecodeAreHeldUntilTheStop) {
    Bytes damaged = digiPROMessage(12);
    damaged[4000] ^= 0x01;
    const auto pieces = fragments(damaged, 3000, {2000, 2027});
    DigiPROFramedFragmentAssembler assembler;
    for (const Bytes& piece : pieces) {
        const auto output = assembler.consume(piece);
        EXPECT_TRUE(output.messages.empty());
        EXPECT_EQ(output.transition.kind, Kind::buffered);
    }
    const auto again = assembler.consume(pieces[2]);
    EXPECT_TRUE(again.messages.empty());
    EXPECT_EQ(again.transition, Transition{}) << "a piece sent again looks like other traffic";
    const auto flushed = assembler.flush();
    EXPECT_EQ(flushed.messages, appended(pieces, {pieces[2]}));
    EXPECT_EQ(flushed.transition, (Transition{Kind::flushed, 12, 4, 3000 + 2002 + 2029 * 2, 0, {}}));
}

// Whatever cannot continue the waveform (too long, not seven-bit, not framed)
// and what looks like other traffic (Elektron or universal messages) is held
// in its order, and comes before the joined waveform.
TEST(DigiPROFramedFragmentAssembler, OtherTrafficStaysBeforeTheJoinedWaveform) {
    const Bytes waveform = digiPROMessage(12);
    const auto pieces = fragments(waveform, 3000, {4027});
    Bytes tooLong(4030, 0x01); // 4,028 inner bytes where 4,027 are missing
    tooLong.front() = 0xF0;
    tooLong.back() = 0xF7;
    const std::vector<Bytes> others{elektronMessage, universalMessage, Bytes{0xF0, 0xF7}, Bytes{0x90, 0x40, 0x7F},
                                    tooLong, Bytes{0xF0, 0x80, 0xF7}};
    DigiPROFramedFragmentAssembler assembler;
    assembler.consume(pieces[0]);
    for (const Bytes& other : others) {
        const auto output = assembler.consume(other);
        EXPECT_TRUE(output.messages.empty());
        EXPECT_EQ(output.transition, Transition{}) << "held, and reported as traffic";
        EXPECT_TRUE(assembler.isAssembling());
    }
    const auto output = assembler.consume(pieces[1]);
    EXPECT_EQ(output.messages, appended(others, {waveform}));
    EXPECT_EQ(output.transition, (Transition{Kind::joined, 12, 2, 3000 + 4029, 0, {}}));
    EXPECT_FALSE(assembler.isAssembling());
}

// It holds no more than a receive capture keeps: past that, every message
// goes on as it arrived.
TEST(DigiPROFramedFragmentAssembler, HoldsNoMoreThanACaptureKeeps) {
    const auto pieces = fragments(digiPROMessage(12), 3000, {});
    DigiPROFramedFragmentAssembler assembler;
    assembler.consume(pieces[0]);
    for (std::size_t i = 0; i < DigiPROFramedFragmentAssembler::maximumHeldMessages; ++i) {
        ASSERT_TRUE(assembler.consume(universalMessage).messages.empty());
    }
    const auto output = assembler.consume(elektronMessage);
    ASSERT_EQ(output.messages.size(), DigiPROFramedFragmentAssembler::maximumHeldMessages + 2);
    EXPECT_EQ(output.messages.front(), pieces[0]);
    EXPECT_EQ(output.messages.back(), elektronMessage);
    EXPECT_EQ(output.transition.kind, Kind::rejected);
    EXPECT_FALSE(assembler.isAssembling());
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

// A first piece that arrives again ends the waveform it began and begins
// none: the pieces after its earlier copy are twins of those after it, and a
// sum cannot tell which go where. Every message goes on as it arrived, and
// another first piece begins a waveform.
TEST(DigiPROFramedFragmentAssembler, AFirstPieceArrivingAgainBeginsNoWaveform) {
    const auto pieces = fragments(digiPROMessage(12), 3000, {2000, 2027});
    const auto next = fragments(digiPROMessage(13), 3000, {})[0];
    DigiPROFramedFragmentAssembler assembler;
    EXPECT_TRUE(assembler.consume(pieces[0]).messages.empty());
    EXPECT_TRUE(assembler.consume(pieces[1]).messages.empty());
    const auto again = assembler.consume(pieces[0]);
    EXPECT_EQ(again.messages, (std::vector<Bytes>{pieces[0], pieces[1], pieces[0]}));
    EXPECT_EQ(again.transition, Transition{});
    EXPECT_FALSE(assembler.isAssembling());
    for (const Bytes& piece : {pieces[1], pieces[0], pieces[2]}) {
        const auto output = assembler.consume(piece);
        EXPECT_EQ(output.messages, std::vector<Bytes>{piece});
        EXPECT_EQ(output.transition, Transition{});
    }
    const auto nextWaveform = assembler.consume(next);
    EXPECT_TRUE(nextWaveform.messages.empty());
    EXPECT_EQ(nextWaveform.transition, (Transition{Kind::buffered, 13, 1, 3000, 2999, {}}));
}

TEST(DigiPROFinalFragmentConsolidator, JoinsWithTheContinuationsThatFollow) {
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
    const Bytes otherFirstPiece = fragments(digiPROMessage(10), 2000, {})[0];
    const Case cases[] = {
        {"fits after", {misfit, partial, fitting}, {misfit, waveform}, 1},
        // Messages arrive in the order they were sent: a continuation before a
        // first piece belongs to a waveform whose first piece was lost.
        {"fits before only", {fitting, partial, misfit}, {fitting, partial, misfit}, 0},
        {"fits before and after", {fitting, partial, fitting}, {fitting, waveform}, 1},
        {"no neighbour fits", {misfit, partial, misfit}, {misfit, partial, misfit}, 0},
        {"alone", {partial}, {partial}, 0},
        {"complete messages stay", {waveform, elektronMessage}, {waveform, elektronMessage}, 0},
        // As the live assembler does, other traffic between the pieces passes; the joined message takes the last
        // piece's place.
        {"other traffic between the pieces", {partial, universalMessage, elektronMessage, fitting},
         {universalMessage, elektronMessage, waveform}, 1},
        // Another waveform, whole or cut, ends the one it follows, as in the live assembler.
        {"another whole waveform between the pieces", {partial, digiPROMessage(3), fitting},
         {partial, digiPROMessage(3), fitting}, 0},
        {"another maker's message between the pieces", {partial, misfit, fitting}, {misfit, waveform}, 1},
        {"another first piece between the pieces", {partial, otherFirstPiece, fitting},
         {partial, otherFirstPiece, fitting}, 0},
        {"the first piece again between the pieces", {partial, partial, fitting}, {partial, partial, fitting}, 0},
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


// Whether a framed message between the pieces continues the waveform is
// decided by the join, not by its first bytes: a continuation that begins
// with 7E or 7F reads as a universal message, one that begins with 00 20 3C as
// an Elektron message. Other traffic keeps its order before the waveform,
// whether the pieces reach the live assembler or only the capture (a
// waveform cut at Stop).
TEST(DigiPROFragments, AWaveformThatArrivedWholeIsWhole) {
    const Bytes waveform = digiPROMessage(5);
    const Bytes identityRequest{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    const Bytes otherMaker{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const std::size_t at7E = firstIndexOf(waveform, 0x7E, 4000);
    const std::size_t at7F = firstIndexOf(waveform, 0x7F, 100);
    ASSERT_LT(at7F, waveform.size() - 1);
    const auto in256 = digiPROPieces(waveform, cutsEvery(1000, 256, waveform.size()));
    const auto in512 = digiPROPieces(waveform, cutsEvery(1000, 512, waveform.size()));
    for (const auto* pieces : {&in256, &in512}) {
        ASSERT_TRUE(std::any_of(pieces->begin() + 2, pieces->end(),
                                [](const Bytes& piece) { return piece[1] == 0x7E || piece[1] == 0x7F; }))
            << "a continuation after the first begins with 7E or 7F";
    }
    struct Case {
        const char* label;
        std::vector<Bytes> received;
        std::vector<Bytes> expected;
    };
    const auto in128 = digiPROPieces(waveform, cutsEvery(1000, 128, waveform.size()));
    const auto silent = DigiPROEncoder::encode(DigiPROShapes::silence(), 3, SPS1UWFileName(Bytes{'N', 'O', 'N', 'E'}));
    const auto silentIn256 = digiPROPieces(silent, cutsEvery(1000, 256, silent.size()));
    const auto silentInItsName = digiPROPieces(silent, cutsEvery(12, 512, silent.size()));
    // After every piece but the last, what each builds.
    const auto withAfterEachPiece = [](std::vector<Bytes> pieces, const std::function<Bytes(std::size_t)>& traffic) {
        std::vector<Bytes> received;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            received.push_back(pieces[i]);
            if (i + 1 < pieces.size()) {
                received.push_back(traffic(i));
            }
        }
        return received;
    };
    const auto timecode = [](std::size_t frame) {
        return Bytes{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(frame / 25),
                     static_cast<std::uint8_t>(frame % 25), 0xF7};
    };
    const auto timecodes = [&](std::size_t count) {
        std::vector<Bytes> sent;
        for (std::size_t frame = 0; frame < count; ++frame) {
            sent.push_back(timecode(frame));
        }
        return sent;
    };
    const auto identity = [&](std::size_t) { return identityRequest; };
    const auto only = [](std::vector<Bytes> messages, const Bytes& kept) {
        std::erase_if(messages, [&](const Bytes& m) { return m != kept; });
        return messages;
    };
    const Bytes roland{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    // Knob moves of another maker's instrument, each different.
    std::vector<Bytes> otherMakers;
    for (std::uint8_t value = 0; value < 64; ++value) {
        otherMakers.push_back({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, value, 0x00, 0xF7});
    }
    // An interface that cuts every message at 512 bytes: the first piece too.
    const auto cutAt512 = digiPROPieces(waveform, cutsEvery(511, 510, waveform.size()));
    std::vector<Bytes> twoOtherMakersAfterEachPiece;
    std::vector<Bytes> otherMakersSent;
    for (std::size_t i = 0; i < cutAt512.size(); ++i) {
        twoOtherMakersAfterEachPiece.push_back(cutAt512[i]);
        for (std::size_t k = 0; k < 2 && i + 1 < cutAt512.size(); ++k) {
            otherMakersSent.push_back(otherMakers[2 * i + k]);
            twoOtherMakersAfterEachPiece.push_back(otherMakersSent.back());
        }
    }
    const std::size_t at7FAfter3000 = firstIndexOf(waveform, 0x7F, 3000);
    const std::size_t at7EAfter4000 = firstIndexOf(waveform, 0x7E, 4000);
    const Bytes korg{0xF0, 0x42, 0x30, 0x00, 0x01, 0x15, 0x40, 0xF7};
    const Case cases[] = {
        {"the second of two continuations begins with 7E", digiPROPieces(waveform, {3000, at7E}), {waveform}},
        {"pieces of 128 bytes, an identity request after each",
         withAfterEachPiece(in128, identity), appended(only(withAfterEachPiece(in128, identity), identityRequest), {waveform})},
        {"pieces of 128 bytes, a time code after each", withAfterEachPiece(in128, timecode),
         appended(timecodes(in128.size() - 1), {waveform})},
        {"two other makers' messages between pieces of 512 bytes",
         insertedAt(insertedAt(in512, 6, {korg}), 3, {roland}), {roland, korg, waveform}},
        {"two continuations beginning with 7F and 7E, an identity request and an Elektron message between",
         insertedAt(insertedAt(digiPROPieces(waveform, {at7FAfter3000, at7EAfter4000}), 2, {elektronMessage}), 1,
                    {identityRequest}),
         {identityRequest, elektronMessage, waveform}},
        {"cut at 512 bytes, more other makers' messages between than pieces", twoOtherMakersAfterEachPiece,
         appended(otherMakersSent, {waveform})},
        {"a silent waveform in pieces of 256 bytes", silentIn256, {silent}},
        {"a silent waveform in pieces of 256 bytes, identity requests between",
         insertedAt(insertedAt(silentIn256, 8, {identityRequest}), 4, {identityRequest}),
         {identityRequest, identityRequest, silent}},
        // Its pieces of zero bytes are twins; no other bytes of their length add up to nothing.
        {"a silent waveform cut at 1,407 bytes, its checksum before its last piece", cutByAnInterface(silent, 1407),
         {silent}},
        {"a silent waveform cut inside its name, time codes between", withAfterEachPiece(silentInItsName, timecode),
         appended(timecodes(silentInItsName.size() - 1), {silent})},
        {"a silent waveform that lost a piece of zero bytes, and sent another twice",
         insertedAt(withoutPiece(silentIn256, 6), 3, {silentIn256[3]}), {silent}},
        {"continuations of 256 bytes", in256, {waveform}},
        {"continuations of 512 bytes", in512, {waveform}},
        {"an identity request and an Elektron message between the pieces",
         insertedAt(insertedAt(in256, 9, {elektronMessage}), 3, {identityRequest}),
         {identityRequest, elektronMessage, waveform}},
        {"another maker's message between the pieces", insertedAt(in512, 4, {otherMaker}), {otherMaker, waveform}},
        {"a continuation that begins with 7F, then an identity request",
         appended(digiPROPieces(waveform, {at7F}), {identityRequest}), {waveform, identityRequest}},
        {"traffic before and after", appended(insertedAt(in512, 0, {identityRequest}), {universalMessage}),
         {identityRequest, waveform, universalMessage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(receivedLive(c.received).messages, c.expected) << "live";
        EXPECT_EQ(DigiPROFinalFragmentConsolidator::consolidate(c.received).messages, c.expected) << "at the end";
    }
}

// When no join decodes, every message stays as it was received.
TEST(DigiPROFragments, PiecesThatDoNotJoinStayInArrivalOrder) {
    Bytes damaged = digiPROMessage(5);
    damaged[4000] ^= 0x01;
    const std::vector<Bytes> received =
        insertedAt(digiPROPieces(damaged, cutsEvery(1000, 512, damaged.size())), 3, {universalMessage, elektronMessage});
    EXPECT_EQ(receivedLive(received).messages, received);
    EXPECT_EQ(DigiPROFinalFragmentConsolidator::consolidate(received).messages, received);
}

// What differs from the expected messages, for a readable failure: how
// many there are, and each joined waveform that was not expected, told by
// the slot it was sent for.
std::string differences(const std::vector<Bytes>& result, const std::vector<Bytes>& expected,
                        const std::vector<Bytes>& sent) {
    std::ostringstream text;
    text << result.size() << " messages where " << expected.size() << " were expected";
    for (const Bytes& message : result) {
        if (message.size() != DigiPROMessageClasses::completeByteCount ||
            std::find(expected.begin(), expected.end(), message) != expected.end()) {
            continue;
        }
        text << "; a waveform joined for slot " << int{message[9]};
        const auto same = std::find(sent.begin(), sent.end(), message);
        text << (same == sent.end() ? ", unlike the one sent" : ", as sent");
    }
    return text.str();
}


// An interface that loses pieces: a waveform loses one, and the next
// waveform, of the same name and content in another slot, loses its first.
// The second's pieces could complete the first (the checksum covers the
// name and the content, not the slot), but arrived after it ended or after
// another copy began: the first stays incomplete, and every message is kept
// in arrival order. A third waveform that arrives whole still joins whole.
TEST(DigiPROFragments, AWaveformThatLostAPieceIsNeverCompletedWithTheNextOnesPieces) {
    const Bytes fifth = digiPROMessage(5);
    const Bytes sixth = digiPROMessage(6);
    const Bytes third = digiPROMessage(7, "TRI1");
    struct Lost {
        const char* label;
        std::function<std::size_t(std::size_t)> index; // of the lost piece, given the number of pieces
    };
    const Lost losses[] = {
        {"the first after the first piece", [](std::size_t) { return std::size_t{1}; }},
        {"one in the middle", [](std::size_t count) { return count / 2; }},
        {"the final piece", [](std::size_t count) { return count - 1; }},
        {"the tenth piece (as reported, cut at 128 bytes)", [](std::size_t) { return std::size_t{9}; }},
    };
    for (const std::size_t cutBytes : {std::size_t{128}, std::size_t{256}, std::size_t{512}}) {
        for (const Lost& lost : losses) {
            for (const bool withThird : {false, true}) {
                const auto fifthPieces = cutByAnInterface(fifth, cutBytes);
                const auto received = appended(withoutPiece(fifthPieces, lost.index(fifthPieces.size())),
                                               withoutPiece(cutByAnInterface(sixth, cutBytes), 0));
                SCOPED_TRACE(::testing::Message() << "cut at " << cutBytes << ", lost " << lost.label
                                                  << (withThird ? ", a third waveform after" : ""));
                const auto all = withThird ? appended(received, cutByAnInterface(third, cutBytes)) : received;
                const auto expected = withThird ? appended(received, {third}) : received;
                const auto live = receivedLive(all).messages;
                EXPECT_TRUE(live == expected) << "live: " << differences(live, expected, {fifth, sixth, third});
                const auto atTheEnd = DigiPROFinalFragmentConsolidator::consolidate(all).messages;
                EXPECT_TRUE(atTheEnd == expected)
                    << "at the end: " << differences(atTheEnd, expected, {fifth, sixth, third});
            }
        }
    }
}

// The numbers of count pieces in their order, 0 ... count - 1.
std::vector<std::size_t> piecesUpTo(std::size_t count) {
    std::vector<std::size_t> numbers(count);
    std::iota(numbers.begin(), numbers.end(), std::size_t{0});
    return numbers;
}

// The sum of the inner bytes, which is all the checksum sees of a piece.
unsigned sumOf(const Bytes& piece) {
    return std::accumulate(piece.begin() + 1, piece.end() - 1, 0u);
}

// A twin (an equal message) may be a piece sent again, a piece of another
// copy of the same content or a piece of a silent waveform, and a sum cannot
// tell which, nor where it goes: no join takes a message that has a twin, nor
// is made once its first piece arrived again. Nor is a join made of
// continuations that arrived before a first piece: they belong to a waveform
// whose first piece was lost. Every message of these received sequences
// stays as received: the first five once made a waveform that was not the
// one sent, the others joined a piece sent again or continuations before a
// first piece.
TEST(DigiPROFragments, NoJoinTakesATwinOrContinuationsBeforeItsFirstPiece) {
    const Bytes fifth = digiPROMessage(5);
    // Cut at 128 bytes, the first piece one byte longer than the rest: pieces 3 and 5 add up alike.
    const auto fifthIn128 = digiPROPieces(fifth, cutsEvery(127, 126, fifth.size()));
    ASSERT_EQ(sumOf(fifthIn128[3]), sumOf(fifthIn128[5]));
    ASSERT_NE(fifthIn128[3], fifthIn128[5]);
    // Slot 6: the same name, and slot 5's bytes in its first piece, but other content after it.
    Bytes sixth = digiPROMessage(6);
    const std::size_t swapped = firstIndexOf(sixth, static_cast<std::uint8_t>(sixth[4000] ^ 1), 4000);
    ASSERT_LT(swapped, sixth.size() - 3);
    std::swap(sixth[4000], sixth[swapped]); // the sum stays
    ASSERT_NO_THROW(DigiPROWaveform::decode(sixth));
    const auto at1000 = [](int slot) { return cutByAnInterface(digiPROMessage(slot), 1000); };
    const auto at1760 = [](int slot) { return cutByAnInterface(digiPROMessage(slot), 1760); };
    ASSERT_EQ(at1000(0).size(), 8u);
    ASSERT_EQ(at1760(0).size(), 4u);

    std::vector<std::size_t> thirdTwiceFifthLost = piecesUpTo(fifthIn128.size());
    thirdTwiceFifthLost.erase(thirdTwiceFifthLost.begin() + 5);
    thirdTwiceFifthLost.insert(thirdTwiceFifthLost.begin() + 3, 3);
    std::vector<std::size_t> firstPieceAgain = piecesUpTo(fifthIn128.size());
    firstPieceAgain.insert(firstPieceAgain.begin() + 2, 0);
    firstPieceAgain.insert(firstPieceAgain.begin() + 4, 1); // P0 P1 P0 P2 P1 P3 ...
    std::vector<std::size_t> sixthAgainLater = piecesUpTo(fifthIn128.size());
    sixthAgainLater.insert(sixthAgainLater.begin() + 9, 6);
    const auto continuationsFirst = [](std::vector<Bytes> pieces) {
        std::rotate(pieces.begin(), pieces.begin() + 1, pieces.end());
        return pieces;
    };
    const auto silent = [](int position, const char* name) {
        return DigiPROEncoder::encode(DigiPROShapes::silence(), position,
                                      SPS1UWFileName(Bytes(name, name + 4)));
    };

    struct Case {
        const char* label;
        std::vector<Bytes> received;
    };
    const Case cases[] = {
        {"slot 5 lost its first piece; slot 6, of other content with slot 5's first-piece bytes, lost a "
         "continuation",
         appended(withoutPiece(cutByAnInterface(fifth, 128), 0), withoutPiece(cutByAnInterface(sixth, 128), 20))},
        {"cut at 1,000 bytes: slot 0 lost pieces 2, 3, 6 and 7; slot 1, of the same content, lost 0, 1 and 5",
         appended(numbered(at1000(0), {0, 1, 4, 5}), numbered(at1000(1), {2, 3, 4, 6, 7}))},
        {"cut at 1,760 bytes: slot 1 lost pieces 1 and 3; slot 2, of the same content, lost piece 0",
         appended(numbered(at1760(1), {0, 2}), numbered(at1760(2), {1, 2, 3}))},
        {"piece 5 lost, and piece 3, which adds up alike, sent twice straight after itself",
         numbered(fifthIn128, thirdTwiceFifthLost)},
        {"the first piece sent again after the first continuation, which comes again after the second",
         numbered(fifthIn128, firstPieceAgain)},
        {"a piece sent again later, nothing lost", numbered(fifthIn128, sixthAgainLater)},
        {"a waveform sent continuations first", continuationsFirst(cutByAnInterface(fifth, 512))},
        {"two silent waveforms of other names, each sent continuations first",
         appended(continuationsFirst(cutByAnInterface(silent(5, "AAAA"), 128)),
                  continuationsFirst(cutByAnInterface(silent(6, "BBBB"), 128)))},
    };
    const std::vector<Bytes> sent{fifth, sixth, digiPROMessage(0), digiPROMessage(1), digiPROMessage(2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto live = receivedLive(c.received).messages;
        EXPECT_TRUE(live == c.received) << "live: " << differences(live, c.received, sent);
        const auto atTheEnd = consolidatedAlone(c.received).messages;
        EXPECT_TRUE(atTheEnd == c.received) << "at the end: " << differences(atTheEnd, c.received, sent);
    }
}

// Two copies of one content, each losing the pieces the other kept, can
// arrive as one copy's first piece and then every continuation once, in
// another order. Those are exactly the pieces of another waveform sent whole,
// whose content is the continuations in that order: the checksum is a sum and
// cannot tell order, and nothing else in the message can. The received
// messages join as the waveform they are the pieces of, which is the one a
// whole send of that other waveform must give.
TEST(DigiPROFragments, ContinuationsOfTwoCopiesInAnotherOrderAreAWaveformOfTheirOwn) {
    const auto at1000 = [](int slot) { return cutByAnInterface(digiPROMessage(slot), 1000); };
    // Slot 5 keeps only pieces 0, 2 and 5; slot 6, of the same content, keeps 1, 3, 4, 6 and 7.
    const auto received = appended(numbered(at1000(5), {0, 2, 5}), numbered(at1000(6), {1, 3, 4, 6, 7}));
    Bytes inTheirOrder(received.front().begin(), received.front().end() - 1);
    for (std::size_t i = 1; i < received.size(); ++i) {
        inTheirOrder.insert(inTheirOrder.end(), received[i].begin() + 1, received[i].end() - 1);
    }
    inTheirOrder.push_back(0xF7);
    ASSERT_NE(inTheirOrder, digiPROMessage(5));
    ASSERT_NO_THROW(DigiPROWaveform::decode(inTheirOrder));
    ASSERT_EQ(cutByAnInterface(inTheirOrder, 1000), received);

    EXPECT_EQ(receivedLive(received).messages, std::vector<Bytes>{inTheirOrder});
    EXPECT_EQ(consolidatedAlone(received).messages, std::vector<Bytes>{inTheirOrder});
}

} // namespace
} // namespace q7::testing
