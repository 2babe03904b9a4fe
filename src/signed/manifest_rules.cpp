#include "signed/manifest_rules.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "signed/manifest_json.h"
#include "signed/patterns.h"

namespace ostrune {
namespace {

using namespace manifestRules;
namespace keys = manifestKeys;

ruleFault fault(manifestRule rule, std::string_view field, std::string value) {
  ruleFault f;
  f.rule = rule;
  f.field = field;
  f.value = std::move(value);
  return f;
}

ruleFault fault(manifestRule rule, std::string_view field, int64_t value) {
  return fault(rule, field, fmt::format("{}", value));
}

std::optional<ruleFault> identityFault(const manifest& m) {
  using enum manifestRule;
  if (m.Project != kProject) return fault(project, keys::kProject, m.Project);
  if (m.Protocol != kProtocol) return fault(protocol, keys::kProtocol, m.Protocol);
  if (m.Minecraft != kMinecraft) return fault(minecraft, keys::kMinecraft, m.Minecraft);
  if (m.Forge != kForge) return fault(forge, keys::kForge, m.Forge);
  if (m.Revision < kFirstRevision || m.Revision > kLastRevision) {
    return fault(revision, keys::kRevision, m.Revision);
  }
  if (!matchesPackVersionPattern(m.Version)) return fault(versionForm, keys::kVersion, m.Version);
  // The digits after "-r" are the revision itself, without leading zeros.
  if (!m.Version.ends_with(fmt::format("-r{}", m.Revision))) {
    return fault(versionRevision, keys::kVersion, m.Version);
  }
  return std::nullopt;
}

std::optional<ruleFault> countFault(const manifest& m) {
  if (m.Mods.empty()) return fault(manifestRule::noEntries, keys::kMods, 0);
  if (m.Mods.size() > kMaxEntries) {
    return fault(manifestRule::tooManyEntries, keys::kMods, static_cast<int64_t>(m.Mods.size()));
  }
  return std::nullopt;
}

// modURL(SHA256, File), compared without building it.
bool expectedURL(const manifestMod& mod) {
  const std::string_view url = mod.URL;
  const size_t digestAt = kURLPrefix.size(), fileAt = digestAt + mod.SHA256.size() + 1;
  return url.size() == fileAt + mod.File.size() && sameBytes(url.substr(0, digestAt), kURLPrefix) &&
         sameBytes(url.substr(digestAt, mod.SHA256.size()), mod.SHA256) && url[fileAt - 1] == '/' &&
         sameBytes(url.substr(fileAt), mod.File);
}

// What a name set's claim returns for a name that no entry held.
constexpr size_t kFree = SIZE_MAX;

// A name's hash, inline and eight bytes at a time (the last word as the name's last eight bytes),
// as sameBytes reads it: the library's string hash is a call per name. The names come from a
// signed manifest, so nothing here needs to resist chosen collisions; the final mix spreads every
// byte over both halves, the table's index and its tag.
class wordHash {
 public:
  explicit wordHash(size_t length) : h_(length * kMultiplier) {}
  void add(uint64_t word) { h_ = (h_ ^ word) * kMultiplier; }
  uint64_t done() const {
    uint64_t h = h_ ^ (h_ >> 33);
    h *= 0xFF51AFD7ED558CCD;
    return h ^ (h >> 33);
  }

