#pragma once

#include <gtest/gtest.h>

#include "VemoInterface.h"
#include "VemoRuntime.h"

namespace vemo::test {

// The real libvemort64.so, loaded from beside the test program for the
// test's duration, with a context of its own.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    VemoFactory* factory = nullptr;
    VemoInterfacePtr_T<VemoContext> context;
    void* library = nullptr;
};

// A context with the Direct3D 11 stand-in device.
class RuntimeDX11Test : public RuntimeTest {
protected:
    void SetUp() override;
};

}  // namespace vemo::test
