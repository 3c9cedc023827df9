#pragma once

#include "tests/support/Bytes.h"

#include <gtest/gtest.h>

// For EXPECT_TRUE: a failure names the first byte where actual and expected part, instead of
// printing two long vectors.
inline ::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    const std::string difference = DescribeDifference(actual, expected);
    if (difference.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}
