#include "common/qorUtilVersion.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "common/qorUtilInternal.h"
#include "fundix/main/stringUtil.h"
#include "idlex/core/types.h"

using QorUtilInternal::IsAsciiDigit;
using QorUtilInternal::Logger;

namespace {

constexpr char kExperimental[] = "e.x.p";

bool IsScanBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the decimal digits at p into an int, as "%d" does, but a value
// beyond the range of int gives INT_MAX or INT_MIN instead of whatever the
// C library makes of it, so a huge component never passes for a small one.
int32_t ReadSaturated(const char*& p, bool negative) {
   int64_t value = 0;
   for (; IsAsciiDigit(*p); ++p) {
      if (value <= static_cast<int64_t>(INT_MAX) + 1) {
         value = value * 10 + (*p - '0');
      }
   }
   if (negative) {
      value = -value;
      return value < INT_MIN ? INT_MIN : static_cast<int32_t>(value);
   }
   return value > INT_MAX ? INT_MAX : static_cast<int32_t>(value);
}

// Scans text with a format of "%d" conversions and literal characters the
// way sscanf does (white space before a number is skipped, a sign is taken)
// and answers the number of values stored, or -1 when the text ended before
// the first conversion.
int32_t ScanDecimals(const std::string& text, const char* format, int32_t* values) {
   const char* p = text.c_str();
   int32_t count = 0;
   for (const char* f = format; *f != '\0';) {
      if (f[0] == '%' && f[1] == 'd') {
         while (IsScanBlank(*p)) {
            ++p;
         }
         if (*p == '\0') {
            return count == 0 ? -1 : count;
         }
         bool negative = false;
         if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
         }
         if (!IsAsciiDigit(*p)) {
            return count;
         }
         values[count++] = ReadSaturated(p, negative);
         f += 2;
      } else {
         if (*p == '\0') {
            return count == 0 ? -1 : count;
         }
         if (*p != *f) {
            return count;
         }
         ++p;
         ++f;
      }
   }
   return count;
}

// Reads the components of a version and checks each lies in 0..255 (as an
// unsigned value, so negative ones fail too). Logs and throws otherwise.
void ParseVersionOrThrow(const std::string& text, const char* format, int32_t componentCount,
                         const char* message, uint32_t* components) {
   int32_t values[4] = {};
   bool valid = ScanDecimals(text, format, values) >= componentCount;
   for (int32_t i = 0; valid && i < componentCount; ++i) {
      components[i] = static_cast<uint32_t>(values[i]);
      valid = components[i] <= 255;
   }
   if (!valid) {
      Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error, message, text);
      throw Morvik::Fault::InvalidArgument::Exception();
   }
}

uint32_t Pack(const uint32_t* components, int32_t count) {
   uint32_t packed = 0;
   for (int32_t i = 0; i < count; ++i) {
      packed = (packed << 8) | components[i];
   }
   return packed;
}

int32_t CompareUnsigned(uint32_t a, uint32_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

bool IsPakbinCharacter(char c) {
   return QorUtilInternal::IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.';
}

bool IsPakbinText(const std::string& text) {
   for (char c : text) {
      if (!IsPakbinCharacter(c)) {
         Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error,
                               "[QorUtil_CmpPakbinVersion] Invalid version format %1", text);
         return false;
      }
   }
   return true;
}

// The version and the release of a Pakbin text; false for more than one
// "-" part after the version (or none at all).
bool SplitPakbin(const std::string& text, std::string& version, std::string& release) {
   std::vector<std::string> parts;
   size_t count = Fundix::Tokenize(text, "-", parts);
   if (count == 1) {
      version = parts[0];
      release.clear();
      return true;
   }
   if (count == 2) {
      version = parts[0];
      release = parts[1];
      return true;
   }
   return false;
}

struct DottedComponent {
   int32_t number;    // -1 when the component does not start with a digit
   std::string rest;  // the text after the leading digits
};

std::vector<DottedComponent> SplitDotted(const std::string& text) {
   std::vector<std::string> tokens;
   Fundix::Tokenize(text, ".", tokens);
   std::vector<DottedComponent> components;
   components.reserve(tokens.size());
   for (const std::string& token : tokens) {
      const char* p = token.c_str();
      int32_t number = IsAsciiDigit(*p) ? ReadSaturated(p, false) : -1;
      components.push_back({number, std::string(p, token.c_str() + token.size())});
   }
   return components;
}

bool IsProductLine(const std::string& productLine, const char* name) {
   return Fundix::ToUpper(productLine) == name;
}

}  // namespace

