// The error classes of the server code outside the runtime's exception tree:
// a code, a message and a detail, a class name for messages and one text form
// for logs. Errors are thrown as objects of their exact class and caught by
// class; the database layer's errors derive from TamRootError too.
#pragma once

#include <cstdint>
#include <string>

class TamRootError {
public:
   TamRootError(int32_t code, const std::string& message, const std::string& detail)
      : _code(code), _message(message), _detail(detail) {}
   TamRootError(const TamRootError&) = default;
   TamRootError& operator=(const TamRootError&) = default;
   virtual ~TamRootError();

   virtual std::string GetMessage() const;
   virtual int32_t GetCode() const;
   virtual std::string GetClassName() const;
   virtual std::string GetDetail() const;
   // The fatal-error handler treats database errors as unrecoverable.
   virtual bool IsKdbError() const;
   // "Error[<class name>] (<code>) <message>".
   virtual std::string ToString() const;

protected:
   // For subclasses that fill code, message and detail in their own
   // constructors.
   TamRootError() = default;

   int32_t _code = 0;
   std::string _message;
   std::string _detail;
};

// Failures of the Ardb configuration database: the code is the Ardb result
// code (negative) and the message its text; the detail stays empty.
class ArdbError : public TamRootError {
public:
   explicit ArdbError(int32_t code);
   std::string GetClassName() const override;
};

class ArdbGetError : public ArdbError {
public:
   // The message is the Ardb text of code, ". Path = " and the path.
   ArdbGetError(int32_t code, const std::string& path);
   std::string GetClassName() const override;
};

class ArdbSetError : public ArdbError {
public:
   explicit ArdbSetError(int32_t code) : ArdbError(code) {}
   std::string GetClassName() const override;
   // message = Ardb text of code + ". Path = " + path + ". Value = " + value.
   void SetMessage(const std::string& path, const std::string& value, int32_t code);
};

class QordError : public TamRootError {
public:
   QordError(int32_t code, const std::string& message, const std::string& detail)
      : TamRootError(code, message, detail) {}
   std::string GetClassName() const override;
};
