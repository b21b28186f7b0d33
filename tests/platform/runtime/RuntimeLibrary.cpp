/*
 * Loads the runtime library from the test program's folder and builds a factory and a context from
 * it for each test.
 */
#include "RuntimeLibrary.h"

#include "LibraryLoader.h"

namespace vemo::test {

void RuntimeTest::SetUp() {
    static const char anchor = 0;
    LibraryLoader& loader = GetSystemLibraryLoader();
    library = loader.Load(GetModuleFolder(&anchor) + "/libvemort64.so");
    ASSERT_NE(library, nullptr);
    auto init = reinterpret_cast<VemoInit_Fn>(loader.Symbol(library, VEMO_INIT_FUNCTION_NAME));
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(VEMO_FULL_VERSION, &factory), VEMO_OK);
    ASSERT_EQ(factory->CreateContext(&context), VEMO_OK);
}

// Runs even after a failed assertion in SetUp, hence the two checks. The context goes first, since
// its code lives in the library.
void RuntimeTest::TearDown() {
    if (context) {
        context->Terminate();
        context.Reset();
    }
    if (library != nullptr) {
        GetSystemLibraryLoader().Unload(library);
    }
}

void RuntimeDX11Test::SetUp() {
    RuntimeTest::SetUp();
    ASSERT_EQ(context->InitDX11(nullptr, VEMO_DX11_0), VEMO_OK);
}

}  // namespace vemo::test
