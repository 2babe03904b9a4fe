#include <windows.h>

#include <shellapi.h>

#include "app/arguments.h"
#include "base/win32_text_windows.h"

namespace ostrune {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(fromWide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace ostrune
