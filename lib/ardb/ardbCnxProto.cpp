// The connection protocol: the sections two connected databases exchange,
// string by string, and what receiving each one does.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCnxInternal.h"
#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/log/log.h"

namespace {

constexpr int32_t kNameSize = 64;
constexpr int32_t kArgumentSize = 256;
constexpr int32_t kNumberSize = 64;
constexpr int32_t kVersionSize = 16;
constexpr int32_t kMaxOneOf = 4096;
const char* const kLineEnd = "\n";

struct SectionName {
   const char* name;
   uint32_t code;
};
const SectionName kSections[] = {
    {"PUBLISH", ARDB_SECTION_PUBLISH}, {"SUBSCRIBE", ARDB_SECTION_SUBSCRIBE},
    {"SCHEMA", ARDB_SECTION_SCHEMA},   {"TUPLES", ARDB_SECTION_TUPLES},
    {"STATUS", ARDB_SECTION_STATUS},   {"END", ARDB_SECTION_END},
    {"VERSION", ARDB_SECTION_VERSION},
};

bool IsLineEnd(const char* text) { return text != nullptr && strcmp(text, kLineEnd) == 0; }

// One string into a buffer; the pipe's 0 and 1 are both a string read.
int32_t Read(IArdbPipe2* pipe, char* buffer, int32_t size) {
   int32_t result = pipe->ReadStr(pipe, buffer, size);
   return result < 0 ? result : ARDB_OK;
}

int32_t ReadAlloc(IArdbPipe2* pipe, ArdbHeap* heap, char** text) {
   int32_t result = pipe->AllocReadStr(pipe, heap, text);
   return result < 0 ? result : ARDB_OK;
}

int32_t Write(IArdbPipe2* pipe, const char* text) {
   int32_t result = pipe->WriteStr(pipe, text);
   return result < 0 ? result : ARDB_OK;
}

int32_t WriteNumber(IArdbPipe2* pipe, const char* format, long value) {
   char text[kNumberSize];
   snprintf(text, sizeof text, format, value);
   return Write(pipe, text);
}

int32_t WriteHeader(IArdbPipe2* pipe, const char* name, const char* argument) {
   int32_t result = Write(pipe, name);
   if (result == ARDB_OK && argument != nullptr) {
      result = Write(pipe, argument);
   }
   return result == ARDB_OK ? Write(pipe, kLineEnd) : result;
}

// A whole decimal item: an optional '-', digits and nothing else, within
// the range of a long.
bool ParseDecimal(const char* text, long* value) {
   const char* digits = text[0] == '-' ? text + 1 : text;
   if (*digits < '0' || *digits > '9') {
      return false;
   }
   for (const char* at = digits; *at != '\0'; at++) {
      if (*at < '0' || *at > '9') {
         return false;
      }
   }
   errno = 0;
   *value = strtol(text, nullptr, 10);
   return errno == 0;
}

int32_t ReadDecimal(IArdbPipe2* pipe, long low, long high, long* value) {
   char text[kNumberSize];
   int32_t result = Read(pipe, text, sizeof text);
   if (result < 0) {
      return result;
   }
   if (!ParseDecimal(text, value) || *value < low || *value > high) {
      return ARDB_E_PIPE_BAD_TOKEN;
   }
   return ARDB_OK;
}

// A relative path a peer sent must stay below the path it is joined to:
// no ".." element, no leading '/', no empty element.
bool IsSafeRelative(const char* path) {
   if (path[0] == '/') {
      return false;
   }
   const char* element = path;
   while (*element != '\0') {
      const char* slash = strchr(element, '/');
      size_t length = slash == nullptr ? strlen(element) : static_cast<size_t>(slash - element);
      if (length == 0 || (length == 2 && element[0] == '.' && element[1] == '.')) {
         return false;
      }
      element += length + (slash == nullptr ? 0 : 1);
   }
   return true;
}

// The absolute path of a relative path received for the section's path;
// ARDB_E_INVALID_PATH unless it lies at or below the section's path.
int32_t JoinBelow(const char* base, const char* relative, char* out) {
   if (!IsSafeRelative(relative) || ArdbPathJoinTo(base, relative, out) != ARDB_OK ||
       !ArdbHasPrefix(base, out)) {
      return ARDB_E_INVALID_PATH;
   }
   return ARDB_OK;
}

// Whether a link of a schema entry a peer sent (a derivation path or a
// cross-reference target, relative to the entry) leads inside the section:
// leading ".." elements, then plain elements (no ".", "..", empty element
// or leading '/'), joined to the entry at or below the section's path. The
// joined path goes to out.
bool LeadsInside(const char* section, const char* entry, const char* link, char* out) {
   const char* rest = link;
   while (rest[0] == '.' && rest[1] == '.' && (rest[2] == '/' || rest[2] == '\0')) {
      rest += rest[2] == '/' ? 3 : 2;
   }
   if (!IsSafeRelative(rest)) {
      return false;
   }
   for (const char* element = rest; *element != '\0';) {
      if (element[0] == '.' && (element[1] == '/' || element[1] == '\0')) {
         return false;
      }
      const char* slash = strchr(element, '/');
      element = slash == nullptr ? element + strlen(element) : slash + 1;
   }
   return ArdbPathJoinTo(entry, link, out) == ARDB_OK && ArdbHasPrefix(section, out);
}

// A peer's entry at path (inside the section) may link only to paths inside
// the section: otherwise its derived reads, or the reads and writes through
// its cross reference, would reach local paths outside the mount. A derived
// entry also lies at or below the root of its derived subtree, so that
// the translation of its paths stays below the source root. 0 or
// ARDB_E_INVALID_PATH.
int32_t CheckLinks(const char* section, const char* path, const ArdbSchemaInfo* info) {
   char joined[ARDB_PATH_BUFFER_SIZE];
   for (const char* link : {info->derivationSource, info->xrefTarget}) {
      if (link != nullptr && !LeadsInside(section, path, link, joined)) {
         return ARDB_E_INVALID_PATH;
      }
   }
   if (info->derivationRoot != nullptr &&
       (!LeadsInside(section, path, info->derivationRoot, joined) ||
        !ArdbHasPrefix(joined, path))) {
      return ARDB_E_INVALID_PATH;
   }
   return ARDB_OK;
}

// Inserts the connection's map-key prefix after the "##" of every map
// element: 0, or ARDB_E_INVALID_PATH when the result passes the limit.
int32_t InsertMapPrefix(const char* path, const char* prefix, char* out) {
   std::string result;
   for (const char* at = path; *at != '\0';) {
      const char* key = strstr(at, "/##");
      if (key == nullptr) {
         result += at;
         break;
      }
      result.append(at, static_cast<size_t>(key - at) + 3);
      result += prefix;
      at = key + 3;
   }
   if (result.size() > ARDB_PATH_MAX_LENGTH) {
      return ARDB_E_INVALID_PATH;
   }
   strcpy(out, result.c_str());
   return ARDB_OK;
}

// Removes the connection's map-key prefix from every map element; false
// when an element lacks it (the value belongs to another connection).
bool RemoveMapPrefix(const char* path, const char* prefix, char* out) {
   size_t prefixLength = strlen(prefix);
   std::string result;
   for (const char* at = path; *at != '\0';) {
      const char* key = strstr(at, "/##");
      if (key == nullptr) {
         result += at;
         break;
      }
      if (strncmp(key + 3, prefix, prefixLength) != 0) {
         return false;
      }
      result.append(at, static_cast<size_t>(key - at) + 3);
      at = key + 3 + prefixLength;
   }
   strcpy(out, result.c_str());
   return true;
}

// What a sent path looks like to the peer; false when it is not sent.
bool SentForm(ArdbCnx* connection, const char* path, char* out) {
   if (connection->kind != ARDB_CNX_PUBLISHER) {
      strcpy(out, path);
      return true;
   }
   return RemoveMapPrefix(path, ArdbCnx_Text(connection, connection->mapPrefix), out);
}

// Whether a value may go to the peer: the schema lets it be read, and on a
// publisher the authorisation hook does not refuse it.
bool Readable(ArdbCnx* connection, const char* path, const char* value) {
   if (ArdbDbCheckPermission(ArdbCnx_Db(connection), path, ARDB_PERMISSION_READ) != ARDB_OK) {
      return false;
   }
   return connection->kind != ARDB_CNX_PUBLISHER ||
          ArdbCtxAuthorizeUpdate(connection->ctx, nullptr, path, ARDB_ACTION_READ, value) >= 0;
}

// One TUPLES line.
int32_t WriteTupleLine(IArdbPipe2* pipe, char* previous, int32_t action, const char* relative,
                       uint64_t seq, const char* value) {
   int32_t result = WriteNumber(pipe, "%ld", action);
   if (result == ARDB_OK) {
      result = ArdbCnxWritePath(pipe, previous, relative);
   }
   if (result == ARDB_OK) {
      result = WriteNumber(pipe, "%lx", static_cast<long>(seq));
   }
   if (result == ARDB_OK) {
      result = Write(pipe, value);
   }
   return result == ARDB_OK ? Write(pipe, kLineEnd) : result;
}

// The state of one section's enumeration.
struct SectionWalk {
   ArdbCnx* connection;
   const char* base;  // relative paths are made against it
   char previous[ARDB_PATH_BUFFER_SIZE];
   int32_t result;
};

// The served path a SCHEMA section for a schema path goes under: the path
// itself when it is served, else each served path it lies below (entries
// added below a served path after its subscription).
template <typename Each>
int32_t ForSchemaSections(ArdbCnx* connection, const char* path, Each each) {
   if (ArdbCnx_Subscribed(connection, path)) {
      return each(path);
   }
   for (uint64_t i = 0; i < connection->count; i++) {
      const char* served = ArdbCnx_Local(connection, i);
      if (ArdbHasPrefix(served, path)) {
         int32_t result = each(served);
         if (result < 0) {
            return result;
         }
      }
   }
   return ARDB_OK;
}

// Sends the sections of every path of the set (tree order); a failure
// disconnects and is returned. A null set sends nothing.
template <typename Send>
int32_t ForEachSetPath(ArdbCnx* connection, const ArdbTreeView* paths, Send send) {
   if (paths == nullptr) {
      return ARDB_OK;
   }
   for (ArdbTreeNode* node = ArdbTree_First(paths); node != nullptr;
        node = ArdbTree_Next(paths, node)) {
      int32_t result = send(ArdbTree_Key(paths, node));
      if (result < 0) {
         ArdbCnxDisconnect(connection, result);
         return result;
      }
   }
   return ARDB_OK;
}

int32_t SchemaSection(ArdbCnx* connection, const char* header, const char* path) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   char headerForm[ARDB_PATH_BUFFER_SIZE];
   char pathForm[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathToSchemaTo(header, headerForm) != ARDB_OK ||
       ArdbPathToSchemaTo(path, pathForm) != ARDB_OK) {
      return ARDB_E_INVALID_PATH;
   }
   int32_t result = WriteHeader(pipe, "SCHEMA", header);
   if (result < 0) {
      return result;
   }
   SectionWalk walk{connection, headerForm, "", ARDB_OK};
   ArdbDbEnumerate(ArdbCnx_Db(connection), pathForm, ARDB_STORE_SCHEMA, ArdbCnxSendSchemaEnumCb,
                   &walk);
   return walk.result < 0 ? walk.result : Write(pipe, kLineEnd);
}

