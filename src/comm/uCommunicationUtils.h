#pragma once
// Small helpers of the serial links: the time of one character, and the rate a serial component runs at.
#include "platform/ComPort.h"

#include <cstdint>

namespace rodi {

// Milliseconds per character of 10 bits (start, 8 data, stop) at Baud bits per second; raises EZeroDivide
// "Floating point division by zero" for 0.
double CharDurationMs(int32_t Baud);

// The component's user rate while its choice is brUser, otherwise the rate of its standard choice.
int32_t ComPortBaudRate(const TComPort& Component);

} // namespace rodi
