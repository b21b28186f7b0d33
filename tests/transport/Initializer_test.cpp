#include "Initializer.h"

#include <gtest/gtest.h>

#include <memory>

#include "TraceCapture.h"

namespace {

TEST(InitializerTest, StartsOnceForNestedInitializersAndStopsWithTheLast) {
    TraceCapture trace;
    {
        Comm::Initializer first;
        Comm::Initializer second;
        EXPECT_EQ(trace.Count("WinSock initialized"), 1u);
        EXPECT_EQ(trace.Count("WinSock uninitialized"), 0u);
    }
    EXPECT_EQ(trace.Count("WinSock uninitialized"), 1u);
    EXPECT_TRUE(trace.Contains("Debug [Initializer] WinSock initialized")) << trace.Log();

    // A later first initializer starts the layer again.
    { Comm::Initializer again; }
    EXPECT_EQ(trace.Count("WinSock initialized"), 2u);
    EXPECT_EQ(trace.Count("WinSock uninitialized"), 2u);
}

TEST(InitializerTest, OutOfOrderDestructionStopsOnlyAtZero) {
    TraceCapture trace;
    auto first = std::make_unique<Comm::Initializer>();
    auto second = std::make_unique<Comm::Initializer>();
    first.reset();
    EXPECT_EQ(trace.Count("WinSock uninitialized"), 0u);
    second.reset();
    EXPECT_EQ(trace.Count("WinSock uninitialized"), 1u);
}

}  // namespace
