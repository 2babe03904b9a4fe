#include "json/shared_text.h"

#include <ostream>

namespace ostrune {

std::ostream& operator<<(std::ostream& out, const sharedText& t) { return out << t.view(); }

}  // namespace ostrune
