#include "model/receive/ReceiveState.hpp"

#include <gtest/gtest.h>

namespace q7 {
namespace {

Bytes message(std::uint8_t tag) { return {0xF0, 0x7D, tag, 0xF7}; }

TEST(ReceiveCapture, ClaimsTheLatestCopiesAsOneRunAndKeepsEarlierOnesInPlace) {
    struct Case {
        std::vector<Bytes> capture;
        std::vector<Bytes> claimed;
        std::vector<Bytes> kept;
    };
    const Bytes a = message(1), b = message(2), x = message(9);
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

} // namespace
} // namespace q7
