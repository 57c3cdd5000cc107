/*
 * Asserts that a statement throws an error equal to an expected one, kind and payload alike, and
 * prints both in textual form when they differ. The macro wraps the statement in a lambda and
 * discards its value, so expressions of any type fit.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace q7::testing_support {

// Runs body and expects it to throw exactly `expected` (kind and payload).
template <typename E, typename Body>
::testing::AssertionResult throwsError(Body&& body, const E& expected) {
    try {
        body();
    } catch (const E& error) {
        if (error == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "threw " << error.textualForm() << ", expected "
                                             << expected.textualForm();
    }
    // An exception of another type is not caught here and reaches the test framework.
    return ::testing::AssertionFailure() << "threw nothing, expected " << expected.textualForm();
}

} // namespace q7::testing_support

// EXPECT_THROWS_ERROR(SysExFileCodec::parse(bytes), SysExParseError::unterminated());
#define EXPECT_THROWS_ERROR(statement, expected) \
    EXPECT_TRUE(::q7::testing_support::throwsError([&] { (void)(statement); }, (expected)))
