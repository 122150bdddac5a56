// PLACEHOLDER(Base library: message subsystem) only the thread's pending
// list: appending and taking it away, without localisation or posting.
#include "lib/misc/msg.h"

namespace {

thread_local MsgList* pending = nullptr;

}  // namespace

void Msg_Append(const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   MsgList_VAppend(&pending, idFmt, args);
   va_end(args);
}

MsgList* Msg_GetMsgListAndReset(void) {
   MsgList* list = pending;
   pending = nullptr;
   return list;
}
