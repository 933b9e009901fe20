// RodidIdivure: drives one Ombix digital I/O module from the command line.
#include "console/uStartup.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    rodi::StartUnits(args);
    std::puts("RodidIdivure: Ombix I/O module command tool");
    rodi::StopUnits();
    return 0;
}
