#pragma once
// The tool's usage text.

namespace rodi {

// Writes the fixed usage text to the console, its banner in green; the colour is then set to light grey.
void ShowHelp();

} // namespace rodi
