// The test program; started again by the tests themselves with a child mode as its argument.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  const int child = ostrune::wintest::childMain(wideCount, wide);
  LocalFree(wide);
  if (child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
