// Splitting one command-line text into its words, the way a command line is
// written by hand: blanks and tabs separate words, single and double quotes
// group text that holds blanks, and a backslash takes the next character
// literally (except inside single quotes). No variables, globbing or other
// shell syntax.
#pragma once

#include <string>
#include <vector>

namespace Fundix::System {

// Clears words, then appends the words of the text in order. Never fails.
//
// - Either quote character closes a quoted part, whichever one opened it.
// - A quoted part and the text next to it form one word; two quotes in a
//   row standing alone make an empty word.
// - A line feed ends a word, even inside quotes; an escaped line feed and a
//   line feed between words disappear.
// - An escaped blank between words starts the next word.
// - Carriage returns and other control bytes are ordinary characters.
void SplitCommandLine(const std::string& text, std::vector<std::string>& words);

}  // namespace Fundix::System
