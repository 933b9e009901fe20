#pragma once
// Byte strings written as lists of byte values, for hand-made packets and data in tests.
#include "platform/SysUtils.h"

#include <initializer_list>

namespace rodi::test {

inline AnsiString Bytes(std::initializer_list<int> Values) {
    AnsiString s;
    for (int v : Values)
        s += static_cast<char>(v);
    return s;
}

} // namespace rodi::test
