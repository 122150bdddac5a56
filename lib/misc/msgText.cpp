// Localised texts of the message subsystem: catalogue lookups, localised
// message lists, formatting and the answers that preferences give.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/config/preference.h"
#include "lib/dict/dictionary.h"
#include "lib/dict/locale.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/msgInternal.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

const size_t idMarkerLength = 8;  // "@&!*@*@("
const size_t idMaximum = 127;

// A copy of text with every "_" removed.
char* WithoutUnderscores(const char* text) {
   char* copy = UTIL_SAFE_STRDUP(text);
   char* out = copy;
   for (const char* p = copy; *p != '\0'; p++) {
      if (*p != '_') {
         *out++ = *p;
      }
   }
   *out = '\0';
   return copy;
}

// The catalogue's format for a message id, or null.
const char* CatalogueString(MsgState* state, const char* id) {
   if (state->catalogue == nullptr || strlen(id) > idMaximum ||
       !Dictionary_IsDefined(state->catalogue, id)) {
      return nullptr;
   }
   const char* none = nullptr;
   return *(const char* const*)Dictionary_Get(state->catalogue, &none, DICT_STRING, id);
}

}  // namespace

char* MsgGetStringLocked(MsgState* state, const char* idString) {
   if (!MsgHasId(idString)) {
      return UTIL_SAFE_STRDUP(idString);
   }
   const char* idStart = idString + idMarkerLength;
   const char* idEnd = strchr(idStart, ')');
   char* id = UTIL_SAFE_STRNDUP(idStart, (size_t)(idEnd - idStart));
   const char* localised = CatalogueString(state, id);
   free(id);
   return UTIL_SAFE_STRDUP(localised != nullptr ? localised : idEnd + 1);
}

void MsgLocalizeListInto(const MsgList* messages, DynBuf* out) {
   MsgState* state = MsgInit();
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   for (const MsgList* node = messages; node != nullptr; node = node->next) {
      const char* format = CatalogueString(state, node->id);
      for (int i = 0; i < node->numArgs; i++) {
         MsgFmtArg* arg = &node->args[i];
         if (arg->type == MFA_STRING && MsgHasId(arg->v.string8char)) {
            arg->p.localString = MsgGetStringLocked(state, arg->v.string8char);
         } else if (arg->type == MFA_ERRNO_STRING) {
            char* text = arg->e.type == MSGFMT_ERROR_POSIX ? LocaleErrorText(arg->e.number)
                                                            : nullptr;
            if (text == nullptr) {
               text = state->catalogue == nullptr
                         ? UTIL_SAFE_STRDUP(arg->v.string8char != nullptr ? arg->v.string8char
                                                                           : "")
                         : Msg_Format("@&!*@*@(msg.msg.systemError)Error %d [%s]",
                                      arg->e.number, arg->v.string8char);
            }
            arg->p.localString = text;
         }
      }
      char* text = nullptr;
      if (format != nullptr) {
         text = MsgFmt_Asprintf(nullptr, format, node->args, node->numArgs);
         if (text == nullptr) {
            // A catalogue entry whose conversions do not fit the captured
            // arguments: the message's own format still does.
            Log("%s: catalogue format of '%s' does not fit its arguments\n", "MsgLocalizeList",
                node->id);
         }
      }
      if (text == nullptr) {
         text = MsgFmt_Asprintf(nullptr, node->format, node->args, node->numArgs);
      }
      if (text == nullptr) {
         Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
      }
      for (int i = 0; i < node->numArgs; i++) {
         MsgFmtArg* arg = &node->args[i];
         if (arg->type == MFA_STRING || arg->type == MFA_ERRNO_STRING) {
            free(arg->p.localString);
            arg->p.localString = nullptr;
         }
      }
      size_t length = strlen(text);
      DynBuf_Append(out, text, length);
      if (length == 0 || text[length - 1] != '\n') {
         DynBuf_Append(out, "\n", 1);
      }
      free(text);
   }
   DynBuf_Append(out, "", 1);
   RankLock_ReleaseRecLock(lock);
}

void MsgLogList(const char* name, const char* extra, const MsgList* messages) {
   Log("%s:%s%s\n", name, extra[0] != '\0' ? " " : "", extra);
   MsgList_Log(messages);
   Log("----------------------------------------\n");
}

