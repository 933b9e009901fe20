#include "foundation/uUtils.h"

#include "platform/Process.h"

namespace rodi {

namespace {
AnsiString ProgramDir;

// The byte for a "#" number, or false when the number is negative.
bool NumberToAddress(int32_t Value, uint8_t& Address) {
    if (Value < 0)
        return false;
    Address = static_cast<uint8_t>(Value % 256);
    return true;
}
} // namespace

bool ParseDeviceAddress(const AnsiString& Text, uint8_t& Address) {
    if (Text.size() == 1) {
        Address = static_cast<uint8_t>(Text[0]);
        return true;
    }
    int32_t value = 0;
    return !Text.empty() && Text[0] == '#' && TryStrToInt(Text.substr(1), value) &&
           NumberToAddress(value, Address);
}

uint8_t DeviceAddressToByte(const AnsiString& Text) {
    uint8_t address = 0;
    if (Text.size() == 1)
        return static_cast<uint8_t>(Text[0]);
    if (!Text.empty() && Text[0] == '#') {
        int32_t value = 0;
        TryStrToIntPartial(Text.substr(1), value); // a broken-off number still counts with its leading digits
        NumberToAddress(value, address);
    }
    return address;
}

const AnsiString& ProgramDirectory() {
    return ProgramDir;
}

void uUtils_Initialization() {
    // Always the system's word: argument 0 can name any path, and a symbolic link to the program is not
    // where the program lies.
    const AnsiString executable = ExecutablePath();
    ProgramDir = executable.empty() ? AnsiString() : ExtractFilePath(ExpandFileName(executable));
}

void uUtils_Finalization() {
    ProgramDir.clear();
}

} // namespace rodi
