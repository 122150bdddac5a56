// Failures of operating-system calls: the exception that carries the error
// number of the failed call with its system text, and the helpers that turn a
// captured errno into one.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/exception.h"

namespace Fundix {

namespace System {

// An errno value captured right after the call that set it.
struct ErrorCode {
   int32_t value = 0;
};

// The system's message for an errno value in UTF-8; "Unknown error %d (0x%x)\n"
// when it cannot be converted or is 2048 bytes or longer.
std::string ErrorText(int code);

// Stores the calling thread's errno.
void CaptureErrno(ErrorCode& out);

}  // namespace System

class SystemException : public Exception {
public:
   SystemException(int code, const std::string& message);

   // The message is the system's text for the code.
   static SystemException SystemExceptionFromCode(int code);
   static SystemException SystemExceptionFromErrorCode(const System::ErrorCode& code);

   // The errno value of the failed call.
   int32_t GetErrorCode() const { return _code; }

   FUNDIX_EXCEPTION_COPY_OPERATIONS(SystemException)

private:
   int32_t _code;
};

// Throws a SystemException built from the code alone.
[[noreturn]] void ThrowSystemException(int code);

namespace System {

// Captures errno and throws it; call right after the failing call.
[[noreturn]] void ThrowLastError();
[[noreturn]] void ThrowOutOfMemory();

}  // namespace System

}  // namespace Fundix
