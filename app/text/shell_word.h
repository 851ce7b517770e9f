// A word as a shell reads it back: for the commands a message tells the user to run.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The word unchanged when every character is one the shell takes literally (letters, digits
// and "%+,-./:=@_"), else in single quotes, each quote inside written '\''.
std::string ShellWord(std::string_view word);

}  // namespace app
