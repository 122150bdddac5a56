// The message subsystem: user-visible messages of the procedural libraries
// are collected per thread, localised from a message catalogue and handed to
// a table of callbacks that the application may replace (console defaults:
// print to standard error, ask on standard input). Questions with numbered
// answers, hints, progress and byte-size texts go the same way.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lib/misc/msgList.h"

enum MsgSeverity {
   MSG_INFO = 0,
   MSG_INFO_TIMEOUT = 1,
   MSG_WARNING = 2,
   MSG_ERROR = 3,
   MSG_CONFIG_EDITOR = 4,
   MSG_HOME_PAGE_INFO = 8,
   MSG_NUM_SEVERITIES = 9,
};

enum MsgHintResult {
   MSG_HINT_CONTINUE = 0,
   MSG_HINT_CANCEL = 1,
   MSG_HINT_NOT_SHOWN = 2,
};

extern const char* const Msg_Severities[MSG_NUM_SEVERITIES];
// Null-terminated button lists.
extern const char* const Msg_OKButtons[];
extern const char* const Msg_OKCancelButtons[];

// The 13 callback slots, in this order; any may be null.
struct MsgCallback {
   void (*postCB)(int severity, const char* id, const char* text);
   int (*questionCB)(const char* const* names, int defaultAnswer, const char* id,
                     const char* text);
   int (*progressCB)(const char* id, const char* text, int percent, bool cancelButton);
   int (*hintCB)(bool cancelButton, const char* id, const char* text);
   void* (*lazyProgressStartCB)(const char* id, const char* text, bool cancelButton);
   bool (*lazyProgressCB)(void* handle, const char* id, const char* text, bool allowCancel,
                          int percent);
   void (*lazyProgressEndCB)(void* handle);
   void (*postMsgListCB)(int severity, MsgList* messages);
   int (*questionMsgListCB)(const char* const* names, int defaultAnswer, MsgList* messages);
   int (*progressMsgListCB)(MsgList* messages, int percent, bool cancelButton);
   int (*hintMsgListCB)(bool cancelButton, MsgList* messages, int hintResult);
   void* (*lazyProgressStartMsgListCB)(MsgList* messages);
   int (*msgExtraCB)(void);
};

// Pending messages of the calling thread (oldest first).
void Msg_Append(const char* idFmt, ...) __attribute__((format(printf, 1, 2)));
void Msg_AppendV(const char* idFmt, va_list args);
void Msg_AppendStr(const char* text);
void Msg_AppendMsgList(const MsgList* messages);
// Frees the pending list; with log it is logged first.
void Msg_Reset(bool log);
// The pending list, still owned by the thread.
MsgList* Msg_GetMsgList(void);
// Takes the pending list away; the caller frees it.
MsgList* Msg_GetMsgListAndReset(void);
bool Msg_HasMessages(void);
// The localised text of the pending list in a buffer of the calling thread,
// valid until that thread's next call of either (or its exit). The second
// also frees the list.
const char* Msg_GetMessages(void);
const char* Msg_GetMessagesAndReset(void);

void Msg_Post(int severity, const char* idFmt, ...) __attribute__((format(printf, 2, 3)));
void Msg_PostMsgList(int severity, const MsgList* messages);
// The index of the chosen button.
int Msg_Question(const char* const* buttons, int defaultAnswer, const char* idFmt, ...)
   __attribute__((format(printf, 3, 4)));
int Msg_Hint(bool cancellable, const char* idFmt, ...) __attribute__((format(printf, 2, 3)));
int Msg_HintMsgList(bool cancellable, MsgList* messages);
// idFmt may be null (a bare percent).
int Msg_Progress(int percent, bool cancellable, const char* idFmt, ...);
int Msg_ProgressScaled(int percent, int step, int numSteps, bool cancellable);
void* Msg_LazyProgressStart(bool cancellable, const char* idFmt, ...);
bool Msg_LazyProgress(void* handle, bool cancellable, int percent, const char* idFmt, ...);
int Msg_LazyProgressEnd(void* handle);
int Msg_InvokeExtraCallback(void);

// New texts the caller frees.
char* Msg_LocalizeList(const MsgList* messages);
char* Msg_GetString(const char* idString);
char* Msg_GetStringSafe(const char* text);
char* Msg_GetPlainButtonText(const char* idString);
char* Msg_Format(const char* idFmt, ...) __attribute__((format(printf, 1, 2)));
char* Msg_VFormat(const char* idFmt, va_list args);
char* Msg_FormatSizeInBytes(uint64_t size);

void Msg_SetCallbacks(const MsgCallback* callbacks);
void Msg_GetCallbacks(MsgCallback* callbacks);
void Msg_SetThreadCallbacks(const MsgCallback* callbacks);
void Msg_GetThreadCallbacks(MsgCallback* callbacks);

void Msg_SetLocale(const char* locale, const char* binaryName);
// Loads dir/messages/locale/binaryName.qmsg (dir defaults to the "libdir"
// preference); no locale removes the catalogue.
void Msg_SetLocaleEx(const char* locale, const char* binaryName, const char* baseDirPath);
bool Msg_LoadMessageFile(const char* locale, const char* fileName);
char* Msg_GetLocale(void);

void Msg_ExitThread(void);
void Msg_Exit(void);