 private:
  static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;
  uint64_t h_;
};

uint64_t nameHash(std::string_view name) {
  const size_t n = name.size();
  wordHash hash(n);
  const auto wordAt = [&](size_t at, size_t bytes) {
    uint64_t x = 0;
    std::memcpy(&x, name.data() + at, bytes);
    return x;
  };
  if (n < 8) {
    hash.add(wordAt(0, n));
  } else {
    for (size_t at = 0; at + 8 <= n; at += 8) hash.add(wordAt(at, 8));
    if (n % 8 != 0) hash.add(wordAt(n - 8, 8));
  }
  return hash.done();
}

// A set of at most `capacity` names, each claimed by an entry, in two arrays allocated up front,
// so that a manifest of thousands of entries costs no allocation per name: the names in the order
// claimed, and an open-addressing table (linear probing) of small slots, each the high half of a
// name's hash and its place in the list. A probe compares names only where those hash bits agree,
// so it rarely reads the bytes of another name, which lie anywhere in the payload. The viewed
// bytes must outlive the set.
class nameSet {
 public:
  explicit nameSet(size_t capacity)
      : slots_(std::bit_ceil(std::max<size_t>(capacity * 2, 16))), mask_(slots_.size() - 1) {
    claims_.reserve(capacity);
  }
  // kFree when `name` was free, which `entry` now claims; else the entry that claimed it. A plain
  // index, not an optional: returned through memory a byte at a time, that stalled every probe.
  size_t claim(std::string_view name, size_t entry) { return claim(name, nameHash(name), entry); }
  // The same, for a name whose nameHash is known.
  size_t claim(std::string_view name, uint64_t hash, size_t entry) {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (s.place == 0) {
        claims_.push_back({name, entry});
        s = {tag, static_cast<uint32_t>(claims_.size())};
        return kFree;
      }
      if (s.tag == tag && sameBytes(claims_[s.place - 1].name, name)) {
        return claims_[s.place - 1].entry;
      }
    }
  }

 private:
  struct claimed {
    std::string_view name;
    size_t entry;
  };
  struct slot {
    uint32_t tag = 0;
    uint32_t place = 0;  // 1 + the name's index in claims_; 0 for a free slot
  };
  std::vector<claimed> claims_;
  std::vector<slot> slots_;
  size_t mask_;
};

enum class letterCase { lower, upper };

// The folded names one after the other, allocated in full so that the set can point into it.
// Names that passed the file-name pattern are ASCII but for U+212A and U+017F, so the full case
// mapping is rarely needed; either way the result is never longer than the name, which is why
// the names' own length is room enough.
class foldedNames {
 public:
  foldedNames(letterCase to, size_t totalBytes, size_t count) : to_(to), seen_(count) {
    text_.resize(totalBytes);
  }
  // As nameSet::claim, for the folded name.
  size_t claim(std::string_view name, size_t entry) {
    char* out = text_.data() + used_;
    size_t length = name.size();
    uint64_t hash = 0;
    if (!foldASCII(name, out, hash)) [[unlikely]] {
      allASCII_ = false;
      const std::string full = to_ == letterCase::lower ? toLower(name) : toUpper(name);
      length = full.size();
      full.copy(out, length);
      hash = nameHash(std::string_view(out, length));
    }
    used_ += length;
    return seen_.claim(std::string_view(out, length), hash, entry);
  }
  // Whether every name claimed so far was ASCII.
  bool allASCII() const { return allASCII_; }

 private:
  // Writes `name` to `out` with its ASCII letters folded, eight bytes at a time (the high bit of
  // a letter's byte, shifted down to 0x20, flips its case), and the folded name's nameHash to
  // `hash` from the same words; false when the name is not ASCII, and is then folded again in
  // full.
  bool foldASCII(std::string_view name, char* out, uint64_t& hash) const {
    const unsigned char lo = to_ == letterCase::lower ? 'A' : 'a';
    const unsigned char hi = lo + 25;
    uint64_t high = 0;
    wordHash folded(name.size());
    const auto foldWord = [&](size_t at) {
      uint64_t x;
      std::memcpy(&x, name.data() + at, sizeof x);
      high |= x;
      x ^= bytesInRange(x, lo, hi) >> 2;
      std::memcpy(out + at, &x, sizeof x);
      folded.add(x);
    };
    if (name.size() < 8) {
      const char first = static_cast<char>(lo), last = static_cast<char>(hi);
      for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        high |= static_cast<unsigned char>(c);
        out[i] = c >= first && c <= last ? static_cast<char>(c ^ 0x20) : c;
      }
      hash = nameHash(std::string_view(out, name.size()));
      return (high & 0x80) == 0;
    }
    for (size_t at = 0; at + 8 <= name.size(); at += 8) foldWord(at);
    // The rest as the last eight bytes, some of them folded again from the name itself.
    if (name.size() % 8 != 0) foldWord(name.size() - 8);
    hash = folded.done();
    return (high & kEachByte * 0x80) == 0;
  }

