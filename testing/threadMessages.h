// The user messages pending on the calling thread, as one localised text,
// taken away so the next check starts empty.
#pragma once

#include <cstdlib>
#include <string>

#include "lib/misc/msg.h"

namespace TrevaloTesting {

inline std::string TakeThreadMessages() {
   char* text = Msg_LocalizeList(Msg_GetMsgList());
   std::string out = text != nullptr ? text : "";
   free(text);
   Msg_Reset(false);
   return out;
}

}  // namespace TrevaloTesting
