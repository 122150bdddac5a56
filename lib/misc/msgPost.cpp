// Presenting messages: posts, questions, hints and progress through the
// effective callbacks.
#include <cstdlib>
#include <cstring>

#include "lib/config/preference.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/msgInternal.h"
#include "lib/misc/util.h"

namespace {

const int maxButtons = 9;

// The default text of a severity (after its id).
const char* SeverityName(MsgState* state, int severity) {
   if (!state->severityNamesFilled) {
      for (int i = 0; i < MSG_NUM_SEVERITIES; i++) {
         const char* text = Msg_Severities[i];
         const char* close = text != nullptr ? strchr(text, ')') : nullptr;
         state->severityNames[i] = close != nullptr ? close + 1 : "";
      }
      state->severityNamesFilled = true;
   }
   if (severity < 0 || severity >= MSG_NUM_SEVERITIES) {
      return "";
   }
   return state->severityNames[severity];
}

// The id of a captured message's first node ("" for none).
char* FirstId(const MsgList* messages) {
   return UTIL_SAFE_STRDUP(messages != nullptr ? messages->id : "");
}

void MsgPost(int severity, const char* id) {
   MsgState* state = MsgInit();
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   const char* severityName = SeverityName(state, severity);
   MsgList* messages = Msg_GetMsgListAndReset();
   MsgLogList("Msg_Post", severityName, messages);
   RankLock_ReleaseRecLock(lock);

   int index;
   if (MsgIsAnswered(Msg_OKButtons, 0, id, &index) != 0) {
      MsgList_Free(messages);
      return;
   }
   if (severity != MSG_ERROR && Preference_GetBool(false, "msg.noOK")) {
      if (!Preference_GetBool(false, "msg.noOKnoWarning")) {
         char* text = Msg_LocalizeList(messages);
         Warning("MSG: %s\n", text);
         free(text);
      }
      MsgList_Free(messages);
      return;
   }
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   if (callbacks.postMsgListCB != nullptr) {
      callbacks.postMsgListCB(severity, messages);
   }
   if (callbacks.postCB != nullptr) {
      char* text = Msg_LocalizeList(messages);
      callbacks.postCB(severity, id, text);
      free(text);
   }
   MsgList_Free(messages);
}

int CountButtons(const char* const* buttons) {
   int count = 0;
   while (buttons[count] != nullptr && count < maxButtons) {
      count++;
   }
   return count;
}

// Captures one message or ends the process (a bad format is a programming
// error).
MsgList* MakeMessage(const char* operation, const char* idFmt, va_list args) {
   if (!MsgHasId(idFmt)) {
      return MsgList_CreateV(idFmt, args);
   }
   MsgList* node = MsgListNewNoArgs(idFmt);
   char* error = nullptr;
   if (!MsgFmt_GetArgs(node->format, args, &node->args, &node->numArgs, &error)) {
      Log("%s error: %s\nformat <%s>\n", operation, error, idFmt);
      Panic("PANIC %s:%d\n", __FILE__, __LINE__);
   }
   return node;
}

int MsgHint(bool cancellable, MsgList* message) {
   char* defaultText = message != nullptr ? MsgFmt_Asprintf(nullptr, message->format,
                                                            message->args, message->numArgs)
                                          : nullptr;
   const char* id = message != nullptr ? message->id : "";
   Log("%s: %s\n%s---------------------------------------\n", "MsgHint", id,
       defaultText != nullptr ? defaultText : "");
   free(defaultText);

   int index = 0;
   int answered =
      MsgIsAnswered(cancellable ? Msg_OKCancelButtons : Msg_OKButtons, 0, id, &index);
   if (answered == 2) {
      return index != 0 ? MSG_HINT_CANCEL : MSG_HINT_CONTINUE;
   }
   if (answered == 1) {
      return MSG_HINT_NOT_SHOWN;
   }
   if (Preference_GetBool(false, "msg.noOK")) {
      Log("%s: Not showing hint %s (%s).\n", "MsgHint", id, "msg.noOK");
      return MSG_HINT_NOT_SHOWN;
   }
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   int result = MSG_HINT_NOT_SHOWN;
   if (callbacks.hintCB != nullptr) {
      char* text = Msg_LocalizeList(message);
      result = callbacks.hintCB(cancellable, id, text);
      free(text);
   }
   if (callbacks.hintMsgListCB != nullptr) {
      result = callbacks.hintMsgListCB(cancellable, message, result);
   }
   return result;
}

int ProgressOf(const MsgCallback& callbacks, MsgList* message, int percent, bool cancellable) {
   int result = 0;
   bool called = false;
   if (callbacks.progressCB != nullptr) {
      char* text = message != nullptr ? Msg_LocalizeList(message) : UTIL_SAFE_STRDUP("");
      result = callbacks.progressCB(message != nullptr ? message->id : nullptr, text, percent,
                                    cancellable);
      free(text);
      called = true;
   }
   if (callbacks.progressMsgListCB != nullptr) {
      int listResult = callbacks.progressMsgListCB(message, percent, cancellable);
      result = listResult;
      called = true;
   }
   return called ? result : 0;
}

}  // namespace

void Msg_Post(int severity, const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   MsgList* message = MsgList_CreateV(idFmt, args);
   va_end(args);
   char* id = FirstId(message);
   MsgAppendNode(message);
   MsgPost(severity, id);
   free(id);
}

void Msg_PostMsgList(int severity, const MsgList* messages) {
   char* id = FirstId(messages);
   Msg_AppendMsgList(messages);
   MsgPost(severity, id);
   free(id);
}

