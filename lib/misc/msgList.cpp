// Message lists of captured messages.
#include "lib/misc/msgList.h"

#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"

namespace {

const char idMarker[] = "@&!*@*@(";
const size_t idMarkerLength = sizeof idMarker - 1;
const char literalFormat[] = "@&!*@*@(msg.literal)%s";

}  // namespace

bool MsgHasId(const char* text) {
   return text != nullptr && strncmp(text, idMarker, idMarkerLength) == 0 &&
          strchr(text + idMarkerLength, ')') != nullptr;
}

const char* MsgDefaultText(const char* text) {
   return MsgHasId(text) ? strchr(text + idMarkerLength, ')') + 1 : text;
}

MsgList* MsgListNewNoArgs(const char* idFmt) {
   const char* idStart = idFmt + idMarkerLength;
   const char* idEnd = strchr(idStart, ')');
   MsgList* node = (MsgList*)UTIL_SAFE_MALLOC(sizeof(MsgList));
   node->next = nullptr;
   node->id = UTIL_SAFE_STRNDUP(idStart, (size_t)(idEnd - idStart));
   node->format = UTIL_SAFE_STRDUP(idEnd + 1);
   node->args = nullptr;
   node->numArgs = 0;
   return node;
}

MsgList* MsgList_CreateV(const char* idFmt, va_list args) {
   MsgList* list = nullptr;
   MsgList_VAppend(&list, idFmt, args);
   return list;
}

void MsgList_VAppend(MsgList** list, const char* idFmt, va_list args) {
   if (!MsgHasId(idFmt)) {
      MsgList_Append(list, literalFormat, idFmt);
      return;
   }
   if (list == nullptr) {
      return;
   }
   MsgList* node = MsgListNewNoArgs(idFmt);
   char* error = nullptr;
   if (!MsgFmt_GetArgs(node->format, args, &node->args, &node->numArgs, &error)) {
      Log("%s error: %s\nformat <%s>\n", "MsgList_VAppend", error, idFmt);
      Panic("PANIC %s:%d\n", __FILE__, __LINE__);
   }
   node->next = *list;
   *list = node;
}

void MsgList_Append(MsgList** list, const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   MsgList_VAppend(list, idFmt, args);
   va_end(args);
}

void MsgList_AppendStr(MsgList** list, const char* text) {
   if (!MsgHasId(text)) {
      MsgList_Append(list, literalFormat, text);
      return;
   }
   if (list == nullptr) {
      return;
   }
   MsgList* node = MsgListNewNoArgs(text);
   node->next = *list;
   *list = node;
}

MsgList* MsgList_CreateStr(const char* text) {
   MsgList* list = nullptr;
   MsgList_AppendStr(&list, text);
   return list;
}

void MsgList_Log(const MsgList* list) {
   for (const MsgList* node = list; node != nullptr; node = node->next) {
      char* text = MsgFmt_Asprintf(nullptr, node->format, node->args, node->numArgs);
      const char* shown = text != nullptr ? text : node->format;
      size_t length = strlen(shown);
      Log("[%s] %s%s", node->id, shown, length > 0 && shown[length - 1] == '\n' ? "" : "\n");
      free(text);
   }
}

void MsgList_Free(MsgList* list) {
   while (list != nullptr) {
      MsgList* next = list->next;
      free(list->format);
      free(list->id);
      MsgFmt_FreeArgs(list->args, list->numArgs);
      free(list);
      list = next;
   }
}
