// Message lists: captured messages with catalogue ids, chained so a function
// can hand a whole error history to its caller. New nodes go to the head, so
// a list holds its messages newest first.
#pragma once

#include <cstdarg>

#include "lib/misc/msgFmt.h"

struct MsgList {
   MsgList* next;
   char* id;
   char* format;  // the part after the id
   MsgFmtArg* args;
   int numArgs;
};

// A text carries a catalogue id when it starts with "@&!*@*@(" and a ")"
// follows.
bool MsgHasId(const char* text);
// What follows the id of a text that carries one (its default text); any
// other text as it is.
const char* MsgDefaultText(const char* text);

// Pushes a message (nothing when list is null). A text without an id
// becomes the message msg.literal that prints it unchanged.
void MsgList_VAppend(MsgList** list, const char* idFmt, va_list args);
void MsgList_Append(MsgList** list, const char* idFmt, ...);
MsgList* MsgList_CreateV(const char* idFmt, va_list args);
// Pushes a text without arguments (a text with an id is not parsed).
void MsgList_AppendStr(MsgList** list, const char* text);
MsgList* MsgList_CreateStr(const char* text);
// Logs every message as "[id] text".
void MsgList_Log(const MsgList* list);
void MsgList_Free(MsgList* list);
MsgList* MsgListNewNoArgs(const char* idFmt);
