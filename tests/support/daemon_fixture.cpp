#include "support/daemon_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "support/test_jars.h"
#include "updater/app_paths.h"
#include "updater/properties.h"

namespace ostrune::testing {
namespace {

updater& makeUpdater(const std::string& gameDir, const std::string& origin, const clock& clk,
                     const std::string& pinnedKey) {
  appPaths paths = buildPaths(gameDir, "", "");
  const error made = createDirectories(paths.dataDir);
  EXPECT_TRUE(made.ok()) << made.message();
  return keptForProcess<updater>(std::move(paths), httpClient(), packTrust{origin, pinnedKey}, clk);
}

std::map<std::string, std::string> propertiesAt(const std::string& path) {
  const auto text = ostrune::readFile(path);
  if (!text) return {};
  return parseProperties(*text);
}

// Replaced by a rename, so that the daemon's threads never see it half-written.
void replaceFile(const std::string& path, std::string_view text) {
  const std::string temp = path + ".new";
  testing::writeFile(temp, text);
  const error renamed = renameReplace(temp, path);
  EXPECT_TRUE(renamed.ok()) << renamed.message();
}

}  // namespace

daemonFixture::daemonFixture(const std::string& origin, const clock& clk,
                             const std::string& pinnedKey)
    : u(makeUpdater(dir_.path(), origin, clk, pinnedKey)) {}

void daemonFixture::writeSettings(std::string_view text) const {
  replaceFile(paths().settingsFile, text);
}

void daemonFixture::writeGameMarker(std::string_view text) const {
  replaceFile(paths().gameMarker, text);
}

std::vector<logEntry> daemonFixture::log() const {
  std::vector<logEntry> entries;
  const std::string text = ostrune::readFile(paths().logFile).value_or("");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    // "[YYYY-MM-DD HH:MM:SS] [LEVEL] message"; other lines continue the message before them.
    const size_t levelEnd = line.find("] ", 23);
    if (line.size() > 23 && line.starts_with('[') && line[20] == ']' && line[22] == '[' &&
        levelEnd != std::string_view::npos) {
      entries.push_back(
          {std::string(line.substr(23, levelEnd - 23)), std::string(line.substr(levelEnd + 2))});
    } else if (!entries.empty()) {
      entries.back().message += "\n" + std::string(line);
    }
  }
  return entries;
}

std::vector<std::string> daemonFixture::logged(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const logEntry& e : log()) {
    if (e.message.starts_with(prefix)) out.push_back(e.message);
  }
  return out;
}

std::map<std::string, std::string> daemonFixture::status() const {
  return propertiesAt(paths().statusFile);
}

std::string daemonFixture::verifiedState() const {
  const auto fields = propertiesAt(joinPath({paths().dataDir, "verified-status.properties"}));
  const auto it = fields.find("state");
  return it == fields.end() ? std::string() : it->second;
}

publishedMod publishMod(eventStreamServer& server, const signingKey& key, int64_t revision,
                        std::string_view label) {
  publishedMod mod;
  mod.bytes = modJarBytes(label);
  mod.entry = signedEntry("alpha", "alpha.jar", mod.bytes);
  server.setFile(mod.entry.URL, mod.bytes);
  server.setFile(std::string(config::kManifestPath),
                 key.envelope(manifestJSON(revision, {mod.entry})));
  return mod;
}

bool waitUntil(const std::function<bool()>& done, std::string_view what) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "gave up waiting: " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ostrune::testing
