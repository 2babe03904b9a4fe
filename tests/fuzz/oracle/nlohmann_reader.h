// The record reader's syntax as it was before the program parsed JSON itself: nlohmann/json's SAX
// parser behind a pass (json_input.h) that turns the parser's strictness into the reader's rules,
// feeding the same record writer. Kept only as the oracle of the differential fuzz target
// json_record_fuzz.
#pragma once

#include <string_view>

#include "json/json_record.h"

namespace ostrune::oracle {

jsonReadOutcome readJSONIntoWithNlohmann(std::string_view text, void* record,
                                         const jsonShape& shape);

}  // namespace ostrune::oracle
