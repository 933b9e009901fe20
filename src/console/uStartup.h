#pragma once
// The explicit, ordered start-up and shutdown of the libraries' units.
// main() and the test executables call these; nothing relies on static initialisation order.
#include <string>
#include <vector>

namespace rodi {

// Runs every unit's initialization in dependency order. Args are the process arguments,
// Args[0] being the program's own path.
void StartUnits(const std::vector<std::string>& Args);

// Runs the unit finalizations in reverse order. Safe to call when StartUnits did not run.
void StopUnits();

} // namespace rodi
