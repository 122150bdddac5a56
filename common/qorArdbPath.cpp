#include "common/qorArdbPath.h"

#include <cstdlib>

#include "lib/ardb/ardbCtxValue.h"

std::string QorArdbPath::Get() const {
   char* value = nullptr;
   int32_t result = Ardb_Get(ctx, nullptr, path.c_str(), &value);
   if (result < 0) {
      free(value);
      throw ArdbGetError(result, path);
   }
   std::string text = value == nullptr ? std::string() : std::string(value);
   free(value);
   return text;
}

QorArdbPath& QorArdbPath::Set(const std::string& value) {
   int32_t result = Ardb_Set(ctx, path.c_str(), value.c_str());
   if (result < 0) {
      throw QorArdbPath_SetError(result, path, value);
   }
   return *this;
}

ArdbSetError QorArdbPath_SetError(int32_t code, const std::string& path, const std::string& value) {
   ArdbSetError error(code);
   error.SetMessage(path, value.empty() ? "(null)" : value, code);
   return error;
}
