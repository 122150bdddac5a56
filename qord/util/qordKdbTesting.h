// The password form the check tool hands the front end: the legacy munged
// form of its -P value.
#pragma once

#include <string>

#include "common/qorPasswordMunge.h"

inline std::string StoredPassword(const std::string& plain) {
   return Qor_MungePassword(plain.c_str());
}
