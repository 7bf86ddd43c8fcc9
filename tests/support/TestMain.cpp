// The main of every test program: its own runtime folder first, then the tests.
#include <gtest/gtest.h>

#include "tests/support/PrivateRuntime.h"

int main(int argc, char** argv) {
    const hr5::test::PrivateRuntimeFolder runtime;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
