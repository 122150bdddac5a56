/*
 * Composes the messages of the exception tree and captures a backtrace when an exception is first
 * made. Derived constructors build their text and pass it up to Throwable, which owns both message
 * and backtrace. Clone and Throw go through the copy constructors, so the result still tells where
 * the original was made.
 */
#include "fundix/main/exception.h"

#include "fundix/main/logger.h"
#include "fundix/system/systemFactory.h"

namespace Fundix {

Throwable::Throwable(const std::string& message) : _message(message) {
   // Runs while the derived constructors are still on the stack, so the innermost frames belong to
   // construction; LearnExceptionFrames finds them by comparing two exceptions. The reference may
   // stay null, which GetBacktraceText checks for.
   System::GetSystemFactory()->CreateExceptionBacktrace(_backtrace);
}

// Takes over the reference instead of capturing again, since a new backtrace would show the place
// of the copy.
Throwable::Throwable(const Throwable& other)
   : std::exception(other), _message(other._message), _backtrace(other._backtrace) {}

Throwable::~Throwable() = default;

const char* Throwable::what() const noexcept { return _message.c_str(); }

const Ref<System::Backtrace>& Throwable::GetBacktrace() const { return _backtrace; }

std::string Throwable::GetBacktraceText() const {
   if (_backtrace.IsNull()) {
      return std::string();
   }
   return _backtrace->Format(System::Backtrace::SymbolMode::Resolve, 0, -1);
}

void Throwable::Log() const {
   Service::Logger* logger = nullptr;
   try {
      logger = Service::GetDefaultLogger();
   } catch (...) {
      return;  // logging never throws into its caller
   }
   // One of the two bits is enough. The default logger's initial mask 0x3F << 16 is 0x3F0000, and
   // 0x3F0000 & 0x40004 is 0x40000, so the long record is made with that mask.
   if ((logger->GetLevelMask() & 0x40004) != 0) {
      // typeid on the dereferenced object gives the dynamic type, so a subclass is named even
      // though this method is the base's.
      Service::Log3(logger, Service::Level::Error, "\n\nException: %1\nType: %2\nBacktrace:\n%3",
                    _message, typeid(*this).name(), _backtrace);
   }
   // Runs whatever the mask says, with the message alone.
   Service::LogThenDumpMemoryLog(logger, Service::Level::Error, _message);
}

// Here *this is a plain Exception, so a subclass without its own override would be cut down to the
// base.
Exception* Exception::Clone() const { return new Exception(*this); }

void Exception::Throw() const { throw Exception(*this); }

InvalidArgumentException::InvalidArgumentException() : Exception("Invalid argument") {}
InvalidArgumentException::InvalidArgumentException(const std::string& detail)
   : Exception("Invalid argument : " + detail) {}

InvalidStateException::InvalidStateException() : Exception("Invalid state") {}
InvalidStateException::InvalidStateException(const std::string& message)
   : Exception(message) {}

InProgressException::InProgressException() : Exception("Operation is already in progress") {}

NotInProgressException::NotInProgressException() : Exception("Operation is not in progress") {}

CanceledException::CanceledException() : Exception("Operation was canceled") {}

TimeoutException::TimeoutException() : Exception("Operation timed out") {}
TimeoutException::TimeoutException(const std::string& message) : Exception(message) {}

InErrorStateException::InErrorStateException() : Exception("In error state") {}

WrongThreadException::WrongThreadException() : Exception("Wrong Thread") {}

NotSupportedException::NotSupportedException() : Exception("Not Supported") {}

NotInitializedException::NotInitializedException() : Exception("Not initialized") {}
NotInitializedException::NotInitializedException(const std::string& message)
   : Exception(message) {}
// "pool" and "before start" give "Not initialized: pool before start"; both parts are also kept
// apart for the getters.
NotInitializedException::NotInitializedException(const std::string& name,
                                                 const std::string& detail)
   : Exception("Not initialized: " + name + " " + detail), _name(name), _detail(detail) {}

AlreadyInitializedException::AlreadyInitializedException() : Exception("Already initialized") {}

AlreadyExistsException::AlreadyExistsException() : Exception("Already Exists") {}
AlreadyExistsException::AlreadyExistsException(const std::string& detail)
   : Exception("Already exists: " + detail) {}

NotFoundException::NotFoundException(const std::string& detail)
   : Exception("Object not found: " + detail) {}

ResourceInUseException::ResourceInUseException(const std::string& resource)
   : Exception("Resource is already in use: " + resource), _resource(resource) {}

FullException::FullException() : Exception("Container full") {}
FullException::FullException(const std::string& detail) : Exception("Container full: " + detail) {}

IOException::IOException() : Exception("IO error") {}

TypeMismatchException::TypeMismatchException() : Exception("Type Mismatch") {}
TypeMismatchException::TypeMismatchException(const std::string& message) : Exception(message) {}
// Goes through the two-string form so both share one wording; the names are in the compiler's own
// spelling.
TypeMismatchException::TypeMismatchException(const std::type_info& expected,
                                             const std::type_info& found)
   : TypeMismatchException(std::string(expected.name()), std::string(found.name())) {}
TypeMismatchException::TypeMismatchException(const std::string& expected,
                                             const std::string& found)
   : Exception("Type Mismatch: expected: " + expected + ", found: " + found) {}

// Passes through NumberFormatException, so a handler for format errors also catches range errors.
NumberRangeException::NumberRangeException() : NumberFormatException("Number range exception") {}

Base64FormatException::Base64FormatException() : Exception("Invalid base64-encoded string") {}

DateTimeFormatException::DateTimeFormatException() : Exception("Error formatting DateTime") {}

FileFormatException::FileFormatException(const std::string& detail)
   : Exception("File Format Exception: " + detail), _detail(detail) {}

}  // namespace Fundix
