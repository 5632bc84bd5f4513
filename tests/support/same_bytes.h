// Comparing byte buffers in tests: EXPECT_PRED_FORMAT2(same_bytes, expected, actual). A failure says where the
// buffers first differ and how long each is, instead of hiding it (EXPECT_TRUE(a == b)) or printing a megabyte
// of each (EXPECT_EQ).
#ifndef DROVANE_TESTS_SAME_BYTES_H
#define DROVANE_TESTS_SAME_BYTES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

inline ::testing::AssertionResult same_bytes(const char *expected_expression, const char *actual_expression,
                                             const std::vector<unsigned char> &expected,
                                             const std::vector<unsigned char> &actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "expected " << actual_expression << " byte for byte as " << expected_expression
            << "; they differ first at offset " << (e - expected.begin());
    char byte[8];
    if (e != expected.end() && a != actual.end()) {
        std::snprintf(byte, sizeof byte, "0x%02x", *e);
        failure << " (expected " << byte;
        std::snprintf(byte, sizeof byte, "0x%02x", *a);
        failure << ", found " << byte << ")";
    }
    return failure << "; expected " << expected.size() << " bytes, found " << actual.size();
}

#endif