// The section's three lists of received updates, in arrival order:
// unsets of paths that are not elements, unsets of elements, the rest.
class UpdateLists {
public:
   explicit UpdateLists(ArdbHeap* heap) : _heap(heap) {}
   ~UpdateLists() { ArdbCnx_FreeUpdates(_heap, First()); }

   void Add(ArdbUpdate* update) {
      int list = 2;
      if (update->action == ARDB_ACTION_UNSET) {
         list = ArdbPathIsElement(ArdbUpdate_Path(_heap, update)) ? 1 : 0;
      }
      if (_last[list] == nullptr) {
         _first[list] = update;
      } else {
         _last[list]->next = ArdbHeap_Offset(_heap, update);
         _last[list]->nextAddress = update;
      }
      _last[list] = update;
   }

   // Links the lists into one, in their order.
   ArdbUpdate* First() {
      ArdbUpdate* first = nullptr;
      ArdbUpdate* tail = nullptr;
      for (int list = 0; list < 3; list++) {
         if (_first[list] == nullptr) {
            continue;
         }
         if (tail == nullptr) {
            first = _first[list];
         } else {
            tail->next = ArdbHeap_Offset(_heap, _first[list]);
            tail->nextAddress = _first[list];
         }
         tail = _last[list];
      }
      return first;
   }

private:
   ArdbHeap* _heap;
   ArdbUpdate* _first[3] = {nullptr, nullptr, nullptr};
   ArdbUpdate* _last[3] = {nullptr, nullptr, nullptr};
};

