#include "foundation/uMiscUtils.h"

#include <memory>

namespace rodi {

namespace {
std::unique_ptr<std::recursive_mutex> UnitLock;

// One dotted part of an IPv4 address: integer text from 0 to 255.
bool ParseIPv4Part(const AnsiString& Part, uint8_t& Byte) {
    int32_t value = 0;
    const bool ok = TryStrToInt(Part, value) && value >= 0 && value <= 255;
    Byte = static_cast<uint8_t>(value);
    return ok;
}
} // namespace

bool SplitAtFirst(const AnsiString& Source, AnsiString& Left, AnsiString& Right,
                  const AnsiString& Separator) {
    const AnsiString source = Source; // Left or Right may alias Source
    if (source.empty()) {
        Left.clear();
        Right.clear();
        return false;
    }
    const size_t at = source.find(Separator);
    if (at == AnsiString::npos) {
        Left = source;
        Right.clear();
        return true;
    }
    Left = source.substr(0, at);
    Right = source.substr(at + Separator.size());
    return true;
}

bool ParseIPv4Address(const AnsiString& Text, uint8_t& B1, uint8_t& B2, uint8_t& B3, uint8_t& B4) {
    bool result = true;
    AnsiString rest = Text;
    AnsiString part;
    uint8_t* leading[3] = {&B1, &B2, &B3};
    // All three splits run even after a fault, so that the outputs are always written.
    for (uint8_t* byte : leading) {
        if (!SplitAtFirst(rest, part, rest, ".") || !ParseIPv4Part(part, *byte))
            result = false;
    }
    if (!ParseIPv4Part(rest, B4))
        result = false;
    return result;
}

bool IsIPv4Address(const AnsiString& Text) {
    uint8_t b1, b2, b3, b4;
    return ParseIPv4Address(Text, b1, b2, b3, b4);
}

std::recursive_mutex* MiscUtilsLock() {
    return UnitLock.get();
}

void uMiscUtils_Initialization() {
    UnitLock = std::make_unique<std::recursive_mutex>();
}

void uMiscUtils_Finalization() {
    UnitLock.reset();
}

} // namespace rodi
