#pragma once

#include <cstdint>

#include "VemoInterface.h"

// The tagged value that crosses between the driver and the runtime library.
// Copying and freeing live with the code on each side (strings are malloc'd).

namespace vemo {

typedef uint32_t VEMO_VARIANT_TYPE;

enum : VEMO_VARIANT_TYPE {
    VEMO_VARIANT_EMPTY = 0,
    VEMO_VARIANT_BOOL = 1,
    VEMO_VARIANT_INT64 = 2,
    VEMO_VARIANT_DOUBLE = 3,
    VEMO_VARIANT_RECT = 4,
    VEMO_VARIANT_SIZE = 5,
    VEMO_VARIANT_POINT = 6,
    VEMO_VARIANT_RATE = 7,
    VEMO_VARIANT_RATIO = 8,
    VEMO_VARIANT_COLOR = 9,
    VEMO_VARIANT_STRING = 10,
    VEMO_VARIANT_WSTRING = 11,
    VEMO_VARIANT_INTERFACE = 12,
    VEMO_VARIANT_FLOAT = 13,
    VEMO_VARIANT_FLOAT_SIZE = 14,
    VEMO_VARIANT_FLOAT_POINT2D = 15,
    VEMO_VARIANT_FLOAT_POINT3D = 16,
    VEMO_VARIANT_FLOAT_VECTOR4D = 17,
    VEMO_VARIANT_TYPE_COUNT = 18,
};

struct VemoRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct VemoSize {
    int32_t width;
    int32_t height;
};

struct VemoPoint {
    int32_t x;
    int32_t y;
};

struct VemoRate {
    uint32_t num;
    uint32_t den;
};

struct VemoRatio {
    uint32_t num;
    uint32_t den;
};

// Byte 0 (r) is the least significant byte of the 32-bit colour value.
struct VemoColor {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;

    uint32_t Value() const {
        return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
               static_cast<uint32_t>(a) << 24;
    }
};

struct VemoFloatSize {
    float width;
    float height;
};

struct VemoFloatPoint2D {
    float x;
    float y;
};

struct VemoFloatPoint3D {
    float x;
    float y;
    float z;
};

struct VemoFloatVector4D {
    float x;
    float y;
    float z;
    float w;
};

// One tagged value. Copying the struct copies the bits only (a borrowed view);
// ownership of a text or an interface reference moves only through the
// functions below. Strings come from CoTaskMemAlloc.
struct VemoVariant {
    VEMO_VARIANT_TYPE type = VEMO_VARIANT_EMPTY;
    union {
        bool boolValue;
        int64_t int64Value;
        double doubleValue;
        VemoRect rectValue{};  // zeroes the whole payload
        VemoSize sizeValue;
        VemoPoint pointValue;
        VemoRate rateValue;
        VemoRatio ratioValue;
        VemoColor colorValue;
        char* stringValue;
        wchar_t* wstringValue;
        VemoInterface* pInterface;
        float floatValue;
        VemoFloatSize floatSizeValue;
        VemoFloatPoint2D floatPoint2DValue;
        VemoFloatPoint3D floatPoint3DValue;
        VemoFloatVector4D floatVector4DValue;
    };
};

static_assert(sizeof(VemoVariant) == 24, "type code, then a 16-byte payload aligned to 8");

}  // namespace vemo