int Msg_Question(const char* const* buttons, int defaultAnswer, const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   MsgList* message = MsgList_CreateV(idFmt, args);
   va_end(args);
   char* id = FirstId(message);
   MsgAppendNode(message);
   MsgList* messages = Msg_GetMsgListAndReset();
   MsgLogList("Msg_Question", "", messages);

   int index;
   if (MsgIsAnswered(buttons, defaultAnswer, id, &index) != 0) {
      MsgList_Free(messages);
      Msg_Reset(false);
      free(id);
      return index;
   }

   int count = CountButtons(buttons);
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   int reply = count;  // no answer yet
   if (callbacks.questionCB != nullptr) {
      const char* labels[maxButtons + 1];
      for (int i = 0; i < count; i++) {
         labels[i] = Msg_GetString(buttons[i]);
      }
      labels[count] = nullptr;
      char* text = Msg_LocalizeList(messages);
      reply = callbacks.questionCB(labels, defaultAnswer, id, text);
      if (reply < 0 || reply >= count) {
         Log("%s: Invalid reply: %u (max = %u). Reposting question.\n", "MsgQuestion",
             (unsigned)reply, (unsigned)(count - 1));
         reply = callbacks.questionCB(labels, defaultAnswer, id, text);
      }
      free(text);
      for (int i = 0; i < count; i++) {
         free((char*)labels[i]);
      }
   }
   if (callbacks.questionMsgListCB != nullptr) {
      reply = callbacks.questionMsgListCB(buttons, defaultAnswer, messages);
      if (reply >= 0 && reply < count) {
         Log("%s: %s reply=%d\n", "MsgQuestion", id, reply);
         MsgList_Free(messages);
         free(id);
         return reply;
      }
      Log("%s: Invalid reply: %u (max = %u). Reposting question.\n", "MsgQuestion",
          (unsigned)reply, (unsigned)(count - 1));
      reply = callbacks.questionMsgListCB(buttons, defaultAnswer, messages);
   }
   if (callbacks.questionCB == nullptr && callbacks.questionMsgListCB == nullptr) {
      reply = defaultAnswer;
   } else if (reply < 0 || reply >= count) {
      Log("%s: Invalid reply: %u (max = %u).  Using default value.\n", "MsgQuestion",
          (unsigned)reply, (unsigned)(count - 1));
      reply = defaultAnswer;
   }
   Log("%s: %s reply=%d\n", "MsgQuestion", id, reply);
   MsgList_Free(messages);
   free(id);
   return reply;
}

int Msg_Hint(bool cancellable, const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   MsgList* message = MsgList_CreateV(idFmt, args);
   va_end(args);
   int result = MsgHint(cancellable, message);
   MsgList_Free(message);
   return result;
}

int Msg_HintMsgList(bool cancellable, MsgList* messages) { return MsgHint(cancellable, messages); }

int Msg_Progress(int percent, bool cancellable, const char* idFmt, ...) {
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   if (idFmt == nullptr) {
      return ProgressOf(callbacks, nullptr, percent, cancellable);
   }
   va_list args;
   va_start(args, idFmt);
   MsgList* message = MakeMessage("Msg_Progress", idFmt, args);
   va_end(args);
   int result = ProgressOf(callbacks, message, percent, cancellable);
   MsgList_Free(message);
   return result;
}

int Msg_ProgressScaled(int percent, int step, int numSteps, bool cancellable) {
   if (numSteps == 0) {
      return Msg_Progress(percent, cancellable, nullptr);
   }
   if (percent == -1 || percent == 101) {
      return 0;
   }
   int low = step * 100 / numSteps;
   int high = (step + 1) * 100 / numSteps;
   return Msg_Progress(low + (high - low) * percent / 100, cancellable, nullptr);
}

void* Msg_LazyProgressStart(bool cancellable, const char* idFmt, ...) {
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   if (callbacks.lazyProgressStartCB == nullptr &&
       callbacks.lazyProgressStartMsgListCB == nullptr) {
      return nullptr;
   }
   va_list args;
   va_start(args, idFmt);
   MsgList* message = MakeMessage("Msg_LazyProgressStart", idFmt, args);
   va_end(args);
   void* handle = nullptr;
   if (callbacks.lazyProgressStartCB != nullptr) {
      char* text = Msg_LocalizeList(message);
      handle = callbacks.lazyProgressStartCB(message->id, text, cancellable);
      free(text);
   }
   if (callbacks.lazyProgressStartMsgListCB != nullptr) {
      handle = callbacks.lazyProgressStartMsgListCB(message);
   }
   MsgList_Free(message);
   return handle;
}

bool Msg_LazyProgress(void* handle, bool cancellable, int percent, const char* idFmt, ...) {
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   if (callbacks.lazyProgressCB == nullptr) {
      return false;
   }
   if (idFmt == nullptr) {
      return callbacks.lazyProgressCB(handle, nullptr, "", cancellable, percent);
   }
   va_list args;
   va_start(args, idFmt);
   MsgList* message = MakeMessage("Msg_LazyProgress", idFmt, args);
   va_end(args);
   char* text = Msg_LocalizeList(message);
   bool result = callbacks.lazyProgressCB(handle, message->id, text, cancellable, percent);
   free(text);
   MsgList_Free(message);
   return result;
}

int Msg_LazyProgressEnd(void* handle) {
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   if (callbacks.lazyProgressEndCB != nullptr) {
      callbacks.lazyProgressEndCB(handle);
   }
   return 0;
}

int Msg_InvokeExtraCallback(void) {
   MsgCallback callbacks;
   MsgGetCallbacks(&callbacks);
   return callbacks.msgExtraCB != nullptr ? callbacks.msgExtraCB() : 0;
}