// Receivers of the sections. Each sets *complete once the section was
// read to its end.

int32_t RecvPublish(ArdbCnx* connection, bool* complete) {
   char text[kArgumentSize];
   int32_t result = Read(connection->pipe, text, sizeof text);
   if (result < 0) {
      return result;
   }
   if (!IsLineEnd(text)) {
      return ARDB_E_PIPE_BAD_TOKEN;
   }
   *complete = true;
   ArdbCnx_EndRequest(connection, &connection->subscribeRequest, ARDB_OK);
   return ARDB_OK;
}

// Reads the path lines of a SUBSCRIBE or END section into the set. A path
// the check refuses is remembered in *refused and the reading goes on to
// the section's end.
template <typename Check>
int32_t ReadPathLines(ArdbCnx* connection, ArdbTreeView* set, int32_t* refused, Check check) {
   IArdbPipe2* pipe = connection->pipe;
   while (true) {
      char path[kArgumentSize];
      int32_t result = Read(pipe, path, sizeof path);
      if (result < 0) {
         return result;
      }
      if (IsLineEnd(path)) {
         return ARDB_OK;
      }
      result = ArdbCnxSkipLine(pipe, ArdbCnx_Heap(connection));
      if (result < 0) {
         return result;
      }
      int32_t verdict = check(path);
      if (verdict == ARDB_OK && !ArdbCnx_SetAdd(set, path, nullptr)) {
         verdict = ARDB_E_NO_MEMORY;
      }
      if (verdict < 0 && *refused == ARDB_OK) {
         *refused = verdict;
      }
   }
}

