#include "core/base/Base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace q7 {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, EncodesAndDecodesTheStandardTestVectors) {
    // RFC 4648, section 10.
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::encoded(bytesOf(c.bytes)), c.text);
        EXPECT_EQ(Base64::decoded(c.text), bytesOf(c.bytes)) << c.text;
    }
}

TEST(Base64, EveryByteValueRoundTripsThroughBothUpperCharacters) {
    Bytes all;
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<std::uint8_t>(value));
    }
    const std::string text = Base64::encoded(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(Base64::decoded(text), all);
    for (std::size_t length = 0; length < 8; ++length) {
        const Bytes prefix(all.end() - static_cast<std::ptrdiff_t>(length), all.end());
        EXPECT_EQ(Base64::decoded(Base64::encoded(prefix)), prefix) << length;
    }
}

TEST(Base64, RefusesEveryTextItWouldNotWrite) {
    for (const char* text : {
             "Zg",        // not padded to four
             "Zg=",       // short padding
             "Zm9v\n",    // white space
             "Zm 9v",     // white space inside
             "Zm9-",      // the URL-safe alphabet
             "Zm9_",      //
             "Zg==Zm9v",  // padding before the end
             "Z===",      // one character holds no whole byte
             "=Zm9",      // padding first
             "Zh==",      // low bits of the last character set
             "Zm9=Zm9v",  // padding in an inner group
             "Zm\xC3\xA9"  // a non-ASCII character
         }) {
        EXPECT_EQ(Base64::decoded(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace q7
