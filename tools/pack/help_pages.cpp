#include "pack/help_pages.h"

#include <fmt/format.h>

#include "base/text.h"

namespace ostrune::pack {
namespace {

// One line of text as roff shows it verbatim: a backslash is written \e, a dash \- (so that an
// option copied from the page is still typed with ASCII dashes), and a leading dot or apostrophe,
// which would start a request, is preceded by \&.
std::string roffLine(std::string_view line) {
  std::string out;
  if (!line.empty() && (line.front() == '.' || line.front() == '\'')) out = "\\&";
  for (char c : line) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Text kept as it is laid out: the help texts align their columns with spaces.
std::string verbatim(std::string_view text) {
  std::string out = ".nf\n";
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = std::min(text.find('\n', from), text.size());
    out += roffLine(text.substr(from, end - from)) + "\n";
    from = end + 1;
  }
  return out + ".fi\n";
}

std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find("\n\n", from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view block = text.substr(from, end - from);
    while (!block.empty() && block.back() == '\n') block.remove_suffix(1);
    if (!block.empty()) out.push_back(block);
    from = end + 2;
  }
  return out;
}

// The block without its first line ("Exit codes:").
std::string_view afterHeading(std::string_view block) {
  const size_t nl = block.find('\n');
  return nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
}

// "Usage: a\n       b" as "a\nb".
std::string synopsis(std::string_view block) {
  std::string out;
  size_t from = 0;
  while (from < block.size()) {
    const size_t end = std::min(block.find('\n', from), block.size());
    std::string_view line = block.substr(from, end - from);
    if (startsWith(line, "Usage:")) line.remove_prefix(6);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    out += std::string(line) + "\n";
    from = end + 1;
  }
  return out;
}

std::string words(const std::vector<std::string_view>& names, std::string_view prefix) {
  std::string out;
  for (std::string_view n : names) out += fmt::format("{}{}{}", out.empty() ? "" : " ", prefix, n);
  return out;
}

}  // namespace

std::string manPage(std::string_view overview, const std::vector<commandHelp>& commands,
                    std::string_view version) {
  const std::vector<std::string_view> blocks = paragraphs(overview);
  std::string name, usage, description, exitStatus;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::string_view b = blocks[i];
    if (i == 0) {
      // "ostrune-pack: what it is." as the NAME line "ostrune-pack - what it is".
      std::string_view what = b.substr(std::min(b.find(": "), b.size()));
      if (startsWith(what, ": ")) what.remove_prefix(2);
      if (!what.empty() && what.back() == '.') what.remove_suffix(1);
      name = fmt::format("ostrune\\-pack \\- {}\n", roffLine(what));
    } else if (startsWith(b, "Usage:")) {
      usage = verbatim(synopsis(b));
    } else if (startsWith(b, "Exit codes:")) {
      exitStatus = verbatim(afterHeading(b));
    } else {
      description += (description.empty() ? "" : ".PP\n") + verbatim(b);
    }
  }
  std::string page =
      fmt::format(".TH OSTRUNE\\-PACK 1 \"\" \"ostrune\\-pack {}\" \"User Commands\"\n", version);
  page += ".SH NAME\n" + name + ".SH SYNOPSIS\n" + usage + ".SH DESCRIPTION\n" + description;
  page += ".SH COMMANDS\n";
  for (const commandHelp& c : commands) {
    page += fmt::format(".SS {}\n", roffLine(c.name)) + verbatim(c.usage);
  }
  page += ".SH EXIT STATUS\n" + exitStatus;
  page += ".SH SEE ALSO\n.BR ostrune\\-updater (1)\n";
  return page;
}

std::string bashCompletion(const std::vector<commandHelp>& commands) {
  std::vector<std::string_view> names;
  for (const commandHelp& c : commands) names.push_back(c.name);
  const std::string list = words(names, "") + " help";
  std::string cases;
  for (const commandHelp& c : commands) {
    std::vector<std::string_view> all = c.options;
    all.insert(all.end(), c.switches.begin(), c.switches.end());
    all.push_back("help");
    cases += fmt::format("    {}) options=\"{}\" ;;\n", c.name, words(all, "--"));
  }
  return fmt::format(
      R"(# bash completion for ostrune-pack, made from its help texts when it was built.
_ostrune_pack() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} options
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "{0} --help --version" -- "$cur"))
    return
  fi
  case ${{COMP_WORDS[1]}} in
    help)
      [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W "{0}" -- "$cur"))
      return ;;
{1}    *) return ;;
  esac
  # Options after a dash; otherwise bash's own completion of file names.
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}}
complete -o default -o bashdefault -F _ostrune_pack ostrune-pack
)",
      list, cases);
}

}  // namespace ostrune::pack
