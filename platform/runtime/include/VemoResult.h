/*
 * Gives each outcome a fixed number, with zero for success. VEMO_REPEAT and VEMO_EOF are nonzero
 * too, so callers of QueryOutput must tell them from failures.
 */
#pragma once

#include <cstdint>

// Result codes shared by the driver and the framework runtime library.
typedef int32_t VEMO_RESULT;

enum : VEMO_RESULT {
    VEMO_OK = 0,
    VEMO_FAIL = 1,
    VEMO_UNEXPECTED = 2,
    VEMO_ACCESS_DENIED = 3,
    VEMO_INVALID_ARG = 4,
    VEMO_OUT_OF_RANGE = 5,
    VEMO_OUT_OF_MEMORY = 6,
    VEMO_INVALID_POINTER = 7,
    VEMO_NO_INTERFACE = 8,
    VEMO_NOT_IMPLEMENTED = 9,
    VEMO_NOT_SUPPORTED = 10,
    VEMO_NOT_FOUND = 11,
    VEMO_ALREADY_INITIALIZED = 12,
    VEMO_NOT_INITIALIZED = 13,
    VEMO_FORMAT_CHANGED = 14,
    // Interface comments quote these codes as bare numbers, so existing values must stay.
    VEMO_EOF = 23,
    VEMO_REPEAT = 24,
    VEMO_INPUT_FULL = 25,
    VEMO_CODEC_NOT_FOUND = 30,
};
