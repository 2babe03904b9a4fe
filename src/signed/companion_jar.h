// Recognising the companion jar, the game-side mod that starts this program: a zip whose central
// directory lists both the Forge mod descriptor and the companion's main class. The updater looks
// for it to find its own jar; ostrune-pack refuses a pack without it.
#pragma once

#include <string>
#include <string_view>

namespace ostrune {

inline constexpr std::string_view kCompanionMainClass =
    "com/ostrune/backgroundupdater/BackgroundUpdaterMain.class";

// The first companion jar in `folder`: the usual name first, then the other *.jar names (any
// letter case) in byte-wise order; empty when there is none. The folder is listed only when the
// usual name is not a companion jar, so only then does a folder that cannot be listed give empty.
std::string findSelfJar(const std::string& folder);
bool validSelfJar(const std::string& path);

}  // namespace ostrune
