// Captured messages with catalogue ids, chained newest first.
#pragma once

#include <cstdarg>

struct MsgFmtArg;

struct MsgList {
   MsgList* next;
   char* id;
   char* format;
   MsgFmtArg* args;
   int numArgs;
};

void MsgList_VAppend(MsgList** list, const char* idFmt, va_list args);
void MsgList_Append(MsgList** list, const char* idFmt, ...);
void MsgList_Free(MsgList* list);
