#include "core/base/Unicode.hpp"

#include <gtest/gtest.h>

namespace q7 {
namespace {

TEST(UnicodeText, GraphemeCountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"1 audio file \u2192 SDS \u2022 Slot 5", 27},
        {"e\u0301", 1},                   // a letter and a combining accent
        {"\U0001F1E9\U0001F1EA", 1},      // a flag of two regional indicators
        {"\xFF", 1},                      // an invalid byte reads as one U+FFFD
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Unicode::graphemeCount(c.text), c.count) << c.text;
        EXPECT_EQ(Unicode::graphemeCount(c.text), Unicode::graphemeClusters(c.text).size()) << c.text;
    }
}

TEST(UnicodeText, LocalizedCaseInsensitiveContains) {
    struct Case {
        std::string text;
        std::string needle;
        std::string locale;
        bool contains;
    };
    const Case cases[] = {
        {"TM-1 MIDI 1", "TM-1", "en_US", true},
        {"my tm-1 port", "TM-1", "en_US", true},
        {"Tm-1", "tM-1", "de_DE", true},
        {"TM-2 MIDI", "TM-1", "en_US", false},
        {"Caf\u00e9", "CAFE", "en_US", false}, // accents still count
        {"Caf\u00e9", "CAF\u00c9", "en_US", true},
        {"anything", "", "en_US", false},
        {"", "TM-1", "en_US", false},
        {"istanbul", "\u0130STANBUL", "tr_TR", true}, // in Turkish the capital of i is the dotted I
        {"Istanbul", "\u0130STANBUL", "tr_TR", false}, // and the plain I is the capital of the dotless one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Unicode::localizedCaseInsensitiveContains(c.text, c.needle, c.locale), c.contains)
            << c.text << " / " << c.needle << " / " << c.locale;
    }
}

TEST(UnicodeText, TrimmedWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  Direct USB\n", "Direct USB"},
        {"\u00a0inner  space\u2028", "inner  space"},
        {"x", "x"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(Unicode::trimmedWhiteSpace(text), trimmed) << text;
    }
}

} // namespace
} // namespace q7