  letterCase to_;
  std::string text_;  // never grows, so that the set can point into it
  size_t used_ = 0;
  bool allASCII_ = true;
  nameSet seen_;
};

// The entries' rules, entry by entry and each check in turn; ids are unique exactly, and file
// names without regard to case both lower-cased and upper-cased: NTFS compares names through its
// upper-case table, under which U+017F and S are one letter though their lower cases differ, and
// the lower-case rule already refuses U+212A beside k. The upper-cased names are compared last,
// after every other check of every entry, and only when a name is not ASCII: ASCII names that
// differ lower-cased differ upper-cased too.
class entryWalk {
 public:
  explicit entryWalk(const std::vector<manifestMod>& mods)
      : mods_(mods),
        total_(fileBytes(mods)),
        lowered_(letterCase::lower, total_, mods.size()),
        ids_(mods.size()) {}

  // Hands each entry's first fault to `sink`, which says whether to go on.
  template <class Sink>
  void run(Sink& sink) {
    // Every entry's checks on its own first; then, entry by entry, its claims of a name and an
    // id, each in its place among those checks. A claim waits for the memory of its table: in a
    // loop this short, the processor overlaps the claims of several entries.
    std::vector<std::optional<manifestRule>> own(mods_.size());
    for (size_t i = 0; i < mods_.size(); ++i) own[i] = ownFault(mods_[i]);
    std::vector<bool> refused;  // only once an entry is at fault and the walk goes on
    for (size_t i = 0; i < mods_.size(); ++i) {
      std::optional<ruleFault> f = firstFault(i, own[i]);
      if (f) [[unlikely]] {
        if (!sink(std::move(*f))) return;
        refused.resize(mods_.size());
        refused[i] = true;
      }
    }
    // Every entry that is not refused claimed its lower-cased name.
    if (lowered_.allASCII()) return;
    foldedNames uppered(letterCase::upper, total_, mods_.size());
    for (size_t i = 0; i < mods_.size(); ++i) {
      if (!refused.empty() && refused[i]) continue;
      if (const size_t earlier = uppered.claim(mods_[i].File, i); earlier != kFree) {
        if (!sink(clash(manifestRule::fileTaken, keys::kFile, i, mods_[i].File, earlier))) return;
      }
    }
  }

 private:
  static size_t fileBytes(const std::vector<manifestMod>& mods) {
    size_t total = 0;
    for (const manifestMod& mod : mods) total += mod.File.size();
    return total;
  }

  // Out of line and apart: building a fault's texts inline would weigh on the checks of every
  // entry, which nearly always pass.
  [[gnu::noinline, gnu::cold]] static ruleFault at(size_t entry, manifestRule rule,
                                                   std::string_view field, std::string_view value) {
    ruleFault f = fault(rule, field, std::string(value));
    f.entry = entry;
    return f;
  }
  [[gnu::noinline, gnu::cold]] static ruleFault at(size_t entry, manifestRule rule,
                                                   std::string_view field, int64_t value) {
    return at(entry, rule, field, fmt::format("{}", value));
  }
  [[gnu::noinline, gnu::cold]] static ruleFault clash(manifestRule rule, std::string_view field,
                                                      size_t entry, std::string_view value,
                                                      size_t earlier) {
    ruleFault f = at(entry, rule, field, value);
    f.earlier = earlier;
    return f;
  }

  // The first rule that `mod` breaks by itself, whatever the other entries hold: the entry
  // rules in their order, but for the two clashes.
  static std::optional<manifestRule> ownFault(const manifestMod& mod) {
    using enum manifestRule;
    if (!validSignedName(mod.File)) return fileName;
    if (!matchesIDPattern(mod.ID)) return id;
    if (mod.Version < 1) return entryVersion;
    if (!matchesDigestPattern(mod.SHA256)) return digest;
    if (mod.Size < kMinFileSize || mod.Size > kMaxFileSize) return size;
    if (!expectedURL(mod)) return url;
    return std::nullopt;
  }