int32_t RecvSubscribe(ArdbCnx* connection, bool* complete) {
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbTreeView* set = ArdbCnx_NewSet();
   if (set == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   int32_t refused = ARDB_OK;
   int32_t result = ReadPathLines(connection, set, &refused, [&](const char* path) {
      if (path[0] != '/' || !ArdbPathIsConcrete(path)) {
         return static_cast<int32_t>(ARDB_E_INVALID_PATH);
      }
      if (!ArdbDbSchemaExists(db, path)) {
         return static_cast<int32_t>(ARDB_E_NO_SCHEMA_PATH);
      }
      return static_cast<int32_t>(ARDB_OK);
   });
   if (result < 0) {
      ArdbCnx_FreeSet(set);
      return result;  // the section itself is broken
   }
   *complete = true;
   // A path served already stays served once.
   ArdbCnx_KeepSubscribed(connection, set, false);
   result = refused;
   bool added = false;
   if (result == ARDB_OK) {
      added = ArdbCnxAddSubscriptions(connection, set);
      result = added ? ARDB_OK : ARDB_E_NO_MEMORY;
   }
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   for (uint64_t i = 0; result == ARDB_OK && i < connection->count; i++) {
      const char* path = ArdbCnx_Local(connection, i);
      if (ArdbCnx_SetHas(set, path)) {
         result = Ardb_RegisterCallback(connection->ctx, path,
                                        ARDB_CB_BELOW | ARDB_CB_COLLECT | 4,
                                        ArdbHeap_Offset(heap, path));
      }
   }
   if (result == ARDB_OK) {
      result = ArdbCnxSendSchema(connection, set);
   }
   if (result == ARDB_OK) {
      result = ArdbCnxSendAllTuples(connection, set);
   }
   if (result == ARDB_OK) {
      result = WriteHeader(connection->pipe, "PUBLISH", nullptr);
   }
   if (result == ARDB_OK) {
      result = Write(connection->pipe, kLineEnd);
   }
   if (result == ARDB_OK) {
      result = ArdbCnxStartSend(connection);
   }
   if (result >= 0) {
      ArdbCnxUpdateMountStateVal(connection);
      ArdbCnx_FreeSet(set);
      return ARDB_OK;
   }
   // Answered with the code; the connection stays unless its pipe failed.
   IArdbPipe2* pipe = connection->pipe;
   int32_t answered = result;
   if (pipe != nullptr && (ArdbCnx_Flags(pipe) & ARDB_PIPE_PIPE_ERROR) == 0) {
      answered = ArdbCnxSendStatus(connection, result);
      if (answered == ARDB_OK) {
         answered = ArdbCnxStartSend(connection) < 0 ? result : ARDB_OK;
      }
   }
   if (added) {
      ArdbCnxRemoveSubscriptions(connection, set, false);
   }
   Warning("%s failed: (%d) %s\n", "ArdbCnxRecvSubscribe", result, Ardb_GetErrorText(result));
   ArdbCnx_FreeSet(set);
   return answered;
}

int32_t RecvEnd(ArdbCnx* connection, bool* complete) {
   ArdbTreeView* set = ArdbCnx_NewSet();
   if (set == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   int32_t refused = ARDB_OK;
   int32_t result =
       ReadPathLines(connection, set, &refused, [](const char*) { return int32_t{ARDB_OK}; });
   if (result == ARDB_OK) {
      *complete = true;
      // Only a publisher serves what a peer can end.
      if (connection->kind == ARDB_CNX_PUBLISHER) {
         ArdbCnxRemoveSubscriptions(connection, set, false);
         ArdbCnxUpdateMountStateVal(connection);
      }
      result = refused;
   }
   ArdbCnx_FreeSet(set);
   return result;
}

// One SCHEMA line after its first string: the entry, relative to the
// section's schema path. Strings are read into the description's storage.
struct SchemaLine {
   explicit SchemaLine(ArdbHeap* heap) : heap(heap) {}
   ~SchemaLine() {
      heap->Free(heap, defaultValue);
      for (char* text : oneOf) {
         heap->Free(heap, text);
      }
   }
   ArdbHeap* heap;
   char relative[kArgumentSize];
   long permissions = 0;
   long type = 0;
   char* defaultValue = nullptr;
   char source[kArgumentSize];
   char root[kArgumentSize];
   char target[kArgumentSize];
   std::vector<char*> oneOf;
};

int32_t ReadSchemaLine(IArdbPipe2* pipe, char* previous, SchemaLine* line) {
   int32_t result = ArdbCnxReadPath(pipe, previous, line->relative, kArgumentSize);
   if (result == ARDB_OK) {
      result = ReadDecimal(pipe, 0, UINT32_MAX, &line->permissions);
   }
   if (result == ARDB_OK) {
      result = ReadDecimal(pipe, ARDB_TYPE_NODE, ARDB_TYPE_BINARY, &line->type);
   }
   if (result == ARDB_OK) {
      result = ReadAlloc(pipe, line->heap, &line->defaultValue);
   }
   for (char* text : {line->source, line->root, line->target}) {
      if (result == ARDB_OK) {
         result = Read(pipe, text, kArgumentSize);
      }
   }
   long count = 0;
   if (result == ARDB_OK) {
      result = ReadDecimal(pipe, 0, kMaxOneOf, &count);
   }
   for (long i = 0; result == ARDB_OK && i < count; i++) {
      char* text = nullptr;
      result = ReadAlloc(pipe, line->heap, &text);
      if (result == ARDB_OK) {
         line->oneOf.push_back(text);
      }
   }
   return result == ARDB_OK ? ArdbCnxSkipLine(pipe, line->heap) : result;
}

int32_t RecvSchema(ArdbCnx* connection, const char* header, bool* complete) {
   IArdbPipe2* pipe = connection->pipe;
   ArdbDb* db = ArdbCnx_Db(connection);
   const char* local = connection->kind == ARDB_CNX_PUBLISHER
                           ? nullptr
                           : ArdbCnxMapPath(connection, header, false);
   char localForm[ARDB_PATH_BUFFER_SIZE];
   if (local == nullptr || ArdbPathToSchemaTo(local, localForm) != ARDB_OK) {
      return ARDB_E_INVALID_PATH;
   }
   char previous[ARDB_PATH_BUFFER_SIZE] = "";
   while (true) {
      char first[kNumberSize];
      int32_t result = Read(pipe, first, sizeof first);
      if (result < 0) {
         return result;
      }
      if (IsLineEnd(first)) {
         *complete = true;
         return ARDB_OK;
      }
      SchemaLine line(ArdbCnx_Heap(connection));
      result = ReadSchemaLine(pipe, previous, &line);
      if (result < 0) {
         return result;
      }
      char path[ARDB_PATH_BUFFER_SIZE];
      result = JoinBelow(localForm, line.relative, path);
      if (result == ARDB_OK) {
         ArdbSchemaInfo info{};
         info.permissions = static_cast<uint32_t>(line.permissions);
         info.type = static_cast<uint32_t>(line.type);
         info.defaultValue = line.defaultValue;
         auto absent = [](const char* text) { return text[0] == '\0' ? nullptr : text; };
         info.derivationSource = absent(line.source);
         info.derivationRoot = absent(line.root);
         info.xrefTarget = absent(line.target);
         info.oneOf = const_cast<const char**>(line.oneOf.data());
         info.oneOfCount = static_cast<int32_t>(line.oneOf.size());
         if ((connection->flags & ARDB_CNX_VERIFY_SCHEMA) != 0) {
            result = ArdbDbVerifySchema(db, path, &info);
            if (result == ARDB_E_NO_SCHEMA_PATH) {
               result = ARDB_OK;
            }
         } else {
            // Only an add stores what the peer sent; a verify compares it
            // with the local entry.
            result = CheckLinks(localForm, path, &info);
            if (result == ARDB_OK) {
               result = ArdbDbAddSchema(db, path, &info);
            }
         }
      }
      if (result < 0) {
         Warning("%s failed for '%s': (%d) %s\n", "ArdbCnxRecvSchema", line.relative, result,
                 Ardb_GetErrorText(result));
         return result;
      }
   }
}

int32_t RecvTuples(ArdbCnx* connection, const char* header, bool* complete) {
   IArdbPipe2* pipe = connection->pipe;
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   bool publisher = connection->kind == ARDB_CNX_PUBLISHER;
   const char* base = nullptr;
   if (publisher) {
      // A subscriber changes only what it is served.
      if (!ArdbCnx_Subscribed(connection, header)) {
         return ARDB_E_INVALID_PATH;
      }
      base = header;
   } else {
      base = ArdbCnxMapPath(connection, header, false);
      if (base == nullptr) {
         Log("%s got invalid remote path %s\n", "ArdbCnxRecvTuples", header);
      }
   }
   UpdateLists lists(heap);
   char previous[ARDB_PATH_BUFFER_SIZE] = "";
   int32_t result = ARDB_OK;
   while (true) {
      char first[kNumberSize];
      result = Read(pipe, first, sizeof first);
      if (result < 0) {
         return result;
      }
      if (IsLineEnd(first)) {
         break;
      }
      long action;
      if (!ParseDecimal(first, &action) || action < ARDB_ACTION_READ || action > ARDB_ACTION_UNSET) {
         return ARDB_E_PIPE_BAD_TOKEN;
      }
      char relative[kArgumentSize];
      char seq[kNumberSize];
      char* value = nullptr;
      result = ArdbCnxReadPath(pipe, previous, relative, sizeof relative);
      if (result == ARDB_OK) {
         result = Read(pipe, seq, sizeof seq);
      }
      if (result == ARDB_OK) {
         result = ReadAlloc(pipe, heap, &value);
      }
      if (result == ARDB_OK) {
         result = ArdbCnxSkipLine(pipe, heap);
      }
      char path[ARDB_PATH_BUFFER_SIZE];
      if (result == ARDB_OK && base != nullptr) {
         result = JoinBelow(base, relative, path);
         if (result == ARDB_OK && publisher) {
            result = InsertMapPrefix(path, ArdbCnx_Text(connection, connection->mapPrefix), path);
         }
      }
      if (result == ARDB_OK && base != nullptr) {
         ArdbUpdate* update = ArdbDbNewUpdate(heap, static_cast<int32_t>(action), path, value,
                                              ArdbParseHex(seq), 0, 0);
         if (update == nullptr) {
            result = ARDB_E_NO_MEMORY;
         } else {
            lists.Add(update);
         }
      }
      heap->Free(heap, value);
      if (result < 0) {
         return result;
      }
   }
   *complete = true;
   if (base == nullptr) {
      return ARDB_OK;
   }
   // The connection's own registrations are not called for what its peer
   // sent.
   ArdbCtx* context = connection->ctx;
   uint64_t ignoring = 0;
   Ardb_GetCtxParam(context, ARDB_PARAM_IGNORE_OWN_COMMITS, &ignoring);
   Ardb_SetCtxParam(context, ARDB_PARAM_IGNORE_OWN_COMMITS, 1);
   bool applied = false;
   result = ArdbDbCommitUpdates(ArdbCnx_Db(connection), lists.First(), context, connection, false,
                                &applied);
   Ardb_SetCtxParam(context, ARDB_PARAM_IGNORE_OWN_COMMITS, ignoring);
   if (result < 0) {
      Log("%s failed: (%d) %s\n", "ArdbCnxRecvTuples", result, Ardb_GetErrorText(result));
   }
   if (publisher) {
      int32_t answered = ArdbCnxSendStatus(connection, result);
      if (answered == ARDB_OK) {
         answered = ArdbCnxStartSend(connection);
      }
      return answered < 0 ? answered : ARDB_OK;
   }
   return result == ARDB_E_NO_PERMISSION ? ARDB_OK : result;
}

int32_t RecvStatus(ArdbCnx* connection, const char* header, bool* complete, int32_t* peerStatus) {
   char text[kArgumentSize];
   int32_t result = Read(connection->pipe, text, sizeof text);
   if (result < 0) {
      return result;
   }
   long code;
   if (!IsLineEnd(text) || !ParseDecimal(header, &code) || code < INT32_MIN || code > INT32_MAX) {
      return ARDB_E_PIPE_BAD_TOKEN;
   }
   *complete = true;
   auto status = static_cast<int32_t>(code);
   *peerStatus = status;
   if (connection->versionRequest != nullptr) {
      ArdbCnx_EndRequest(connection, &connection->versionRequest, status);
      return ARDB_OK;
   }
   if (connection->subscribeRequest != nullptr) {
      ArdbCnx_EndRequest(connection, &connection->subscribeRequest, status);
      return ARDB_OK;
   }
   auto* oldest = static_cast<ArdbCnxAsync*>(connection->asyncRing);
   if (oldest == nullptr) {
      return status;
   }
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   auto* updates = ArdbHeap_At<ArdbUpdate>(heap, oldest->updates);
   if (status == ARDB_OK) {
      ArdbDbApplyUpdates(db, updates, oldest->callerWord);
   } else {
      if (updates != nullptr && updates->callerWord == 0) {
         Warning("Unhandled async transaction failure. %d %s\n", status, Ardb_GetErrorText(status));
         for (ArdbUpdate* update = updates; update != nullptr;
              update = ArdbUpdate_Next(heap, update)) {
            Log("%s action:%u, testAndSet:%u, seq:%u\n", ArdbUpdate_Path(heap, update),
                static_cast<unsigned>(update->action), static_cast<unsigned>(update->testAndSet),
                static_cast<unsigned>(update->seq));
         }
      }
      // The committer learns the failure through its callbacks.
      for (ArdbUpdate* update = updates; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
         update->result = status;
      }
      ArdbDbLock(db);
      ArdbDbFireCallbacks(db, updates, oldest->callerWord);
      ArdbDbUnlock(db);
   }
   ArdbCnx_DropOldestAsync(connection);
   connection->asyncInFlight = 0;
   if (status < 0) {
      Warning("%s: Ardb error %d sending asynchronous update\n", "ArdbCnxRecvStatus", status);
   }
   return ARDB_OK;
}

// A version number as a peer sent it; -1 for anything but a whole decimal.
int32_t VersionNumber(const char* text) {
   long value;
   return ParseDecimal(text, &value) && value >= 0 && value <= INT32_MAX ? static_cast<int32_t>(value)
                                                                          : -1;
}

int32_t RecvVersion(ArdbCnx* connection, bool* complete) {
   IArdbPipe2* pipe = connection->pipe;
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   char major[kVersionSize];
   char minor[kVersionSize];
   int32_t result = Read(pipe, major, sizeof major);
   if (result == ARDB_OK) {
      result = Read(pipe, minor, sizeof minor);
   }
   if (result == ARDB_OK) {
      result = ArdbCnxSkipLine(pipe, heap);
   }
   if (result == ARDB_OK) {
      result = ArdbCnxSkipLine(pipe, heap);
   }
   if (result < 0) {
      return result;
   }
   *complete = true;
   connection->peerMajor = VersionNumber(major);
   connection->peerMinor = VersionNumber(minor);
   if (connection->kind != ARDB_CNX_PUBLISHER) {
      return connection->peerMajor == -1 || connection->peerMinor == -1 ? ARDB_E_PIPE_BAD_VERSION
                                                                         : ARDB_OK;
   }
   int32_t status = connection->peerMajor == 1 && connection->peerMinor == 2
                        ? ARDB_OK
                        : ARDB_E_PIPE_BAD_VERSION;
   result = ArdbCnxSendVersion(connection);
   if (result == ARDB_OK) {
      result = ArdbCnxSendStatus(connection, status);
   }
   if (result == ARDB_OK) {
      result = ArdbCnxStartSend(connection);
   }
   return result < 0 ? result : status;
}

}  // namespace

int32_t ArdbCnx_RecvSection(ArdbCnx* connection, uint32_t allowed, uint32_t* section,
                            int32_t* peerStatus) {
   *section = 0;
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   char name[kNameSize] = "";
   char argument[kArgumentSize] = "";
   int32_t result = Read(pipe, name, sizeof name);
   if (result == ARDB_OK) {
      result = Read(pipe, argument, sizeof argument);
   }
   bool hasArgument = !IsLineEnd(argument);
   if (result == ARDB_OK && hasArgument) {
      result = ArdbCnxSkipLine(pipe, ArdbCnx_Heap(connection));
   }
   uint32_t code = 0;
   for (const SectionName& known : kSections) {
      if (strcmp(known.name, name) == 0) {
         code = known.code & allowed;
      }
   }
   if (result == ARDB_OK && code == 0) {
      result = ARDB_E_PIPE_BAD_TOKEN;
   }
   bool complete = false;
   if (result == ARDB_OK) {
      const char* header = hasArgument ? argument : "";
      switch (code) {
         case ARDB_SECTION_PUBLISH:
            result = RecvPublish(connection, &complete);
            break;
         case ARDB_SECTION_SUBSCRIBE:
            result = RecvSubscribe(connection, &complete);
            break;
         case ARDB_SECTION_SCHEMA:
            result = RecvSchema(connection, header, &complete);
            break;
         case ARDB_SECTION_TUPLES:
            result = RecvTuples(connection, header, &complete);
            break;
         case ARDB_SECTION_STATUS:
            result = RecvStatus(connection, header, &complete, peerStatus);
            break;
         case ARDB_SECTION_END:
            result = RecvEnd(connection, &complete);
            break;
         default:
            result = RecvVersion(connection, &complete);
            break;
      }
   }
   if (complete) {
      *section = code;
   }
   if (result < 0) {
      Log("%s failed: %s (%d) %s\n", "ArdbCnxRecvSection", name, result,
          Ardb_GetErrorText(result));
   }
   return result;
}

int32_t ArdbCnxRecvSection(ArdbCnx* connection, uint32_t allowed, uint32_t* section) {
   uint32_t read = 0;
   int32_t status = ARDB_OK;
   int32_t result = ArdbCnx_RecvSection(connection, allowed, &read, &status);
   if (section != nullptr) {
      *section = read;
   }
   return result;
}

int32_t ArdbCnxSendVersion(ArdbCnx* connection) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   int32_t result = WriteHeader(pipe, "VERSION", nullptr);
   for (const char* text : {"1", "2", kLineEnd, kLineEnd}) {
      if (result == ARDB_OK) {
         result = Write(pipe, text);
      }
   }
   return result;
}

