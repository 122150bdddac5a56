// Where the lines of a file the tool reads end: at "\n", "\r" or "\r\n",
// whatever system wrote it. The host-id file and the agent's result file
// are split alike; their readers end a last line without one at the end of
// the file.
#pragma once

namespace Trevalo {

// Told the file's bytes in order, across any reads, says what each is.
class LineBreaks {
public:
   enum class Byte {
      Text,     // a byte of the line
      LineEnd,  // ends the line
      Skipped,  // the "\n" of a "\r\n" whose "\r" ended the line
   };

   Byte Take(char c) {
      if (_afterCarriageReturn) {
         _afterCarriageReturn = false;
         if (c == '\n') {
            return Byte::Skipped;
         }
      }
      if (c == '\n' || c == '\r') {
         _afterCarriageReturn = c == '\r';
         return Byte::LineEnd;
      }
      return Byte::Text;
   }

private:
   bool _afterCarriageReturn = false;
};

}  // namespace Trevalo
