// One path of the Ardb configuration database, read and written as text
// through a context the record does not own. Failures throw the Ardb
// members of the server's error classes (common/qorError.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/qorError.h"

struct ArdbCtx;

struct QorArdbPath {
   ArdbCtx* ctx;
   std::string path;

   // The path's value; the empty text when it holds none. A negative Ardb
   // result throws ArdbGetError ("<text>. Path = <path>").
   std::string Get() const;
   // Writes value at the path. A negative Ardb result throws ArdbSetError
   // whose message shows the path and the value ("(null)" when empty).
   QorArdbPath& Set(const std::string& value);
};

// The ArdbSetError of a failed write of value at path, the value shown as
// "(null)" when it is empty.
ArdbSetError QorArdbPath_SetError(int32_t code, const std::string& path, const std::string& value);
