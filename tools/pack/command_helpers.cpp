#include "pack/command_helpers.h"

#include <fmt/format.h>

#include "base/duration.h"
#include "base/text.h"
#include "signed/manifest_json.h"

namespace ostrune::pack {
namespace {

// Large packs take a moment to hash and copy; below this the line would only flicker.
constexpr size_t kProgressFromJars = 50;

}  // namespace

progressFn progressLine::callback() {
  if (!terminal_) return {};
  return [this](std::string_view stage, size_t done, size_t total) {
    if (total < kProgressFromJars) return;
    if (stage != stage_) {
      end();
      stage_ = std::string(stage);
    }
    const auto now = std::chrono::steady_clock::now();
    if (done < total && open_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    open_ = true;
    err_ << fmt::format("\r{} {}/{} jars", stage, done, total) << std::flush;
    if (done == total) end();
  };
}

void progressLine::end() {
  if (open_) err_ << "\n" << std::flush;
  open_ = false;
}

result<buildRequest> buildOptions(const commandArgs& a, bool nextAllowed) {
  const std::string text = a.get("revision");
  buildRequest request{a.get("mods"), 0, a.get("date"), a.has("no-companion"), {}};
  if (text == "next") {
    if (!nextAllowed) {
      return fail(error::make(
          "--revision next: build has no pack directory to count from; give a number, or "
          "publish --revision next",
          wrongCommandLine));
    }
    return request;
  }
  const parsedInt revision = parseInt64(text);
  if (!revision.value) {
    return fail(fmt::format("--revision \"{}\": not a whole number (or next)", text));
  }
  request.revision = *revision.value;
  return request;
}

error optionFault(std::string_view option, const error& e) {
  return error::make(fmt::format("--{}: {}", option, e.message()));
}

bool bareManifest(std::string_view text) {
  manifest m;
  signedEnvelope e;
  return !readJSON(text, e, ostrune::envelopeFields()) && e.Payload.empty() &&
         !readJSON(text, m, manifestFields()) && (!m.Mods.empty() || !m.Version.empty());
}

error notifyOptions(const commandArgs& a, notifyRequest& request) {
  if (a.options.contains("spread")) {
    result<std::chrono::seconds> spread = parseSpread(a.get("spread"));
    if (!spread) return spread.error();
    request.spread = *spread;
  }
  return ageOption(a, "retry-for", request.retryFor);
}

error notifyAndReport(notifyRequest request, const commandContext& c) {
  result<publisherAnswer> answer =
      notifyWithRetry(request, [&c](const error& failure, std::chrono::milliseconds wait) {
        c.err << fmt::format("{}; trying again in {}\n", failure.message(), formatDuration(wait));
      });
  if (!answer) return answer.error();
  const std::string count = subscriberCount(answer->body);
  std::string counted;
  if (answer->redisChannel) {
    counted =
        "; the subscriber count of a Redis channel is not the number of open streams, so "
        "it is not shown";
  } else if (!count.empty()) {
    counted = "; active subscribers: " + count;
  }
  c.out << fmt::format("{}: sent event {} with data \"{}\"{}\n", request.url, request.event,
                       notifyData(request), counted);
  return {};
}

}  // namespace ostrune::pack
