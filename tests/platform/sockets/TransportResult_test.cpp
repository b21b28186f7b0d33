#include "TransportResult.h"

#include <gtest/gtest.h>

namespace {

TEST(TransportResultTest, TextsOfTheTable) {
    struct Case {
        uint32_t code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, L"OK"},
        {1, L"Winsock not initialized"},
        {2, L"Network is down"},
        {5, L"Socket type not supported for this address family"},
        {12, L"Network is down"},
        {16, L"Access vialation"},
        {17, L"Socket not open"},
        {21, L"Socket would block"},
        {25, L"Connection reset"},
        {26, L"Connection timeout"},
        {29, L"End of pipe"},
        // 27 has no entry; 30 is the table's own "Unknown error".
        {27, L"unknown error"},
        {30, L"Unknown error"},
        {31, L"unknown error"},
        {0xffffffffu, L"unknown error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Comm::ErrorText(c.code), c.text) << c.code;
    }
}

}  // namespace
