/*
 * Holds the palette as pairs of a name and a colour value packed by Rgb.
 */
#include "foundation/u_ParamSet.h"

namespace rodi {

namespace {
// Each part must be at most 255, or it would spill into the next byte; Rgb(0, 128, 0) is 0x008000.
constexpr uint32_t Rgb(uint32_t Red, uint32_t Green, uint32_t Blue) {
    return Red | Green << 8 | Blue << 16;
}
} // namespace

const std::array<TColorNameRecord, 16> ColorNameTable = {{
    {"Black", Rgb(0, 0, 0)},
    {"Green", Rgb(0, 128, 0)},
    {"Olive", Rgb(128, 128, 0)},
    {"Maroon", Rgb(128, 0, 0)},
    {"Navy", Rgb(0, 0, 128)},
    {"Purple", Rgb(128, 0, 128)},
    {"Teal", Rgb(0, 128, 128)},
    {"Gray", Rgb(128, 128, 128)},
    {"Silver", Rgb(192, 192, 192)},
    {"Red", Rgb(255, 0, 0)},
    {"Lime", Rgb(0, 255, 0)},
    {"Yellow", Rgb(255, 255, 0)},
    {"Blue", Rgb(0, 0, 255)},
    {"Fuchsia", Rgb(255, 0, 255)},
    {"Aqua", Rgb(0, 255, 255)},
    {"White", Rgb(255, 255, 255)},
}};

} // namespace rodi
