#include "fundix/system/systemException.h"

#include <errno.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/misc/codeset.h"

namespace Fundix {

namespace System {

namespace {

constexpr size_t kMaxErrorText = 2048;

// The system's text in the current code set, as UTF-8; false when it does
// not convert.
bool CurrentToUtf8(const char* text, std::string& out) {
   char* converted = nullptr;
   size_t size = 0;
   if (!CodeSet_CurrentToUtf8(text, strlen(text), &converted, &size)) {
      return false;
   }
   out.assign(converted, size);
   free(converted);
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
