// The exception a catch block is handling, told by family: the runtime's
// exceptions (Fundix::Exception), the server's errors (TamRootError), the
// standard library's (std::exception) and anything else. The one place that
// knows the families, for code that must turn any failure into a line.
//
//    } catch (...) {
//       HandledException failure = DescribeHandledException();
//       Log1(logger, Error, "Failed: %1", failure.text);
//    }
#pragma once

#include <exception>
#include <string>

struct HandledException {
   enum class Family { Runtime, Server, Standard, Unknown };

   Family family = Family::Unknown;
   // The runtime's and the standard library's what(), the server error's
   // message; empty for an exception of an unknown type.
   std::string text;
};

// Describes the given exception; by default the one being handled, so
// call it inside a catch block (outside one there is none: Unknown).
HandledException DescribeHandledException(std::exception_ptr error = std::current_exception());
