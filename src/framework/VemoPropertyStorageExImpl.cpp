#include "VemoPropertyStorageExImpl.h"

namespace vemo::detail {

namespace {

// Bounds below and above; a NaN compares false both ways and so passes.
template <class Number>
bool Outside(Number value, Number minimum, Number maximum) {
    return minimum > value || value > maximum;
}

}  // namespace

VEMO_RESULT CheckPropertyRange(const VemoPropertyInfo& info, const VemoVariant& value) {
    const VemoVariant& minimum = info.minValue;
    const VemoVariant& maximum = info.maxValue;
    const bool noMinimum = minimum.type == VEMO_VARIANT_EMPTY;
    const bool noMaximum = maximum.type == VEMO_VARIANT_EMPTY;
    bool outside = false;
    switch (info.type) {
        case VEMO_VARIANT_INT64:
            outside = (!noMinimum && value.int64Value < VariantToInt64(&minimum)) ||
                      (!noMaximum && value.int64Value > VariantToInt64(&maximum));
            break;
        case VEMO_VARIANT_DOUBLE:
            // Compared whatever the bounds hold: an empty bound reads as 0.
            outside = Outside(value.doubleValue, VariantToDouble(&minimum), VariantToDouble(&maximum));
            break;
        case VEMO_VARIANT_FLOAT:
            outside = Outside(value.floatValue, VariantToFloat(&minimum), VariantToFloat(&maximum));
            break;
        case VEMO_VARIANT_SIZE: {
            const VemoSize low = noMinimum ? VemoSize{0, 0} : VariantToSize(&minimum);
            const VemoSize high = noMaximum ? VemoSize{INT32_MAX, INT32_MAX} : VariantToSize(&maximum);
            outside = Outside(value.sizeValue.width, low.width, high.width) ||
                      Outside(value.sizeValue.height, low.height, high.height);
            break;
        }
        case VEMO_VARIANT_RATE: {
            const VemoRate low = noMinimum ? VemoRate{0, 1} : VariantToRate(&minimum);
            const VemoRate high = noMaximum ? VemoRate{INT32_MAX, INT32_MAX} : VariantToRate(&maximum);
            outside = Outside(value.rateValue.num, low.num, high.num) || Outside(value.rateValue.den, low.den, high.den);
            break;
        }
        case VEMO_VARIANT_FLOAT_SIZE: {
            const VemoFloatSize low = noMinimum ? VemoFloatSize{0.0f, 0.0f} : VariantToFloatSize(&minimum);
            const VemoFloatSize high = noMaximum ? VemoFloatSize{FLT_MAX, FLT_MAX} : VariantToFloatSize(&maximum);
            outside = Outside(value.floatSizeValue.width, low.width, high.width) ||
                      Outside(value.floatSizeValue.height, low.height, high.height);
            break;
        }
        default:
            break;
    }
    return outside ? VEMO_OUT_OF_RANGE : VEMO_OK;
}

}  // namespace vemo::detail
