#include "fundix/system/systemException.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <string.h>

#include <cstdio>
#include <cstring>

namespace Fundix {

namespace System {

namespace {

constexpr size_t kMaxErrorText = 2048;

// PLACEHOLDER(Base library: code sets) stands for CodeSet_CurrentToUtf8:
// converts from the process's current character set to UTF-8 with iconv and
// fails on any conversion error.
bool CurrentToUtf8(const char* text, std::string& out) {
   const char* codeset = nl_langinfo(CODESET);
   if (codeset == nullptr || strcmp(codeset, "UTF-8") == 0) {
      out = text;
      return true;
   }
   iconv_t cd = iconv_open("UTF-8", codeset);
   if (cd == reinterpret_cast<iconv_t>(-1)) {
      return false;
   }
   size_t inLeft = strlen(text);
   std::string result(inLeft * 4 + 4, '\0');
   char* in = const_cast<char*>(text);
   char* outPtr = result.data();
   size_t outLeft = result.size();
   size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
   iconv_close(cd);
   if (done == static_cast<size_t>(-1) || inLeft != 0) {
      return false;
   }
   result.resize(result.size() - outLeft);
   out.swap(result);
   return true;
}

}  // namespace

std::string ErrorText(int code) {
   char buffer[kMaxErrorText];
   // The GNU strerror_r may return a static text instead of filling buffer.
   const char* text = strerror_r(code, buffer, sizeof buffer);
   std::string converted;
   if (text != nullptr && CurrentToUtf8(text, converted) && converted.size() < kMaxErrorText) {
      return converted;
   }
   char fallback[kMaxErrorText];
   std::snprintf(fallback, sizeof fallback, "Unknown error %d (0x%x)\n", code,
                 static_cast<unsigned>(code));
   return fallback;
}

void CaptureErrno(ErrorCode& out) { out.value = errno; }

void ThrowLastError() {
   ErrorCode code;
   CaptureErrno(code);
   throw SystemException::SystemExceptionFromErrorCode(code);
}

void ThrowOutOfMemory() { ThrowSystemException(ENOMEM); }

}  // namespace System

SystemException::SystemException(int code, const std::string& message)
   : Exception(message), _code(code) {}

SystemException SystemException::SystemExceptionFromCode(int code) {
   return SystemException(code, System::ErrorText(code));
}

SystemException SystemException::SystemExceptionFromErrorCode(const System::ErrorCode& code) {
   return SystemExceptionFromCode(code.value);
}

void ThrowSystemException(int code) { throw SystemException::SystemExceptionFromCode(code); }

}  // namespace Fundix
