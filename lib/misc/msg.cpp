// The message subsystem's state: global callbacks, catalogue and locale
// under msgLock, and each thread's callback overrides and pending messages.
#include "lib/misc/msg.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lib/config/preference.h"
#include "lib/dict/dictionary.h"
#include "lib/lock/rankLock.h"
#include "lib/lock/threadBase.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/msgInternal.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

// The message id stands in parentheses before the English text. The null entries keep the last
// text at index 8, so a reader of the table must allow for null.
const char* const Msg_Severities[MSG_NUM_SEVERITIES] = {
   "@&!*@*@(msg.msg.info)Information",
   "@&!*@*@(msg.msg.info)Information",
   "@&!*@*@(msg.msg.warning)Warning",
   "@&!*@*@(msg.msg.error)Error",
   "@&!*@*@(msg.msg.configEditor)Configuration editor",
   nullptr,
   nullptr,
   nullptr,
   "@&!*@*@(msg.msg.homePageInfo)Home page information",
};

// The lists carry no count; the null pointer ends them.
const char* const Msg_OKButtons[] = {"@&!*@*@(button.ok)OK", nullptr};
const char* const Msg_OKCancelButtons[] = {"@&!*@*@(button.ok)OK",
                                           "@&!*@*@(button.cancel)Cancel", nullptr};

namespace {

// Owned by threadTable. head and tail are either both null or both set.
struct MsgThreadState {
   MsgCallback overrides;  // slots 0-11 are honoured
   MsgList* head;          // pending messages, oldest first
   MsgList* tail;
};

RankLockRecLock* msgLock = nullptr;
// Published last by MsgInit, so whoever loads a non-null pointer also sees threadTable.
std::atomic<MsgState*> msgState{nullptr};
HashTable* threadTable = nullptr;  // written once under msgLock before msgState is published
// Once Msg_Exit has run, per-thread exits do nothing.
std::atomic<bool> msgExited{false};

// The 1 keeps thread number 0 from becoming a null key.
const void* ThreadKey(uint32_t id) { return (const void*)((uintptr_t)id + 1); }

// Drops the calling thread's state when the thread ends, so a thread that
// later gets the same number starts empty; it also owns the thread's text
// buffer of Msg_GetMessages.
struct ThreadGuard {
   bool hasState = false;
   uint32_t id = 0;
   char* messages = nullptr;
   ~ThreadGuard();
};

thread_local ThreadGuard threadGuard;

void FreeThreadState(MsgThreadState* state) {
   if (state != nullptr) {
      MsgList_Free(state->head);
      free(state);
   }
}

void DropThreadState(uint32_t id) {
   MsgState* global = msgState.load(std::memory_order_acquire);
   // After Msg_Exit the table is gone, and a thread that ends later must not touch it.
   if (global == nullptr || msgExited.load()) {
      return;
   }
   void* found = nullptr;
   // The key stays in the table with a null value. Only the caller that swaps the state for null
   // frees it, so it cannot be freed twice.
   if (HashTable_Lookup(threadTable, ThreadKey(id), &found) && found != nullptr &&
       HashTable_ReplaceIfValue(threadTable, ThreadKey(id), found, nullptr)) {
      FreeThreadState((MsgThreadState*)found);
   }
}

ThreadGuard::~ThreadGuard() {
   free(messages);
   messages = nullptr;
   if (hasState) {
      DropThreadState(id);
      hasState = false;
   }
}

MsgThreadState* GetThreadState(void) {
   MsgInit();
   uint32_t id = ThreadBase_CurrentId();
   void* found = nullptr;
   // Apart from Msg_Exit, a thread reaches only the entry under its own number, which is why the
   // state itself has no lock.
   if (HashTable_Lookup(threadTable, ThreadKey(id), &found) && found != nullptr) {
      return (MsgThreadState*)found;
   }
   // Zeroed memory means no overrides and no pending messages.
   MsgThreadState* state = (MsgThreadState*)UTIL_SAFE_CALLOC(1, sizeof(MsgThreadState));
   // A null found is ambiguous, so the second lookup separates a key whose state was dropped from
   // a key that was never inserted.
   if (found == nullptr && HashTable_Lookup(threadTable, ThreadKey(id), &found)) {
      // An entry whose state was dropped: replace it.
      if (!HashTable_ReplaceIfValue(threadTable, ThreadKey(id), nullptr, state)) {
         BASE_NOT_IMPLEMENTED();
      }
   } else if (HashTable_LookupOrInsert(threadTable, ThreadKey(id), state) != state) {
      // Another state under this number would mean that two threads share it.
      BASE_NOT_IMPLEMENTED();
   }
   // From here on the guard's destructor drops the state when the thread ends.
   threadGuard.hasState = true;
   threadGuard.id = id;
   return state;
}

// The calling thread's state when it has one.
MsgThreadState* PeekThreadState(void) {
   // Unlike GetThreadState this creates nothing, so merely asking for messages leaves no entry
   // behind.
   if (msgState.load(std::memory_order_acquire) == nullptr) {
      return nullptr;
   }
   void* found = nullptr;
   if (HashTable_Lookup(threadTable, ThreadKey(ThreadBase_CurrentId()), &found)) {
      // May be null: the entry of a dropped state stays in the table.
      return (MsgThreadState*)found;
   }
   return nullptr;
}

int ForEachFreeState(const void*, void* value, void*) {
   // Entries of ended threads hold null, which FreeThreadState accepts.
   FreeThreadState((MsgThreadState*)value);
   return 0;
}

}  // namespace

