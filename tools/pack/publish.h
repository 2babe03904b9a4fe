// One step from a folder of jars to a pack directory that the pack server (or any static web
// server) serves: build, sign, copy the jars into place, and replace the envelope last.
#pragma once

#include <string>

#include "base/error.h"
#include "pack/manifest_builder.h"
#include "signed/manifest.h"

namespace ostrune::pack {

struct publishRequest {
  buildRequest build;
  std::string keyPath;  // the PEM private key
  std::string packDir;
};

struct publishResult {
  std::string envelopePath;
  manifest published;
  int copied = 0;  // jars copied; the others were in place already
};

// Refuses a revision lower than the one published there, or the same revision with other
// contents, as the updater would. Jars of earlier revisions stay, for clients still on them.
result<publishResult> publishPack(const publishRequest& request);

}  // namespace ostrune::pack
