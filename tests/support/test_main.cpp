// test_main.cpp - main of every test program.
//
// New host blocks are filled with garbage, so code that claims to zero what
// it allocates is checked by every test, not only by the ones that look.
#include <gtest/gtest.h>

#include "VxOsSysTesting.h"

int main(int argc, char** argv) {
  VxMemTest_SetGarbageFill(1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  return RUN_ALL_TESTS();
}