RankLockRecLock* MsgLock(void) {
   // Msg_Exit destroys the lock and clears msgLock, so callers fetch it here for each use and do
   // not keep the pointer.
   RankLockRecLock* lock = RankLock_CreateSingletonRecLock(&msgLock, "msgLock", 0xfeffffff);
   if (lock == nullptr) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   return lock;
}

MsgState* MsgInit(void) {
   MsgState* state = msgState.load(std::memory_order_acquire);
   if (state != nullptr) {
      return state;
   }
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   // Another thread may have finished the set-up while this one waited for the lock.
   state = msgState.load(std::memory_order_acquire);
   if (state == nullptr) {
      state = (MsgState*)calloc(1, sizeof(MsgState));
      HashTable* table = HashTable_Alloc(128, HT_KEY_POINTER | HT_ATOMIC, nullptr);
      if (state == nullptr || table == nullptr) {
         Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
      }
      // Only these four callbacks have defaults; the others stay null from calloc.
      state->callbacks.postCB = MsgPostStderr;
      state->callbacks.questionCB = MsgQuestionStdio;
      state->callbacks.progressCB = MsgProgressStdio;
      state->callbacks.hintCB = MsgHintStdio;
      threadTable = table;
      // A call after Msg_Exit builds a new state, so per-thread exits must work again before it is
      // published.
      msgExited.store(false);
      // Must come after threadTable is set: other threads take the unlocked path as soon as they
      // see this pointer.
      msgState.store(state, std::memory_order_release);
   }
   RankLock_ReleaseRecLock(lock);
   return state;
}

// Yields the callbacks in force for the calling thread, whereas Msg_GetCallbacks yields the global
// ones alone. The copy lets the caller invoke them without holding the lock.
void MsgGetCallbacks(MsgCallback* callbacks) {
   MsgState* state = MsgInit();
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   *callbacks = state->callbacks;
   RankLock_ReleaseRecLock(lock);

   MsgThreadState* thread = PeekThreadState();
   if (thread == nullptr) {
      return;
   }
   // Overrides of slots 0-11 replace the global ones.
   const MsgCallback& o = thread->overrides;
   // A null override keeps the global callback, so a thread can replace one but not switch it off.
   if (o.postCB) callbacks->postCB = o.postCB;
   if (o.questionCB) callbacks->questionCB = o.questionCB;
   if (o.progressCB) callbacks->progressCB = o.progressCB;
   if (o.hintCB) callbacks->hintCB = o.hintCB;
   if (o.lazyProgressStartCB) callbacks->lazyProgressStartCB = o.lazyProgressStartCB;
   if (o.lazyProgressCB) callbacks->lazyProgressCB = o.lazyProgressCB;
   if (o.lazyProgressEndCB) callbacks->lazyProgressEndCB = o.lazyProgressEndCB;
   if (o.postMsgListCB) callbacks->postMsgListCB = o.postMsgListCB;
   if (o.questionMsgListCB) callbacks->questionMsgListCB = o.questionMsgListCB;
   if (o.progressMsgListCB) callbacks->progressMsgListCB = o.progressMsgListCB;
   if (o.hintMsgListCB) callbacks->hintMsgListCB = o.hintMsgListCB;
   if (o.lazyProgressStartMsgListCB) {
      callbacks->lazyProgressStartMsgListCB = o.lazyProgressStartMsgListCB;
   }
}

