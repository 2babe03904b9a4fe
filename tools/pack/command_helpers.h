// What several commands share: reading their common options, naming the option at fault, the
// progress line of long work, telling a bare manifest from an envelope, and one notification
// with its report.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pack/command.h"
#include "pack/command_args.h"
#include "pack/manifest_builder.h"
#include "pack/notify.h"
#include "pack/pack_folder.h"

namespace ostrune::pack {

// "hashed 120/300 jars" on one line of a terminal, redrawn at most ten times a second.
class progressLine {
 public:
  progressLine(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  ~progressLine() { end(); }
  progressFn callback();

 private:
  void end();
  std::ostream& err_;
  const bool terminal_;
  std::string stage_;
  bool open_ = false;
  std::chrono::steady_clock::time_point drawn_{};
};

// build's and publish's options of the manifest. `next` is allowed where a pack directory says
// what the current revision is.
result<buildRequest> buildOptions(const commandArgs& a, bool nextAllowed);

// A file or key named by an option could not be used: the message says which option.
error optionFault(std::string_view option, const error& e);

// A JSON object with the members of a manifest and no "payload": a manifest nobody signed yet.
bool bareManifest(std::string_view text);

// An AGE option into `into`, which keeps its default when the option is not given.
template <class duration>
error ageOption(const commandArgs& a, std::string_view name, duration& into) {
  if (!a.options.contains(name)) return {};
  result<std::chrono::seconds> age = parseAge(name, a.get(name));
  if (!age) return age.error();
  into = *age;
  return {};
}

// --spread and --retry-for, shared by notify and publish --notify.
error notifyOptions(const commandArgs& a, notifyRequest& request);

// Sends the message, saying each retry on standard error, and prints what the publisher answered.
error notifyAndReport(notifyRequest request, const commandContext& c);

}  // namespace ostrune::pack