int32_t ArdbCnxSendStatus(ArdbCnx* connection, int32_t code) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   char text[kNumberSize];
   snprintf(text, sizeof text, "%d", code);
   int32_t result = WriteHeader(pipe, "STATUS", text);
   return result == ARDB_OK ? Write(pipe, kLineEnd) : result;
}

int32_t ArdbCnxSendSchema(ArdbCnx* connection, const ArdbTreeView* paths) {
   return ForEachSetPath(connection, paths, [&](const char* path) {
      return ForSchemaSections(connection, path, [&](const char* header) {
         return SchemaSection(connection, header, path);
      });
   });
}

int32_t ArdbCnxSendSchemaEnumCb(void* argument, const char*, const char* path, void* record) {
   auto* walk = static_cast<SectionWalk*>(argument);
   ArdbCnx* connection = walk->connection;
   IArdbPipe2* pipe = connection->pipe;
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   auto* schema = static_cast<const ArdbSchema*>(record);
   char relative[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbPathRelativeLoose(path, walk->base, relative) == nullptr
                        ? ARDB_E_INVALID_PATH
                        : Write(pipe, "0");
   if (result == ARDB_OK) {
      result = ArdbCnxWritePath(pipe, walk->previous, relative);
   }
   if (result == ARDB_OK) {
      result = WriteNumber(pipe, "%ld", static_cast<long>(schema->permissions));
   }
   if (result == ARDB_OK) {
      result = WriteNumber(pipe, "%ld", static_cast<long>(schema->type));
   }
   for (uint64_t text : {schema->defaultValue, schema->derivationSource, schema->derivationRoot,
                         schema->xrefTarget}) {
      if (result == ARDB_OK) {
         result = Write(pipe, ArdbHeap_At<const char>(heap, text));
      }
   }
   if (result == ARDB_OK) {
      result = WriteNumber(pipe, "%ld", static_cast<long>(schema->oneOfCount));
   }
   const uint64_t* texts = ArdbHeap_At<const uint64_t>(heap, schema->oneOf);
   for (int32_t i = 0; result == ARDB_OK && texts != nullptr && i < schema->oneOfCount; i++) {
      result = Write(pipe, ArdbHeap_At<const char>(heap, texts[i]));
   }
   if (result == ARDB_OK) {
      result = Write(pipe, kLineEnd);
   }
   // The caller ends the connection once the walk has let go of the
   // database.
   walk->result = result;
   return result;
}

int32_t ArdbCnxSendAllTuples(ArdbCnx* connection, const ArdbTreeView* paths) {
   return ForEachSetPath(connection, paths, [&](const char* path) {
      IArdbPipe2* pipe = connection->pipe;
      int32_t result = pipe == nullptr ? ARDB_E_PIPE_BROKEN : WriteHeader(pipe, "TUPLES", path);
      if (result < 0) {
         return result;
      }
      SectionWalk walk{connection, path, "", ARDB_OK};
      ArdbDbEnumerate(ArdbCnx_Db(connection), path, ARDB_STORE_TUPLES, ArdbCnxSendAllTuplesEnumCb,
                      &walk);
      return walk.result < 0 ? walk.result : Write(pipe, kLineEnd);
   });
}

int32_t ArdbCnxSendAllTuplesEnumCb(void* argument, const char*, const char* path, void* record) {
   auto* walk = static_cast<SectionWalk*>(argument);
   ArdbCnx* connection = walk->connection;
   auto* tuple = static_cast<const ArdbTuple*>(record);
   const char* value = ArdbHeap_At<const char>(ArdbCnx_Heap(connection), tuple->value);
   char sent[ARDB_PATH_BUFFER_SIZE];
   char relative[ARDB_PATH_BUFFER_SIZE];
   if (!SentForm(connection, path, sent) || !Readable(connection, path, value) ||
       ArdbPathRelativeLoose(sent, walk->base, relative) == nullptr) {
      return ARDB_OK;
   }
   walk->result = WriteTupleLine(connection->pipe, walk->previous,
                                 tuple->isSet ? ARDB_ACTION_SET : ARDB_ACTION_UNSET, relative,
                                 tuple->seq, value);
   return walk->result;
}

int32_t ArdbCnxSendTuples(ArdbCnx* connection, const char* path, ArdbUpdate* updates) {
   const char* section = path;
   if (connection->kind != ARDB_CNX_PUBLISHER) {
      section = ArdbCnxMapPath(connection, path, true);
      if (section == nullptr) {
         return ARDB_E_BAD_SUBSCRIPTION;
      }
   }
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   int32_t result = WriteHeader(pipe, "TUPLES", section);
   char previous[ARDB_PATH_BUFFER_SIZE] = "";
   for (ArdbUpdate* update = updates; result == ARDB_OK && update != nullptr;
        update = ArdbUpdate_Next(heap, update)) {
      const char* own = ArdbUpdate_Path(heap, update);
      const char* value = ArdbUpdate_Value(heap, update);
      char sent[ARDB_PATH_BUFFER_SIZE];
      char relative[ARDB_PATH_BUFFER_SIZE];
      if (!SentForm(connection, own, sent) ||
          (update->action == ARDB_ACTION_UNSET && ArdbPathIsMapElement(sent)) ||
          !Readable(connection, own, value) ||
          ArdbPathRelativeLoose(sent, path, relative) == nullptr) {
         continue;
      }
      result = WriteTupleLine(pipe, previous, update->action, relative, update->seq, value);
   }
   return result == ARDB_OK ? Write(pipe, kLineEnd) : result;
}

int32_t ArdbCnxWritePath(IArdbPipe2* pipe, char* previous, const char* path) {
   if (previous == nullptr) {
      return Write(pipe, path);
   }
   size_t length = strlen(path);
   if (length > ARDB_PATH_MAX_LENGTH) {
      return ARDB_E_INVALID_PATH;
   }
   size_t shared = 0;
   while (previous[shared] != '\0' && previous[shared] == path[shared]) {
      shared++;
   }
   int32_t result = WriteNumber(pipe, "%ld", static_cast<long>(shared));
   if (result == ARDB_OK) {
      result = Write(pipe, path + shared);
   }
   memcpy(previous, path, length + 1);
   return result;
}

int32_t ArdbCnxReadPath(IArdbPipe2* pipe, char* previous, char* path, int32_t size) {
   if (previous == nullptr) {
      return Read(pipe, path, size);
   }
   long shared;
   int32_t result = ReadDecimal(pipe, 0, LONG_MAX, &shared);
   if (result < 0) {
      return result;
   }
   if (shared >= size) {
      return ARDB_E_BUFFER_TOO_SMALL;
   }
   if (static_cast<size_t>(shared) > strlen(previous)) {
      return ARDB_E_PIPE_BAD_TOKEN;
   }
   memcpy(path, previous, static_cast<size_t>(shared));
   result = Read(pipe, path + shared, size - static_cast<int32_t>(shared));
   if (result < 0) {
      return result;
   }
   size_t length = strlen(path);
   if (length > ARDB_PATH_MAX_LENGTH) {
      return ARDB_E_BUFFER_TOO_SMALL;
   }
   memcpy(previous, path, length + 1);
   return ARDB_OK;
}

int32_t ArdbCnxSkipLine(IArdbPipe2* pipe, ArdbHeap* heap) {
   while (true) {
      char* text = nullptr;
      int32_t result = ReadAlloc(pipe, heap, &text);
      if (result < 0) {
         return result;
      }
      if (text == nullptr) {
         return ARDB_E_PIPE_BAD_TOKEN;
      }
      bool end = IsLineEnd(text);
      heap->Free(heap, text);
      if (end) {
         return ARDB_OK;
      }
   }
}

int32_t ArdbPathMapKeyPrefix(const char* path, char* out) {
   out[0] = '\0';
   const char* key = strstr(path, "/##");
   if (key == nullptr) {
      return ARDB_E_INVALID_ARGUMENT;
   }
   key += 3;
   size_t element = strcspn(key, "/");
   const char* underscore = static_cast<const char*>(memchr(key, '_', element));
   if (underscore == nullptr) {
      return ARDB_FALSE;
   }
   size_t length = static_cast<size_t>(underscore - key);
   if (length > ARDB_PATH_MAX_LENGTH) {
      return ARDB_E_INVALID_ARGUMENT;
   }
   memcpy(out, key, length);
   out[length] = '\0';
   return ARDB_OK;
}
