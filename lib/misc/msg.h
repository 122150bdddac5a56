// The message subsystem: messages pending for the calling thread.
#pragma once

#include "lib/misc/msgList.h"

void Msg_Append(const char* idFmt, ...);
// Takes the thread's pending list away; the caller frees it.
MsgList* Msg_GetMsgListAndReset(void);
