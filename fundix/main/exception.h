// The exception tree of the class layers. Every exception carries its message
// and the backtrace captured when it was made, and can copy itself and throw
// itself again by its own dynamic type (for code that holds it through a base
// reference: completion callbacks, worker threads).
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

#include "fundix/system/backtrace.h"
#include "public/fundix/common.h"

namespace Fundix {

class Throwable : public std::exception {
public:
   explicit Throwable(const std::string& message);
   Throwable(const Throwable& other);
   Throwable& operator=(const Throwable&) = delete;
   ~Throwable() override;

   const char* what() const noexcept override;
   virtual const Ref<System::Backtrace>& GetBacktrace() const;
   // Describes the exception into the default logger.
   virtual void Log() const;
   virtual std::string GetBacktraceText() const;

private:
   std::string _message;
   Ref<System::Backtrace> _backtrace;  // shared by copies
};

class Exception : public Throwable {
public:
   explicit Exception(const std::string& message) : Throwable(message) {}

   // A heap copy of the same dynamic type; the caller deletes it.
   virtual Exception* Clone() const;
   // Throws a copy of the same dynamic type.
   [[noreturn]] virtual void Throw() const;
};

}  // namespace Fundix

// Gives an exception class its own Clone and Throw. Every subclass, at any
// depth, must use it so a copy keeps the dynamic type.
#define FUNDIX_EXCEPTION_COPY_OPERATIONS(Class)                    \
   Class* Clone() const override { return new Class(*this); }     \
   [[noreturn]] void Throw() const override { throw Class(*this); }

// An exception class whose message is its constructor's text.
#define FUNDIX_DECLARE_TEXT_EXCEPTION(Class, Base)                            \
   class Class : public Base {                                              \
   public:                                                                  \
      explicit Class(const std::string& message) : Base(message) {}        \
      FUNDIX_EXCEPTION_COPY_OPERATIONS(Class)                               \
   }

namespace Fundix {

// Exception classes of the core runtime, each with its fixed message.

class InvalidArgumentException : public Exception {
public:
   InvalidArgumentException();
   explicit InvalidArgumentException(const std::string& detail);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(InvalidArgumentException)
};

class InvalidStateException : public Exception {
public:
   InvalidStateException();
   // The XML layer names the state it found ("No root - no doc.").
   explicit InvalidStateException(const std::string& message);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(InvalidStateException)
};

class InProgressException : public Exception {
public:
   InProgressException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(InProgressException)
};

class NotInProgressException : public Exception {
public:
   NotInProgressException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(NotInProgressException)
};

class CanceledException : public Exception {
public:
   CanceledException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(CanceledException)
};

class TimeoutException : public Exception {
public:
   TimeoutException();
   // A deadline that names what it bounded.
   explicit TimeoutException(const std::string& message);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(TimeoutException)
};

class InErrorStateException : public Exception {
public:
   InErrorStateException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(InErrorStateException)
};

class WrongThreadException : public Exception {
public:
   WrongThreadException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(WrongThreadException)
};

class NotSupportedException : public Exception {
public:
   NotSupportedException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(NotSupportedException)
};

class NotInitializedException : public Exception {
public:
   NotInitializedException();
   // A plain message ("optional value not set"); name and detail stay empty.
   explicit NotInitializedException(const std::string& message);
   NotInitializedException(const std::string& name, const std::string& detail);
   const std::string& GetName() const { return _name; }
   const std::string& GetDetail() const { return _detail; }
   FUNDIX_EXCEPTION_COPY_OPERATIONS(NotInitializedException)

private:
   std::string _name;
   std::string _detail;
};

class AlreadyInitializedException : public Exception {
public:
   AlreadyInitializedException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(AlreadyInitializedException)
};

class AlreadyExistsException : public Exception {
public:
   AlreadyExistsException();
   explicit AlreadyExistsException(const std::string& detail);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(AlreadyExistsException)
};

class NotFoundException : public Exception {
public:
   explicit NotFoundException(const std::string& detail);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(NotFoundException)
};

// Message: "Resource is already in use: " and the resource, which copies
// keep as well.
class ResourceInUseException : public Exception {
public:
   explicit ResourceInUseException(const std::string& resource);
   const std::string& GetResource() const { return _resource; }
   FUNDIX_EXCEPTION_COPY_OPERATIONS(ResourceInUseException)

private:
   std::string _resource;
};

class FullException : public Exception {
public:
   FullException();
   explicit FullException(const std::string& detail);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(FullException)
};

class IOException : public Exception {
public:
   IOException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(IOException)
};

class TypeMismatchException : public Exception {
public:
   TypeMismatchException();
   // The message as given (the type map answers with the name it lacks).
   explicit TypeMismatchException(const std::string& message);
   TypeMismatchException(const std::type_info& expected, const std::type_info& found);
   TypeMismatchException(const std::string& expected, const std::string& found);
   FUNDIX_EXCEPTION_COPY_OPERATIONS(TypeMismatchException)
};

FUNDIX_DECLARE_TEXT_EXCEPTION(NumberFormatException, Exception);

class NumberRangeException : public NumberFormatException {
public:
   NumberRangeException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(NumberRangeException)
};

class Base64FormatException : public Exception {
public:
   Base64FormatException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(Base64FormatException)
};

// The message is the offending format text itself.
FUNDIX_DECLARE_TEXT_EXCEPTION(InvalidFormatStringException, Exception);

class DateTimeFormatException : public Exception {
public:
   DateTimeFormatException();
   FUNDIX_EXCEPTION_COPY_OPERATIONS(DateTimeFormatException)
};

// Content of a file that does not fit what it must hold. Message: "File
// Format Exception: " and the detail.
class FileFormatException : public Exception {
public:
   explicit FileFormatException(const std::string& detail);
   const std::string& GetDetail() const { return _detail; }
   FUNDIX_EXCEPTION_COPY_OPERATIONS(FileFormatException)

private:
   std::string _detail;
};

}  // namespace Fundix