int MsgIsAnswered(const char* const* buttons, int defaultAnswer, const char* id, int* index) {
   char* configured = Preference_GetStringFormatted(nullptr, "answer.%s", id);
   if (configured != nullptr) {
      char* wanted = WithoutUnderscores(configured);
      for (int i = 0; buttons[i] != nullptr; i++) {
         char* label = Msg_GetPlainButtonText(buttons[i]);
         bool match = strcasecmp(label, wanted) == 0;
         free(label);
         if (match) {
            Log("%s: Using config default '%s' as the answer for '%s'\n", "MsgIsAnswered",
                configured, id);
            free(wanted);
            free(configured);
            *index = i;
            return 2;
         }
      }
      free(wanted);
      free(configured);
   }
   if (Preference_GetBool(false, "msg.autoAnswer")) {
      char* label = Msg_GetString(buttons[defaultAnswer]);
      Log("%s: Using builtin default '%s' as the answer for '%s'\n", "MsgIsAnswered", label, id);
      free(label);
      *index = defaultAnswer;
      return 1;
   }
   return 0;
}

char* Msg_LocalizeList(const MsgList* messages) {
   DynBuf text;
   DynBuf_Init(&text);
   MsgLocalizeListInto(messages, &text);
   return (char*)DynBuf_Detach(&text);
}

char* Msg_GetString(const char* idString) {
   MsgState* state = MsgInit();
   RankLockRecLock* lock = MsgLock();
   RankLock_AcquireRecLock(lock);
   char* text = MsgGetStringLocked(state, idString);
   RankLock_ReleaseRecLock(lock);
   return text;
}

char* Msg_GetStringSafe(const char* text) {
   if (text == nullptr) {
      return nullptr;
   }
   return MsgHasId(text) ? Msg_GetString(text) : UTIL_SAFE_STRDUP(text);
}

char* Msg_GetPlainButtonText(const char* idString) {
   char* text = Msg_GetString(idString);
   char* plain = WithoutUnderscores(text);
   free(text);
   return plain;
}

char* Msg_VFormat(const char* idFmt, va_list args) {
   char* format = Msg_GetString(idFmt);
   char* text = Str_SafeVasprintf(nullptr, format, args);
   free(format);
   return text;
}

char* Msg_Format(const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   char* text = Msg_VFormat(idFmt, args);
   va_end(args);
   return text;
}

char* Msg_FormatSizeInBytes(uint64_t size) {
   const uint64_t kilo = 1024;
   const char* unitFormat;
   double value = (double)size;
   unsigned int decimals = 1;
   if (size >= kilo * kilo * kilo * kilo) {
      unitFormat = "@&!*@*@(msg.msg.terabyte.abbreviation)%s TB";
      value /= (double)(kilo * kilo * kilo * kilo);
   } else if (size >= kilo * kilo * kilo) {
      unitFormat = "@&!*@*@(msg.msg.gigabyte.abbreviation)%s GB";
      value /= (double)(kilo * kilo * kilo);
   } else if (size >= kilo * kilo) {
      unitFormat = "@&!*@*@(msg.msg.megabyte.abbreviation)%s MB";
      value /= (double)(kilo * kilo);
   } else if (size >= kilo) {
      unitFormat = "@&!*@*@(msg.msg.kilobyte.abbreviation)%s KB";
      value /= (double)kilo;
   } else {
      unitFormat = size == 0   ? "@&!*@*@(msg.msg.byte.zero)%s bytes"
                   : size == 1 ? "@&!*@*@(msg.msg.byte.one)%s byte"
                               : "@&!*@*@(msg.msg.byte.twoOrMore)%s bytes";
      decimals = 0;
   }
   if (decimals != 0) {
      double rounded = (double)(uint64_t)(value + 0.5);
      double difference = value - rounded;
      if (difference < 0.01 && difference > -0.01) {
         decimals = 0;
         value = rounded;
      }
   }
   char numberFormat[16];
   Str_Sprintf(numberFormat, sizeof numberFormat, "%%'.%uf", decimals);
   char* number = Str_SafeAsprintf(nullptr, numberFormat, value);
   char* text = Msg_Format(unitFormat, number);
   free(number);
   return text;
}
