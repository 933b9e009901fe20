#include "console/uStartup.h"

namespace rodi {

namespace {
bool Started = false;
}

void StartUnits(const std::vector<std::string>& Args) {
    (void)Args;
    if (Started)
        return;
    Started = true;
}

void StopUnits() {
    if (!Started)
        return;
    Started = false;
}

} // namespace rodi
