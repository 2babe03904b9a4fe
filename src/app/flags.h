// The program's command line: seven optional flags, each written with one or two dashes, a value
// either as the next argument or joined by "=" (booleans take a value only when joined).
// Parsing stops at the first argument that is not a flag, or after "--".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrune {

struct commandLine {
  std::string gameDir;            // -game-dir
  std::string ownJar;             // -own-jar
  std::string runtimeJar;         // -runtime-jar
  bool daemon = false;            // -daemon
  bool once = false;              // -once: accepted, read by nothing
  int64_t afterExit = 0;          // -after-exit
  bool version = false;           // -version: print what the build fixes and end, whatever else
  std::vector<std::string> rest;  // the arguments after the flags, in order
};

enum class parseOutcome {
  ok,
  help,   // -h or -help: show the usage text and end successfully
  error,  // `message` says what was wrong
};

struct parsedCommandLine {
  parseOutcome outcome = parseOutcome::ok;
  commandLine values;
  std::string message;
};

// `args` are the arguments after the program name.
parsedCommandLine parseCommandLine(const std::vector<std::string>& args);

// Every flag with its type and help text, one per paragraph, then a sentence each on the flags
// whose help text alone leaves a reader guessing.
std::string usageText(std::string_view program);

}  // namespace ostrune
