// Cuts an SQL script file into statements at a delimiter character.
//
// Blanks, tabs, line feeds and comments ("/* ... */", "-- ..." to the end
// of the line) between statements are passed over; a carriage return is an
// ordinary character. Inside a statement a delimiter does not count within
// a quoted string ('...'), a quoted name ("..."), a dollar-quoted body
// ($$ ... $$ or $tag$ ... $tag$) or a comment. Text after the last
// delimiter is the last statement.
#pragma once

#include <cstdint>
#include <string>

namespace JexKdb {

class KdbScriptReader {
public:
   // Reads the whole file; the file errors of the system factory pass.
   explicit KdbScriptReader(const std::string& path);

   // The next statement without its delimiter, or null once the text is
   // exhausted. Valid until the next call.
   const std::string* NextStatement(char delimiter);

   const std::string& GetText() const { return _text; }

private:
   // Passes over white space and comments; false when nothing else is left
   // (or a comment is not closed).
   bool SkipSpaceAndComments();
   // The end of the quoted part or comment that starts at i (past its
   // closing characters), or i when none starts there.
   size_t SkipQuoted(size_t i) const;
   size_t SkipDollarQuoted(size_t i) const;

   std::string _text;
   size_t _position = 0;
   std::string _current;
};

}  // namespace JexKdb
