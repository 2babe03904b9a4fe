#include "pack/command_args.h"

#include <algorithm>

#include "base/text.h"

namespace ostrune::pack {

const errorKind wrongCommandLine{"wrong command line"};

std::string commandArgs::get(std::string_view name) const {
  const auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

namespace {

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string closestName(std::string_view typed, const std::vector<std::string_view>& candidates) {
  std::string best;
  size_t bestDistance = std::string::npos;
  const std::string lowered = asciiLower(typed);
  for (std::string_view c : candidates) {
    const size_t d = editDistance(lowered, c);
    // A typo of one or two letters (one for short names), or the start of the name.
    const bool near =
        d <= (c.size() <= 4 ? 1u : 2u) || (lowered.size() >= 3 && c.starts_with(lowered));
    if (near && d < bestDistance) {
      best = std::string(c);
      bestDistance = d;
    }
  }
  return best;
}

result<commandArgs> parseCommandArgs(const std::vector<std::string>& args,
                                     const std::vector<std::string_view>& known,
                                     const std::vector<std::string_view>& switchNames) {
  std::vector<std::string_view> every = known;
  every.insert(every.end(), switchNames.begin(), switchNames.end());
  every.push_back("help");
  const auto unknown = [&](std::string_view shown, std::string_view name) {
    const std::string near = closestName(name, every);
    return fail(near.empty() ? fmt::format("unknown option {}", shown)
                             : fmt::format("unknown option {}; did you mean --{}?", shown, near));
  };
  commandArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    if (arg == "--") {
      out.positional.insert(out.positional.end(), args.begin() + static_cast<ptrdiff_t>(i) + 1,
                            args.end());
      break;
    }
    if (!startsWith(arg, "--")) {
      // A single dash is how other tools spell options; this one spells them with two.
      if (arg.size() > 1 && arg[0] == '-') {
        const std::string name = arg.substr(1, arg.find('=') - 1);
        return unknown(arg.substr(0, arg.find('=')), name);
      }
      out.positional.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (std::find(switchNames.begin(), switchNames.end(), name) != switchNames.end()) {
      if (eq != std::string::npos) return fail(fmt::format("--{} takes no value", name));
      out.switches.insert(name);
      continue;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return unknown("--" + name, name);
    }
    if (eq != std::string::npos) {
      out.options[name] = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      out.options[name] = args[++i];
    } else {
      return fail(fmt::format("--{} needs a value", name));
    }
  }
  return out;
}

error checkRequired(const commandArgs& args, const std::vector<std::string_view>& required) {
  for (std::string_view name : required) {
    if (name.find('|') == std::string_view::npos) {
      if (args.get(name).empty()) return error::make(fmt::format("--{} is required", name));
      continue;
    }
    std::string shown;
    bool given = false;
    for (size_t from = 0; from <= name.size() && !given;) {
      const size_t bar = std::min(name.find('|', from), name.size());
      const std::string_view alternative = name.substr(from, bar - from);
      given = args.options.contains(alternative);
      shown += fmt::format("{}--{}", shown.empty() ? "" : " or ", alternative);
      from = bar + 1;
    }
    if (!given) return error::make(shown + " is required");
  }
  return {};
}

}  // namespace ostrune::pack
