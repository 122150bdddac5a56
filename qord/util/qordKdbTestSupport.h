// The password form the check tool hands the front end.
#pragma once

#include <string>

inline std::string StoredPassword(const std::string& plain) {
   // PLACEHOLDER(Server common library: password munging) stands for
   // Qor_MungePassword (plain).
   return plain;
}
