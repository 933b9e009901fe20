/*
 * Serial timing arithmetic: 9600 baud gives 1000 / 9600 * 10, about 1.04 ms per character.
 */
#include "comm/uCommunicationUtils.h"

namespace rodi {

double CharDurationMs(int32_t Baud) {
    if (Baud == 0)
        throw EZeroDivide(SZeroDivide);
    return (1000.0 / Baud) * 10;
}

int32_t ComPortBaudRate(const TComPort& Component) {
    return Component.GetEffectiveBaudRate();
}

} // namespace rodi
