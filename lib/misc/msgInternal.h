// State shared by the files of the message subsystem.
#pragma once

#include "lib/misc/dynbuf.h"
#include "lib/misc/msg.h"

struct Dictionary;
struct RankLockRecLock;

struct MsgState {
   MsgCallback callbacks;
   char* locale;
   Dictionary* catalogue;
   bool severityNamesFilled;
   const char* severityNames[MSG_NUM_SEVERITIES];
};

// Sets the subsystem up on first use; the global state.
MsgState* MsgInit(void);
RankLockRecLock* MsgLock(void);
// The global callbacks with the calling thread's overrides applied.
void MsgGetCallbacks(MsgCallback* callbacks);

// Under msgLock: the localised text of an id-carrying text (a new copy).
char* MsgGetStringLocked(MsgState* state, const char* idString);
// Appends the localised text of every message, oldest first (list order),
// each ended by a line feed, and a NUL.
void MsgLocalizeListInto(const MsgList* messages, DynBuf* out);
// Logs "name: extra", the list and a rule.
void MsgLogList(const char* name, const char* extra, const MsgList* messages);
// 0 not answered; 1 the built-in default; 2 a configured answer. *index
// receives the answer.
int MsgIsAnswered(const char* const* buttons, int defaultAnswer, const char* id, int* index);

// Appends a one-node list (taking it) to the calling thread's pending list.
void MsgAppendNode(MsgList* node);

// The console defaults of slots 0-3.
void MsgPostStderr(int severity, const char* id, const char* text);
int MsgQuestionStdio(const char* const* names, int defaultAnswer, const char* id,
                     const char* text);
int MsgProgressStdio(const char* id, const char* text, int percent, bool cancelButton);
int MsgHintStdio(bool cancelButton, const char* id, const char* text);
