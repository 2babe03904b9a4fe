#include "app/flags.h"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"

namespace ostrune {
namespace {

using flagTarget =
    std::variant<std::string commandLine::*, bool commandLine::*, int64_t commandLine::*>;

struct flagDef {
  std::string_view name;
  flagTarget target;
  std::string_view help;
};

// Sorted by name: the usage text lists them in this order.
constexpr std::array<flagDef, 7> kFlags{{
    {"after-exit", &commandLine::afterExit, "Wait for Minecraft PID and apply pending update"},
    {"daemon", &commandLine::daemon, "Run background daemon"},
    {"game-dir", &commandLine::gameDir, "Minecraft game directory"},
    {"once", &commandLine::once, "Run one manifest check"},
    {"own-jar", &commandLine::ownJar, "Forge updater JAR path"},
    {"runtime-jar", &commandLine::runtimeJar, "Protected runtime JAR path"},
    {"version", &commandLine::version, "Print the version, the pack server and the pinned key id"},
}};

// Below the flags: what the docs say of the three whose help text is shortest.
constexpr std::string_view kFlagNotes =
    "-once changes nothing: one manifest check runs whenever neither -daemon nor a positive "
    "-after-exit is given.\n"
    "-own-jar says where the companion's Forge jar is, ahead of native-launch.json and the search "
    "of the mods folder; the updater never opens, changes or deletes it.\n"
    "-runtime-jar says where the companion's runtime jar is, ahead of native-launch.json and the "
    "default in the data folder's runtime/; the updater never opens, changes or deletes it.\n";

const flagDef* findFlag(std::string_view name) {
  for (const flagDef& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool isBoolean(const flagDef& f) { return std::holds_alternative<bool commandLine::*>(f.target); }

// The spellings that the usual standard-library boolean parser accepts, and no others.
std::optional<bool> parseBool(std::string_view v) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), v) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), v) != std::end(kFalse)) return false;
  return std::nullopt;
}

// Stores `value` into the flag's field; an error message when it does not fit the type.
std::optional<std::string> setValue(const flagDef& f, std::string_view value, commandLine& out) {
  struct setter {
    std::string_view name;
    std::string_view value;
    commandLine& out;
    std::optional<std::string> operator()(std::string commandLine::*field) const {
      out.*field = std::string(value);
      return std::nullopt;
    }
    std::optional<std::string> operator()(bool commandLine::*field) const {
      const std::optional<bool> b = parseBool(value);
      if (!b) return fmt::format("invalid boolean value \"{}\" for -{}", value, name);
      out.*field = *b;
      return std::nullopt;
    }
    std::optional<std::string> operator()(int64_t commandLine::*field) const {
      const parsedInt n = parseInt64(value);
      if (!n.value) {
        return fmt::format(
            "invalid value \"{}\" for flag -{}: {}", value, name,
            n.err == parseIntError::range ? "value out of range" : "not a decimal integer");
      }
      out.*field = *n.value;
      return std::nullopt;
    }
  };
  return std::visit(setter{f.name, value, out}, f.target);
}

std::string_view typeWord(const flagDef& f) {
  if (std::holds_alternative<std::string commandLine::*>(f.target)) return " <text>";
  if (std::holds_alternative<int64_t commandLine::*>(f.target)) return " <integer>";
  return "";
}

}  // namespace

parsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  parsedCommandLine parsed;
  auto failWith = [&parsed](std::string message) {
    parsed.outcome = parseOutcome::error;
    parsed.message = std::move(message);
    return parsed;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone and "" are not flags
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is itself consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failWith(fmt::format("bad flag syntax: {}", arg));
    }
    ++i;
    std::optional<std::string_view> joined;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      joined = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const flagDef* flag = findFlag(name);
    if (!flag) {
      if (name == "h" || name == "help") {
        parsed.outcome = parseOutcome::help;
        return parsed;
      }
      return failWith(fmt::format("flag provided but not defined: -{}", name));
    }
    std::string_view value;
    if (joined) {
      value = *joined;
    } else if (isBoolean(*flag)) {
      value = "true";
    } else if (i < args.size()) {
      value = args[i++];
    } else {
      return failWith(fmt::format("flag needs an argument: -{}", name));
    }
    if (std::optional<std::string> bad = setValue(*flag, value, parsed.values)) {
      return failWith(std::move(*bad));
    }
  }
  parsed.values.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

std::string usageText(std::string_view program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const flagDef& f : kFlags) {
    out += fmt::format("  -{}{}\n        {}\n", f.name, typeWord(f), f.help);
  }
  out += '\n';
  out += kFlagNotes;
  return out;
}

}  // namespace ostrune
