// PLACEHOLDER(Base library: message lists) a node keeps its id and the text
// already formatted (no captured argument array); a text without an id gets
// the id "msg.literal".
#include "lib/misc/msgList.h"

#include <cstdlib>
#include <cstring>

#include "lib/misc/util.h"
#include "lib/string/str.h"

void MsgList_VAppend(MsgList** list, const char* idFmt, va_list args) {
   if (list == nullptr) {
      return;
   }
   static const char marker[] = "@&!*@*@(";
   MsgList* node = (MsgList*)UTIL_SAFE_MALLOC(sizeof(MsgList));
   const char* format = idFmt;
   if (strncmp(idFmt, marker, sizeof marker - 1) == 0 && strchr(idFmt, ')') != nullptr) {
      const char* idStart = idFmt + sizeof marker - 1;
      const char* idEnd = strchr(idStart, ')');
      node->id = UTIL_SAFE_STRNDUP(idStart, (size_t)(idEnd - idStart));
      format = idEnd + 1;
   } else {
      node->id = UTIL_SAFE_STRDUP("msg.literal");
   }
   node->format = Str_SafeVasprintf(nullptr, format, args);
   node->args = nullptr;
   node->numArgs = 0;
   node->next = *list;
   *list = node;
}

void MsgList_Append(MsgList** list, const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   MsgList_VAppend(list, idFmt, args);
   va_end(args);
}

void MsgList_Free(MsgList* list) {
   while (list != nullptr) {
      MsgList* next = list->next;
      free(list->id);
      free(list->format);
      free(list);
      list = next;
   }
}
