/*
 * Tests ReceiveCapture, a list of received messages with a running byte count. append refuses what
 * would pass maximumBytes or maximumMessages, and claim takes the latest run of given messages
 * out. replaceWithin loads a whole list, drops messages until it fits and returns how many bytes
 * gave way.
 */
#include "model/receive/ReceiveState.hpp"

#include <gtest/gtest.h>

namespace q7 {
namespace {

// Four bytes framed by the SysEx start 0xF0 and end 0xF7, so each message adds 4 to byteCount.
Bytes message(std::uint8_t tag) { return {0xF0, 0x7D, tag, 0xF7}; }

TEST(ReceiveCapture, ClaimsTheLatestCopiesAsOneRunAndKeepsEarlierOnesInPlace) {
    struct Case {
        std::vector<Bytes> capture;
        std::vector<Bytes> claimed;
        std::vector<Bytes> kept;
    };
    const Bytes a = message(1), b = message(2), x = message(9);
    // Tracing the first case: the last a and b, at positions 3 and 4, are claimed, and the earlier
    // a, b and x stay in their order.
    const Case cases[] = {
        {{a, b, x, a, b}, {a, b}, {a, b, x}},
        {{a, x, b, a, b}, {a, b}, {a, x, b}},
        {{a, b, a, x}, {a, b}, {a, x}}, // the run ends at its last b; an a after it is not taken
        {{a, x}, {a, b}, {x}},          // a message that is not there is skipped
    };
    for (const Case& c : cases) {
        ReceiveCapture capture;
        for (const Bytes& m : c.capture) {
            ASSERT_TRUE(capture.append(m));
        }
        capture.claim(c.claimed);
        EXPECT_EQ(capture.messages(), c.kept);
        EXPECT_EQ(capture.byteCount(), static_cast<std::int64_t>(4 * c.kept.size()));
    }
}

TEST(ReceiveCapture, RefusesWhatWouldPassTheImportLimits) {
    ReceiveCapture capture;
    // Four quarter blocks fill maximumBytes exactly, so the next 4-byte message must be refused
    // and leave the count and the list unchanged.
    const Bytes big(ReceiveCapture::maximumBytes / 4, 0x00);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(capture.append(big));
    }
    EXPECT_FALSE(capture.append(message(1)));
    EXPECT_EQ(capture.byteCount(), ReceiveCapture::maximumBytes);
    EXPECT_EQ(capture.messages().size(), 4u);

    capture.clear();
    for (std::int64_t i = 0; i < ReceiveCapture::maximumMessages; ++i) {
        ASSERT_TRUE(capture.append(message(1)));
    }
    EXPECT_FALSE(capture.append(message(2)));
    EXPECT_EQ(static_cast<std::int64_t>(capture.messages().size()), ReceiveCapture::maximumMessages);
}

// Messages as runs of equal ones, each held or not.
struct MessageRun {
    std::int64_t count;
    Bytes message;
    bool held = false;
};

// Expands each run into count copies and, when held is given, appends one flag per copy so both
// vectors stay the same length.
std::vector<Bytes> messagesOf(const std::vector<MessageRun>& runs, std::vector<bool>* held = nullptr) {
    std::vector<Bytes> messages;
    for (const MessageRun& run : runs) {
        messages.insert(messages.end(), static_cast<std::size_t>(run.count), run.message);
        if (held != nullptr) {
            held->insert(held->end(), static_cast<std::size_t>(run.count), run.held);
        }
    }
    return messages;
}

TEST(ReceiveCapture, ReplacesWithinTheImportLimitsTheNewestMessagesNotHeldGivingWayFirst) {
    struct Case {
        const char* label;
        std::vector<MessageRun> messages;
        std::vector<MessageRun> kept;
        std::int64_t givenWay;
    };
    const Bytes a = message(1), b = message(2), h = message(7);
    const Bytes quarter(ReceiveCapture::maximumBytes / 4, 0x00);
    // In the second case 100,001 messages pass the message limit by one, and the newest message
    // not held, b, gives way, costing 4 bytes. In the last case the bytes are 8 over: the unheld a
    // goes first, then the held h, 8 bytes in all.
    const Case cases[] = {
        {"within the limits", {{1, a}, {1, h, true}}, {{1, a}, {1, h}}, 0},
        {"one message too many", {{99'999, a}, {1, b}, {1, h, true}}, {{99'999, a}, {1, h}}, 4},
        {"8 bytes too many", {{1, quarter}, {1, b}, {3, quarter}, {1, h, true}},
         {{1, quarter}, {1, b}, {2, quarter}, {1, h}}, ReceiveCapture::maximumBytes / 4},
        {"held messages give way last", {{4, quarter, true}, {1, h, true}, {1, a}}, {{4, quarter}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<bool> held;
        std::vector<Bytes> messages = messagesOf(c.messages, &held);
        ReceiveCapture capture;
        EXPECT_EQ(capture.replaceWithin(std::move(messages), held), c.givenWay);
        const std::vector<Bytes> kept = messagesOf(c.kept);
        EXPECT_TRUE(capture.messages() == kept) << capture.messages().size() << " messages";
        std::int64_t keptBytes = 0;
        for (const Bytes& message : kept) {
            keptBytes += static_cast<std::int64_t>(message.size());
        }
        EXPECT_EQ(capture.byteCount(), keptBytes);
    }
}

} // namespace
} // namespace q7
