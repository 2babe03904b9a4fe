// The Windows test programs' entry; a test may start its own program again in a child mode.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "support/child_process_windows.h"

int main(int argc, char** argv) {
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  const int child = ostrune::testing::childMain(wideCount, wide);
  LocalFree(wide);
  if (child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
