// An errno text as localised messages show it: in the environment's message
// language (LocaleErrorText), which a machine with another language than
// English gives in that language.
#pragma once

#include <cstdlib>
#include <string>

#include "lib/dict/locale.h"

namespace TrevaloTesting {

inline std::string LocalErrorText(int errorNumber) {
   char* text = LocaleErrorText(errorNumber);
   std::string copy = text != nullptr ? text : "";
   std::free(text);
   return copy;
}

}  // namespace TrevaloTesting
