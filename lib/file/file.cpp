// PLACEHOLDER(Base library: files and temporary directories) File_Rotate
// only shifts stem-0 .. stem-(n-1) up by one and renames the file to
// stem-0, whatever the renumber flag; it reports no new name.
#include "lib/file/file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void File_Rotate(const char* path, int n, bool, char** newFileName) {
   if (newFileName != nullptr) {
      *newFileName = nullptr;
   }
   std::string full(path);
   size_t dot = full.rfind('.');
   size_t slash = full.rfind('/');
   if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      dot = full.size();
   }
   std::string stem = full.substr(0, dot);
   std::string extension = full.substr(dot);
   auto numbered = [&](int i) { return stem + "-" + std::to_string(i) + extension; };
   remove(numbered(n - 1).c_str());
   for (int i = n - 2; i >= 0; i--) {
      rename(numbered(i).c_str(), numbered(i + 1).c_str());
   }
   rename(path, numbered(0).c_str());
}
