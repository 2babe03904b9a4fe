#include "pack/value_forms.h"

#include <functional>
#include <map>

#include "base/text.h"
#include "pack/canary.h"
#include "pack/manifest_builder.h"
#include "pack/notify.h"
#include "pack/pack_folder.h"

namespace ostrune::pack {

result<std::pair<std::string, int>> listenAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  const parsedInt port =
      colon == std::string_view::npos ? parsedInt{} : parseInt64(text.substr(colon + 1));
  if (!port.value || *port.value < 0 || *port.value > 65535) {
    return fail(fmt::format("--listen {}: not HOST:PORT", text));
  }
  std::string host(text.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::pair{host, static_cast<int>(*port.value)};
}

namespace {

using formCheck = std::function<error(std::string_view)>;

error revisionForm(std::string_view text) {
  if (text == "next" || parseInt64(text).value) return {};
  return error::make(fmt::format("--revision \"{}\": not a whole number (or next)", text));
}

error dateForm(std::string_view text) {
  if (validDateLabel(text)) return {};
  return error::make(
      fmt::format("--date \"{}\": not a calendar date of the form YYYY.MM.DD", text));
}

// An AGE option's form, named in the refusal.
formCheck ageForm(std::string_view option) {
  return [option](std::string_view text) {
    result<std::chrono::seconds> age = parseAge(option, text);
    return age ? error() : age.error();
  };
}

error originForm(std::string_view text) {
  result<std::string> origin = packOrigin(text);
  return origin ? error() : origin.error();
}

error listenForm(std::string_view text) {
  result<std::pair<std::string, int>> address = listenAddress(text);
  return address ? error() : address.error();
}

// Options keep one meaning across the commands that take them, so one table serves them all;
// arguments are named as in the usage texts.
const std::map<std::string_view, formCheck, std::less<>>& optionForms() {
  static const std::map<std::string_view, formCheck, std::less<>> forms = {
      {"revision", revisionForm},
      {"date", dateForm},
      {"min-age", ageForm("min-age")},
      {"wait", ageForm("wait")},
      {"url", originForm},
      {"listen", listenForm},
      {"event", checkEventName},
      {"spread", ageForm("spread")},
      {"retry-for", ageForm("retry-for")},
      {"notify",
       [](std::string_view url) {
         const error e = checkNotifyURL(url);
         return e ? error::make("--notify " + e.message()) : error();
       }},
  };
  return forms;
}

const std::map<std::string_view, formCheck, std::less<>>& argumentForms() {
  static const std::map<std::string_view, formCheck, std::less<>> forms = {
      {"URL", checkNotifyURL},
  };
  return forms;
}

}  // namespace

error checkValueForms(const commandArgs& args,
                      const std::vector<std::string_view>& positionalNames) {
  for (const auto& [name, value] : args.options) {
    const auto form = optionForms().find(name);
    if (form == optionForms().end()) continue;
    if (error e = form->second(value)) return e;
  }
  for (size_t i = 0; i < positionalNames.size() && i < args.positional.size(); ++i) {
    const auto form = argumentForms().find(positionalNames[i]);
    if (form == argumentForms().end()) continue;
    if (error e = form->second(args.positional[i])) return e;
  }
  return {};
}

}  // namespace ostrune::pack