void MsgAppendNode(MsgList* node) {
   // The list takes ownership of the node. The state is created even when the node is null.
   MsgThreadState* state = GetThreadState();
   if (node == nullptr) {
      return;
   }
   // Exactly one node is appended; a chain has to be handed over node by node, as
   // Msg_AppendMsgList does.
   node->next = nullptr;
   if (state->tail == nullptr) {
      state->head = node;
   } else {
      state->tail->next = node;
   }
   state->tail = node;
}

void Msg_AppendV(const char* idFmt, va_list args) { MsgAppendNode(MsgList_CreateV(idFmt, args)); }

void Msg_Append(const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   Msg_AppendV(idFmt, args);
   va_end(args);
}

void Msg_AppendStr(const char* text) { MsgAppendNode(MsgList_CreateStr(text)); }

// Appends deep copies, so the given list stays with the caller.
void Msg_AppendMsgList(const MsgList* messages) {
   for (const MsgList* node = messages; node != nullptr; node = node->next) {
      MsgList* copy = (MsgList*)UTIL_SAFE_MALLOC(sizeof(MsgList));
      copy->next = nullptr;
      copy->id = UTIL_SAFE_STRDUP(node->id);
      copy->format = UTIL_SAFE_STRDUP(node->format);
      copy->numArgs = node->numArgs;
      copy->args = nullptr;
      if (node->numArgs > 0) {
         copy->args = MsgFmt_CopyArgs(node->args, node->numArgs);
         if (copy->args == nullptr) {
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
         }
      }
      MsgAppendNode(copy);
   }
}

// The list still belongs to the thread: it must not be freed and is valid only until the next
// reset.
MsgList* Msg_GetMsgList(void) {
   MsgInit();
   MsgThreadState* state = PeekThreadState();
   return state != nullptr ? state->head : nullptr;
}

// Ownership passes to the caller, who releases the list with MsgList_Free as Msg_Reset does.
MsgList* Msg_GetMsgListAndReset(void) {
   MsgInit();
   MsgThreadState* state = PeekThreadState();
   if (state == nullptr) {
      return nullptr;
   }
   MsgList* list = state->head;
   // Both ends are cleared; a tail left behind would link the next message to a list that was
   // given away.
   state->head = state->tail = nullptr;
   return list;
}

bool Msg_HasMessages(void) { return Msg_GetMsgList() != nullptr; }

void Msg_Reset(bool log) {
   // The list is detached before it is logged, so a message appended meanwhile starts a new list
   // and is not freed with this one.
   MsgList* list = Msg_GetMsgListAndReset();
   if (log && list != nullptr) {
      MsgLogList("Msg_Reset", "", list);
   }
   MsgList_Free(list);
}

// The text belongs to the thread and is valid until its next call or its end; the caller must not
// free it.
const char* Msg_GetMessages(void) {
   DynBuf text;
   DynBuf_Init(&text);
   MsgLocalizeListInto(Msg_GetMsgList(), &text);
   free(threadGuard.messages);
   threadGuard.messages = (char*)DynBuf_Detach(&text);
   return threadGuard.messages;
}

const char* Msg_GetMessagesAndReset(void) {
   const char* text = Msg_GetMessages();
   // The text is a buffer of its own, so it outlives the messages freed here.
   Msg_Reset(false);
   return text;
}

void Msg_SetCallbacks(const MsgCallback* callbacks) {
   MsgState* state = MsgInit();
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   // The whole set is replaced: a null member removes the default callback too.
   state->callbacks = *callbacks;
   RankLock_ReleaseRecLock(lock);
}

void Msg_GetCallbacks(MsgCallback* callbacks) {
   MsgState* state = MsgInit();
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   *callbacks = state->callbacks;
   RankLock_ReleaseRecLock(lock);
}

void Msg_SetThreadCallbacks(const MsgCallback* callbacks) {
   // Replaces all overrides of the calling thread at once; a set of null members returns it to the
   // global callbacks.
   GetThreadState()->overrides = *callbacks;
}

void Msg_GetThreadCallbacks(MsgCallback* callbacks) {
   *callbacks = GetThreadState()->overrides;
}

void Msg_SetLocale(const char* locale, const char* binaryName) {
   Msg_SetLocaleEx(locale, binaryName, nullptr);
}

