// Fuzzes the UUID texts of the server's utility unit with any bytes.
//   - The API form keeps exactly the letters and digits, and converting it
//     again changes nothing; the spaced form's API form is the API form.
//   - A disk UUID becomes pairs of characters, none of them blank.
//   - The checks never fail on any length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/qorUtilUuid.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

std::string LettersAndDigits(const std::string& text) {
   std::string kept;
   for (char c : text) {
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
         kept += c;
      }
   }
   return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string input(reinterpret_cast<const char*>(data), size);
   QorUtil_IsValidUuid(input);
   QorUtil_IsSpacedUuid(input);

   const std::string jex = QorUtil_ConvertUuidToJexFormat(input);
   Check(LettersAndDigits(jex) == LettersAndDigits(input));
   Check(QorUtil_ConvertUuidToJexFormat(jex) == jex);
   const std::string spaced = QorUtil_ConvertUuidToSpacedFormat(input);
   Check(LettersAndDigits(spaced) == LettersAndDigits(input));
   Check(QorUtil_ConvertUuidToJexFormat(spaced) == jex);
   if (LettersAndDigits(input).size() == 32) {
      Check(QorUtil_IsValidUuid(jex) && spaced.size() == 47);
   }

   const std::string disk = QorUtil_ConvertDiskUuid(input);
   Check(disk.size() % 2 == 0 && disk.size() <= 2 * input.size());
   Check(disk.find(' ') == std::string::npos);
   return 0;
}
