// The few texts the program shows the person who started it (usage, command-line errors,
// -version), written where that person reads.
#pragma once

#include <string_view>

namespace ostrune {

enum class userStream { output, error };

// Writes `text` to standard output or error. On Windows the program has no console of its own:
// when the stream leads nowhere, the text goes to the console of the program that started it, if
// that has one (and is lost otherwise, as before). Only for what is shown before the program
// ends: a daemon tied to a console would end with it.
void showText(userStream stream, std::string_view text);

}  // namespace ostrune