bool QorUtil_MatchProductVersion(const std::string& pattern, const std::string& version,
                                 const std::string& build) {
   if (version == kExperimental) {
      return pattern == kExperimental;
   }
   // The product's version and build, and the pattern's components, in order.
   int32_t product[4] = {};
   if (ScanDecimals(version, "%d.%d.%d", product) < 3) {
      Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error,
                            "[QorUtil] Can't parse product version: %1", version);
      return false;
   }
   if (ScanDecimals(build, "%d", &product[3]) < 1) {
      Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error,
                            "[QorUtil] Can't parse product build: %1", build);
      return false;
   }
   int32_t wanted[4] = {};
   const int32_t k = ScanDecimals(pattern, "%d.%d.%d-%d", wanted);
   const bool plus = Fundix::EndsWith(pattern, "+");
   const bool less = Fundix::EndsWith(pattern, "<");

   if (k >= 1) {
      bool prefixEqual = true;
      for (int32_t i = 0; i + 1 < k; ++i) {
         prefixEqual = prefixEqual && product[i] == wanted[i];
      }
      if (prefixEqual && product[k - 1] == wanted[k - 1]) {
         return true;
      }
      if (prefixEqual && plus && product[k - 1] > wanted[k - 1]) {
         return true;
      }
   }
   // "<" needs at least the first number: without it there is no lower
   // bound to compare with.
   if (!less || k < 1) {
      return false;
   }
   // Components the pattern leaves out count as 0: "4.1<" is 4.1.0 build 0.
   for (int32_t i = k; i < 4; ++i) {
      wanted[i] = 0;
   }
   for (int32_t i = 0; i < 4; ++i) {
      if (wanted[i] != product[i]) {
         return wanted[i] < product[i];
      }
   }
   return true;
}

int32_t QorUtil_CmpProductVersion(const std::string& first, const std::string& second) {
   const bool firstExperimental = first == kExperimental;
   const bool secondExperimental = second == kExperimental;
   if (firstExperimental || secondExperimental) {
      return firstExperimental == secondExperimental ? 0 : (firstExperimental ? 1 : -1);
   }
   const char* message = "[QorUtil] Can't parse product version: %1";
   uint32_t a[3];
   uint32_t b[3];
   ParseVersionOrThrow(first, "%d.%d.%d", 3, message, a);
   ParseVersionOrThrow(second, "%d.%d.%d", 3, message, b);
   return CompareUnsigned(Pack(a, 3), Pack(b, 3));
}

int32_t QorUtil_CmpModuleVersion(const std::string& first, const std::string& second) {
   const char* message = "[QorUtil] Can't parse module version: %1";
   uint32_t a[4];
   uint32_t b[4];
   ParseVersionOrThrow(first, "%d.%d.%d.%d", 4, message, a);
   ParseVersionOrThrow(second, "%d.%d.%d.%d", 4, message, b);
   return CompareUnsigned(Pack(a, 4), Pack(b, 4));
}

int32_t QorUtil_CmpPakbinVersion(const std::string& first, const std::string& second) {
   if (!IsPakbinText(first) || !IsPakbinText(second)) {
      return 0;
   }
   std::string firstVersion;
   std::string firstRelease;
   std::string secondVersion;
   std::string secondRelease;
   if (!SplitPakbin(first, firstVersion, firstRelease) ||
       !SplitPakbin(second, secondVersion, secondRelease)) {
      return 0;
   }
   int32_t result = QorUtil_CmpDottedVersion(firstVersion, secondVersion);
   if (result == 0) {
      result = QorUtil_CmpDottedVersion(firstRelease, secondRelease);
   }
   return result;
}

int32_t QorUtil_CmpDottedVersion(const std::string& a, const std::string& b) {
   const std::vector<DottedComponent> left = SplitDotted(a);
   const std::vector<DottedComponent> right = SplitDotted(b);
   const size_t shorter = std::min(left.size(), right.size());
   // Every number decides before any text: "1.0b.1" is before "1.0a.2".
   for (size_t i = 0; i < shorter; ++i) {
      if (left[i].number != right[i].number) {
         return left[i].number > right[i].number ? 1 : -1;
      }
   }
   for (size_t i = 0; i < shorter; ++i) {
      int comparison = left[i].rest.compare(right[i].rest);
      if (comparison != 0) {
         return comparison;
      }
   }
   if (left.size() == right.size()) {
      return 0;
   }
   return left.size() > right.size() ? 1 : -1;
}

bool QorUtil_IsKyrnProduct(const std::string& productLine) {
   return IsProductLine(productLine, "KYRN");
}

bool QorUtil_IsEmbeddedKyrnProduct(const std::string& productLine) {
   return IsProductLine(productLine, "EMBEDDEDKYRN");
}

bool QorUtil_IsBrumelProduct(const std::string& productLine) {
   return IsProductLine(productLine, "BRUMEL");
}

bool QorUtil_IsKyrnFamilyProduct(const std::string& productLine) {
   return QorUtil_IsKyrnProduct(productLine) || QorUtil_IsEmbeddedKyrnProduct(productLine);
}
