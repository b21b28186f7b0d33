/*
 * Turns a numeric transport result code into a constant wide text by direct table lookup, with a
 * fallback for codes that have none.
 */
#include "TransportResult.h"

#include <iterator>

namespace Comm {

namespace {

// Indexed by the code itself, so inserting or removing an entry shifts the text of all later
// codes. The null at index 27 keeps "Connection refused" at 28.
constexpr const wchar_t* kErrorTexts[] = {
    L"OK",
    L"Winsock not initialized",
    L"Network is down",
    L"Protocol not supported",
    L"Operation not supported",
    L"Socket type not supported for this address family",
    L"Invalid argument",
    L"Invalid provider",
    L"Invalid proc table",
    L"Invalid address",
    L"Busy",
    L"In use",
    L"Network is down",
    L"No more handles",
    L"No buffer space available",
    L"Access denied",
    L"Access vialation",
    L"Socket not open",
    L"Socket is already open",
    L"Socket not connected",
    L"Socket shutdown",
    L"Socket would block",
    L"Message too big",
    L"Destination unreachable",
    L"Connection aborted",
    L"Connection reset",
    L"Connection timeout",
    nullptr,
    L"Connection refused",
    L"End of pipe",
    L"Unknown error",
};

}  // namespace

const wchar_t* ErrorText(uint32_t code) {
    // The range test must come first, so that code 31 never indexes the table.
    if (code >= std::size(kErrorTexts) || kErrorTexts[code] == nullptr) {
        return L"unknown error";
    }
    return kErrorTexts[code];
}

}  // namespace Comm