// A null locale removes the catalogue and returns to the built-in texts. When the directory or the
// catalogue cannot be had, the present catalogue and locale stay in force.
void Msg_SetLocaleEx(const char* locale, const char* binaryName, const char* baseDirPath) {
   MsgState* state = MsgInit();
   Log("%s: HostLocale=%s UserLocale=%s\n", "Msg_SetLocaleEx",
       Unicode_EncodingEnumToName(Unicode_GetCurrentEncoding()),
       locale != nullptr ? locale : "NULL");
   Dictionary* catalogue = nullptr;
   if (locale != nullptr) {
      // Either way the directory is a separate allocation, freed below.
      char* directory = baseDirPath != nullptr
                           ? UTIL_SAFE_STRDUP(baseDirPath)
                           : Preference_GetPathName("/usr/lib/tamsic", "libdir");
      if (directory == nullptr || directory[0] == '\0') {
         Warning("Cannot determine message file path for locale \"%s\".\n", locale);
         free(directory);
         return;
      }
      // Base directory /opt/x, locale de and binary app give /opt/x/messages/de/app.qmsg.
      char* path = Str_SafeAsprintf(nullptr, "%s%smessages%s%s%s%s.%s", directory, "/", "/",
                                    locale, "/", binaryName, "qmsg");
      free(directory);
      // The file is loaded before the lock is taken, so other threads do not wait for it, and a
      // failure returns before anything is replaced.
      catalogue = Dictionary_Create();
      if (!Dictionary_LoadDefault(catalogue, path)) {
         // Logs and frees all pending messages of the thread, including those from before this
         // call.
         Msg_Reset(true);
         // The built-in texts are English already, so a missing catalogue for en or en_US needs no
         // warning.
         if (strncmp(locale, "en", 2) != 0) {
            Warning("Cannot load message dictionary \"%s\".\n", path);
         }
         Dictionary_Free(catalogue);
         free(path);
         return;
      }
      free(path);
   }
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   Dictionary_Free(state->catalogue);
   state->catalogue = catalogue;
   free(state->locale);
   state->locale = locale != nullptr ? UTIL_SAFE_STRDUP(locale) : nullptr;
   RankLock_ReleaseRecLock(lock);
}

bool Msg_LoadMessageFile(const char* locale, const char* fileName) {
   MsgState* state = MsgInit();
   if (fileName == nullptr) {
      return false;
   }
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   bool ok;
   // With a catalogue present the file is added to it and the locale argument is ignored.
   // Otherwise the file becomes the catalogue and sets the locale.
   if (state->catalogue != nullptr) {
      ok = Dictionary_Append(state->catalogue, fileName);
   } else {
      Dictionary* catalogue = Dictionary_Create();
      ok = Dictionary_LoadDefault(catalogue, fileName);
      if (ok) {
         state->catalogue = catalogue;
         free(state->locale);
         state->locale = locale != nullptr ? UTIL_SAFE_STRDUP(locale) : nullptr;
      } else {
         Dictionary_Free(catalogue);
      }
   }
   if (!ok) {
      Msg_Reset(true);
      Warning("Cannot load message dictionary \"%s\".\n", fileName);
   }
   RankLock_ReleaseRecLock(lock);
   return ok;
}

char* Msg_GetLocale(void) {
   MsgState* state = MsgInit();
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   // A copy that the caller frees, because the original may be replaced once the lock is released.
   char* locale = state->locale != nullptr ? UTIL_SAFE_STRDUP(state->locale) : nullptr;
   RankLock_ReleaseRecLock(lock);
   return locale;
}

void Msg_ExitThread(void) {
   if (threadGuard.hasState) {
      DropThreadState(threadGuard.id);
      // Keeps the guard's destructor from dropping again at thread end. The thread may still use
      // messages afterwards; GetThreadState then fills the old entry anew.
      threadGuard.hasState = false;
   }
}

// Other threads must have finished with messages by now, since the states and the lock they would
// use are freed here.
void Msg_Exit(void) {
   MsgState* state = msgState.load(std::memory_order_acquire);
   if (state == nullptr) {
      return;
   }
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   // Both stores come before the table is freed, so that DropThreadState in a thread ending later
   // returns early.
   msgExited.store(true);
   msgState.store(nullptr, std::memory_order_release);
   HashTable_ForEach(threadTable, ForEachFreeState, nullptr);
   HashTable_Free(threadTable);
   threadTable = nullptr;
   Dictionary_Free(state->catalogue);
   free(state->locale);
   free(state);
   // The caller's own state went with the table.
   threadGuard.hasState = false;
   RankLock_ReleaseRecLock(lock);
   // The lock must be released before it is destroyed. Clearing msgLock first lets a later MsgLock
   // create a new one.
   RankLockRecLock* dying = msgLock;
   msgLock = nullptr;
   RankLock_DestroyRecLock(dying);
}
