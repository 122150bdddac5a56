// Fuzzes the escaped-list splitter and the version comparison with texts
// from outside. The input is cut at its first NUL into two texts.
//   - Splitting never fails; joining the strings and splitting again gives
//     them back, and the join escapes every NUL away.
//   - Comparison is a total order on the five numbers read: antisymmetric
//     and reflexive.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/unicode/unicode.h"
#include "lib/user/userUtil.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

void CheckSplit(const std::string& text) {
   size_t count = 0;
   char** list = Util_SplitEscapedList(text.c_str(), &count);
   Check(list != nullptr && list[count] == nullptr);
   char* joined = Util_JoinEscapedList(list, count);
   Check(joined != nullptr);
   size_t again = 0;
   char** back = Util_SplitEscapedList(joined, &again);
   Check(back != nullptr && again == count);
   for (size_t i = 0; i < count; i++) {
      Check(strcmp(list[i], back[i]) == 0);
   }
   free(joined);
   Unicode_FreeList(list, (ssize_t)count);
   Unicode_FreeList(back, (ssize_t)again);
}

void CheckCompare(const std::string& a, const std::string& b) {
   int forward = Util_CompareVersionText(a.c_str(), b.c_str());
   Check(forward >= -1 && forward <= 1);
   Check(Util_CompareVersionText(b.c_str(), a.c_str()) == -forward);
   Check(Util_CompareVersionText(a.c_str(), a.c_str()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string input((const char*)data, size);
   size_t cut = input.find('\0');
   std::string first = input.substr(0, cut);
   std::string second = cut == std::string::npos ? std::string() : input.substr(cut + 1);
   second = second.substr(0, second.find('\0'));
   CheckSplit(first);
   CheckSplit(second);
   CheckCompare(first, second);
   return 0;
}
