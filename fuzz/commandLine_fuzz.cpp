// Fuzzes the command-line splitter: every text splits without fault, no
// word holds a line feed, the runtime's entry point agrees, and the words
// written back with double quotes (escaping backslashes and both quotes)
// split into the same words again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fundix/main/stringUtil.h"
#include "fundix/system/commandLine.h"

namespace {

std::string Quote(const std::string& word) {
   std::string quoted = "\"";
   for (char c : word) {
      if (c == '\\' || c == '"' || c == '\'') {
         quoted += '\\';
      }
      quoted += c;
   }
   return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   std::vector<std::string> words;
   Fundix::System::SplitCommandLine(text, words);
   if (words.size() > text.size()) {
      abort();
   }
   std::string joined;
   for (const std::string& word : words) {
      if (word.find('\n') != std::string::npos || word.size() > text.size()) {
         abort();
      }
      joined += Quote(word) + " ";
   }
   std::vector<std::string> again;
   Fundix::SplitCommandLine(text, again);
   if (again != words) {
      abort();
   }
   Fundix::System::SplitCommandLine(joined, again);
   if (again != words) {
      abort();
   }
   return 0;
}
