// How a mods folder differs from a manifest: listed files that are missing or differ, and jars
// that the manifest does not list.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/fileio.h"
#include "signed/file_check.h"
#include "signed/manifest.h"

namespace ostrune {

struct packChanges {
  std::vector<const manifestMod*> missing;  // in manifest order; point into the manifest
  std::vector<std::string> extras;          // names as on disk, in folder order
  // Ready files whose mod the manifest does not list, by the rule for extras (names as on disk,
  // in folder order); they wait for no later pass.
  std::vector<std::string> staleReady;
  // Partial downloads of a digest that no entry lists; no download will continue them.
  std::vector<std::string> stalePartials;
};

// Every entry whose file in `modsDir` fails its full check is missing. Every non-directory whose
// name, lower-cased, ends in ".jar" is an extra unless it is a listed file: its lower-cased name
// is a listed name lower-cased, and it either has that name exactly or is the same file on disk
// (a case-insensitive file system). On a case-sensitive one, `ALPHA.JAR` beside a listed
// `alpha.jar` is another jar that the game would load too. The files are checked by `checker`.
result<packChanges> comparePack(const std::string& modsDir, const manifest& m,
                                fileChecker& checker);

// The extras of `folder` (the entries of `modsDir` in listing order) against `m`'s names.
std::vector<std::string> unlistedJars(const std::string& modsDir,
                                      const std::vector<dirEntry>& folder, const manifest& m);
// The ready files of `folder` whose name without the ready suffix would be an extra.
std::vector<std::string> staleReadyFiles(const std::string& modsDir,
                                         const std::vector<dirEntry>& folder, const manifest& m);
// The partial downloads of `folder` whose digest is no entry's.
std::vector<std::string> stalePartialDownloads(const std::vector<dirEntry>& folder,
                                               const manifest& m);

// At most four "+ " and "- " lines, missing files first, then "... ещё %d" with the rest.
std::vector<std::string> detailsLines(const packChanges& changes);

}  // namespace ostrune