  // Entry i's first fault, `own` being its ownFault: the clashes come in between.
  std::optional<ruleFault> firstFault(size_t i, std::optional<manifestRule> own) {
    using enum manifestRule;
    const manifestMod& mod = mods_[i];
    if (own == fileName) return ownFaultOf(i, fileName);
    if (const size_t earlier = lowered_.claim(mod.File, i); earlier != kFree) {
      return clash(fileTaken, keys::kFile, i, mod.File, earlier);
    }
    if (own == id) return ownFaultOf(i, id);
    if (const size_t earlier = ids_.claim(mod.ID, i); earlier != kFree) {
      return clash(idTaken, keys::kID, i, mod.ID, earlier);
    }
    if (own) return ownFaultOf(i, *own);
    return std::nullopt;
  }

  // Entry i's fault for `rule`, one that ownFault returns, with the member it concerns.
  [[gnu::noinline, gnu::cold]] ruleFault ownFaultOf(size_t i, manifestRule rule) const {
    using enum manifestRule;
    const manifestMod& mod = mods_[i];
    switch (rule) {
      case fileName:
        return at(i, rule, keys::kFile, mod.File);
      case id:
        return at(i, rule, keys::kID, mod.ID);
      case entryVersion:
        return at(i, rule, keys::kModVersion, mod.Version);
      case digest:
        return at(i, rule, keys::kSHA256, mod.SHA256);
      case size:
        return at(i, rule, keys::kSize, mod.Size);
      default:
        return at(i, url, keys::kURL, mod.URL);
    }
  }

  const std::vector<manifestMod>& mods_;
  size_t total_;
  foldedNames lowered_;
  nameSet ids_;
};

// Hands each fault to `sink` in order, for as long as it says to go on.
template <class Sink>
void walkRules(const manifest& m, Sink& sink) {
  if (std::optional<ruleFault> f = identityFault(m); f && !sink(std::move(*f))) return;
  if (std::optional<ruleFault> f = countFault(m); f && !sink(std::move(*f))) return;
  entryWalk(m.Mods).run(sink);
}

// Whether two points stand side by side in `name`, a name that matched the file-name pattern.
// Eight bytes at a time where the name is ASCII, as nearly every one is: a word's points have
// their high bits set, and a bit that meets its neighbour's after a shift of one byte marks a
// pair. The words overlap by a byte, so that each pair lies within one of them.
bool hasDoublePoint(std::string_view name) {
  const size_t n = name.size();
  const auto pairIn = [&](size_t at) {
    uint64_t x;
    std::memcpy(&x, name.data() + at, sizeof x);
    const uint64_t points = bytesInRange(x, '.', '.');
    return (x & kEachByte * 0x80) != 0 || (points & (points << 8)) != 0;
  };
  if (n >= 8) {
    bool found = false;
    for (size_t at = 0; at + 8 <= n; at += 7) found |= pairIn(at);
    if (!(found | pairIn(n - 8))) return false;
  }
  // A short name, a name beyond ASCII, or one that has a pair: byte by byte.
  for (size_t i = 1; i < n; ++i) {
    if (name[i] == '.' && name[i - 1] == '.') return true;
  }
  return false;
}

}  // namespace

bool validSignedName(std::string_view name) {
  return matchesFileNamePattern(name) && !hasDoublePoint(name) && !matchesReservedNamePattern(name);
}

bool isEntryRule(manifestRule rule) { return rule >= manifestRule::fileName; }

std::optional<ruleFault> firstRuleFault(const manifest& m) {
  std::optional<ruleFault> first;
  auto stop = [&](ruleFault&& f) {
    first = std::move(f);
    return false;
  };
  walkRules(m, stop);
  return first;
}

std::vector<ruleFault> everyRuleFault(const manifest& m) {
  std::vector<ruleFault> all;
  auto keep = [&](ruleFault&& f) {
    all.push_back(std::move(f));
    return true;
  };
  walkRules(m, keep);
  return all;
}

}  // namespace ostrune
