#include "common/qorError.h"

#include "lib/ardb/ardbResult.h"

namespace {

std::string ArdbErrorText(int32_t code) {
   return Ardb_GetErrorText(code);
}

}  // namespace

TamRootError::~TamRootError() = default;

std::string TamRootError::GetMessage() const {
   return _message;
}

int32_t TamRootError::GetCode() const {
   return _code;
}

std::string TamRootError::GetClassName() const {
   return "TamRootError";
}

std::string TamRootError::GetDetail() const {
   return _detail;
}

bool TamRootError::IsKdbError() const {
   return false;
}

std::string TamRootError::ToString() const {
   return "Error[" + GetClassName() + "] (" + std::to_string(GetCode()) + ") " + GetMessage();
}

ArdbError::ArdbError(int32_t code) : TamRootError(code, ArdbErrorText(code), "") {}

std::string ArdbError::GetClassName() const {
   return "ArdbError";
}

ArdbGetError::ArdbGetError(int32_t code, const std::string& path) : ArdbError(code) {
   _message = ArdbErrorText(code) + ". Path = " + path;
}

std::string ArdbGetError::GetClassName() const {
   return "ArdbGetError";
}

std::string ArdbSetError::GetClassName() const {
   return "ArdbSetError";
}

void ArdbSetError::SetMessage(const std::string& path, const std::string& value, int32_t code) {
   _message = ArdbErrorText(code) + "." + " Path = " + path + "." + " Value = " + value;
}

std::string QordError::GetClassName() const {
   return "QordError";
}
