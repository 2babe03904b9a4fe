// Placeholder until the update pass lands: the manual run ends with a clear error.
#include "updater/updater.h"

namespace ostrune {

error updater::updateOnce(const cancelToken&, std::string_view) {
  return error::make("update pass is not built yet");
}

}  // namespace ostrune
