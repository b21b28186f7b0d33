#pragma once

#include <cstddef>
#include <cstdint>

#include "VemoInterface.h"
#include "VemoResult.h"

namespace nerin {

// A session's cipher, supplied from outside the system. The sizes it gives
// are the sizes of the buffers the server makes: a message of plain length n
// goes out with GetCipherTextSize(n) bytes, and Decrypt must report a plain
// message that lies within GetPlainTextSize of the cipher length.
class NerinCipher : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0x5f3c8a21, 0x7d4e, 0x4b9a, 0x8c, 0x61, 0x2e, 0x9b, 0x4f, 0x70, 0x13, 0xd5)

    // 0: no buffer can be made.
    virtual size_t GetCipherTextSize(size_t plainSize) = 0;
    virtual VEMO_RESULT Encrypt(const uint8_t* pPlain, size_t plainSize, uint8_t* pOut, size_t* pOutSize) = 0;
    virtual size_t GetPlainTextSize(size_t cipherSize) = 0;
    // The plain message is pOut[*pOffset, *pOffset + *pLength).
    virtual VEMO_RESULT Decrypt(const uint8_t* pCipher, size_t cipherSize, uint8_t* pOut, size_t* pOffset,
                                size_t* pLength) = 0;

protected:
    ~NerinCipher() = default;
};

}  // namespace nerin
