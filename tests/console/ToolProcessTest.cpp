#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

TEST(ToolProcess, RunsAndExits) {
    auto r = rodi::test::RunProcess(RODI_TOOL_PATH, {});
    EXPECT_TRUE(r.Exited);
}
