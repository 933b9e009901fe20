// Test main: runs the same ordered unit start-up as the tool around the tests.
#include "console/uStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    rodi::StartUnits({argc > 0 ? argv[0] : "test"});
    int rc = RUN_ALL_TESTS();
    rodi::StopUnits();
    return rc;
}
