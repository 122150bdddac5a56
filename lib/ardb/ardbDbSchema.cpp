/*
 * Keeps the schema of a database: a tree from schema path to a heap record with the type,
 * permissions, default and further texts of an entry. An add computes the target, compares with an
 * existing entry, checks the parent and the default, inserts the record and queues the path for
 * publishing connections, all under one lock. Lookups turn a concrete path into its schema form
 * and search the same tree. Records refer to their texts by heap offset, with 0 for a missing
 * text. ArdbDbFindSchema and ArdbDbCheckDataType take no lock and leave that to their caller.
 */
#include "lib/ardb/ardbDbSchema.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/log/log.h"
#include "lib/misc/base64.h"

namespace {

// The number of one-of texts a description gives (none without a list).
int32_t OneOfCount(const ArdbSchemaInfo* info) {
   return info->oneOf != nullptr && info->oneOfCount > 0 ? info->oneOfCount : 0;
}

const char* Text(const ArdbHeap* heap, uint64_t offset) {
   return ArdbHeap_At<const char>(heap, offset);
}

// The stored one-of texts of an entry.
const uint64_t* OneOf(const ArdbHeap* heap, const ArdbSchema* schema) {
   return ArdbHeap_At<const uint64_t>(heap, schema->oneOf);
}

bool ReadsAsLong(const char* value) {
   long number;
   // sscanf returns the number of conversions: "-1" gives 1 and passes, "abc" gives 0 and an empty
   // text gives EOF, so both fail.
   return sscanf(value, "%ld", &number) == 1;
}

// A cross-reference value names a path of the target's schema form.
bool MatchesTarget(const char* value, const char* target) {
   char form[ARDB_PATH_BUFFER_SIZE];
   const char* schemaForm = ArdbPathToSchema(value, form);
   return schemaForm != nullptr && ArdbPathEqual(schemaForm, target);
}

// The entry of an exact schema path (no conversion), or null; the lock is
// held by the caller.
ArdbSchema* Lookup(ArdbDb* db, const char* schemaPath) {
   ArdbTreeView view;
   ArdbDb_SchemaView(db, &view);
   ArdbTreeNode* node = ArdbTree_Find(&view, schemaPath);
   return node == nullptr ? nullptr : ArdbHeap_At<ArdbSchema>(&db->heap, node->value);
}

// A child selector names a child entry of its own path.
bool SelectsChild(ArdbDb* db, const char* path, const char* value) {
   if (strchr(value, '/') != nullptr) {
      return false;
   }
   char joined[ARDB_PATH_BUFFER_SIZE];
   char form[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathJoin(path, value, joined) == nullptr) {
      return false;
   }
   // Example: path /db/connection/#3/type/ with value sub joins to /db/connection/#3/type/sub/,
   // and its schema form /db/connection/#/type/sub/ is an entry, so sub is accepted.
   const char* schemaForm = ArdbPathToSchema(joined, form);
   return schemaForm != nullptr && Lookup(db, schemaForm) != nullptr;
}

bool OneOfHolds(const ArdbHeap* heap, const ArdbSchema* schema, const char* value) {
   const uint64_t* texts = OneOf(heap, schema);
   for (int32_t i = 0; texts != nullptr && i < schema->oneOfCount; i++) {
      if (ArdbStrEqualOrEmpty(Text(heap, texts[i]), value)) {
         return true;
      }
   }
   return false;
}

// The target an add stores for a cross reference: relative to the entry's
// path, without a trailing '/'. Null and *result set when it cannot be had.
const char* ComputeTarget(const char* path, const ArdbSchemaInfo* info, char* buffer,
                          int32_t* result) {
   const char* given = info->xrefTarget;
   if (given == nullptr) {
      *result = ARDB_E_INVALID_ARGUMENT;
      return nullptr;
   }
   // An absolute target is rewritten relative to the entry: /rmtDb/#/ given for /x/link/ becomes
   // ../../rmtDb/#/ and then loses its last slash. A relative one is taken as given.
   if (given[0] == '/') {
      if (ArdbPathRelative(given, path, buffer) == nullptr) {
         *result = ARDB_E_INVALID_PATH;
         return nullptr;
      }
   } else {
      if (strlen(given) > ARDB_PATH_MAX_LENGTH) {
         *result = ARDB_E_INVALID_PATH;
         return nullptr;
      }
      strcpy(buffer, given);
   }
   size_t length = strlen(buffer);
   if (length > 0 && buffer[length - 1] == '/') {
      buffer[length - 1] = '\0';
   }
   return buffer;
}

// Whether an existing entry has the description an add would store; the
// permission bits do not count.
bool SameEntry(const ArdbHeap* heap, const ArdbSchema* schema, const ArdbSchemaInfo* info,
               const char* target) {
   // For a cross reference the caller passes the computed target, so an absolute and a relative
   // spelling of the same target count as equal.
   int32_t count = OneOfCount(info);
   if (schema->type != info->type || schema->oneOfCount != count ||
       !ArdbStrEqualOrEmpty(Text(heap, schema->defaultValue), info->defaultValue) ||
       !ArdbStrEqualOrEmpty(Text(heap, schema->derivationSource), info->derivationSource) ||
       !ArdbStrEqualOrEmpty(Text(heap, schema->derivationRoot), info->derivationRoot) ||
       !ArdbStrEqualOrEmpty(Text(heap, schema->xrefTarget), target)) {
      return false;
   }
   const uint64_t* texts = OneOf(heap, schema);
   for (int32_t i = 0; i < count; i++) {
      if (!ArdbStrEqualOrEmpty(texts == nullptr ? nullptr : Text(heap, texts[i]),
                               info->oneOf[i])) {
         return false;
      }
   }
   return true;
}

// A heap copy of text into *offset; false when text was given and could
// not be copied.
bool CopyInto(ArdbHeap* heap, const char* text, uint64_t* offset) {
   if (text == nullptr) {
      return true;
   }
   char* copy = ArdbDbStrDup(heap, text);
   *offset = ArdbHeap_Offset(heap, copy);
   return copy != nullptr;
}

// A new record with copies of the description; null when a copy fails.
ArdbSchema* NewRecord(ArdbHeap* heap, const ArdbSchemaInfo* info, const char* target) {
   // Zeroed memory matters here: the offsets of texts not copied yet are 0, so a half-filled
   // record can be handed to ArdbFreeSchemaH when a later copy fails.
   auto* schema = static_cast<ArdbSchema*>(heap->Calloc(heap, 1, sizeof(ArdbSchema)));
   if (schema == nullptr) {
      return nullptr;
   }
   schema->permissions = info->permissions;
   schema->type = info->type;
   bool copied = CopyInto(heap, info->defaultValue, &schema->defaultValue) &&
                 CopyInto(heap, info->derivationSource, &schema->derivationSource) &&
                 CopyInto(heap, info->derivationRoot, &schema->derivationRoot) &&
                 CopyInto(heap, target, &schema->xrefTarget);
   int32_t count = OneOfCount(info);
   if (copied && count > 0) {
      auto* texts = static_cast<uint64_t*>(heap->Calloc(heap, count, sizeof(uint64_t)));
      copied = texts != nullptr;
      if (copied) {
         // The list is attached before its texts are copied, so that freeing the record also
         // reaches a partly filled list.
         schema->oneOf = ArdbHeap_Offset(heap, texts);
         schema->oneOfCount = count;
         for (int32_t i = 0; copied && i < count; i++) {
            copied = CopyInto(heap, info->oneOf[i], &texts[i]);
         }
      }
   }
   if (!copied) {
      ArdbFreeSchemaH(heap, ArdbHeap_Offset(heap, schema));
      return nullptr;
   }
   return schema;
}

// Queues a new schema path for every publishing connection that serves a
// path above it, so the peer is sent the entry. A connection's queue keeps
// only the highest paths: a path below one already queued adds nothing, and
// a path above queued ones replaces them.
void QueueForPeers(ArdbDb* db, const char* path) {
   ArdbHeap* heap = &db->heap;
   ArdbTreeView connections;
   ArdbDb_ConnectionsView(db, &connections);
   for (ArdbTreeNode* node = ArdbTree_First(&connections); node != nullptr;
        node = ArdbTree_Next(&connections, node)) {
      auto* cnx = ArdbHeap_At<ArdbCnx>(heap, node->value);
      if (cnx->kind != ARDB_CNX_PUBLISHER || cnx->schemaQueue == 0) {
         continue;
      }
      const uint64_t* served = ArdbHeap_At<const uint64_t>(heap, cnx->local);
      for (uint64_t i = 0; served != nullptr && i < cnx->count; i++) {
         if (!ArdbHasPrefix(Text(heap, served[i]), path)) {
            continue;
         }
         ArdbTreeView queue;
         ArdbTreeView_Init(&queue, heap, cnx->schemaQueue);
         // The greatest queued key not above path. Since no queued path lies below another, a
         // queued ancestor can only be this neighbour: with /x/ queued, /x/a/ finds /x/ here and
         // adds nothing. The same test drops a path that is already queued.
         ArdbTreeNode* before = ArdbTree_Prev(&queue, ArdbTree_UpperBound(&queue, path));
         if (before != nullptr && ArdbHasPrefix(ArdbTree_Key(&queue, before), path)) {
            continue;
         }
         ArdbTreeNode* added = ArdbTree_Insert(&queue, nullptr, path, 0);
         if (added == nullptr) {
            continue;
         }
         // Paths that start with the new one follow it directly in byte order, so the loop ends at
         // the first key without that prefix. Adding /x/ to a queue of /x/a/, /x/b/ and /y/
         // removes the first two.
         ArdbTreeNode* below = ArdbTree_Next(&queue, added);
         while (below != nullptr && ArdbHasPrefix(path, ArdbTree_Key(&queue, below))) {
            ArdbTreeNode* next = ArdbTree_Next(&queue, below);
            ArdbTree_Erase(&queue, below);
            below = next;
         }
      }
   }
}

// The steps of an add or verify under the lock.
int32_t AddLocked(ArdbDb* db, const char* path, const ArdbSchemaInfo* info, bool verifyOnly) {
   ArdbHeap* heap = &db->heap;
   char targetBuffer[ARDB_PATH_BUFFER_SIZE];
   const char* target = nullptr;
   if (info->type == ARDB_TYPE_XREF) {
      int32_t result = ARDB_OK;
      target = ComputeTarget(path, info, targetBuffer, &result);
      if (target == nullptr) {
         return result;
      }
   }
   ArdbTreeView schemaTree;
   ArdbDb_SchemaView(db, &schemaTree);
   if (ArdbTreeNode* node = ArdbTree_Find(&schemaTree, path); node != nullptr) {
      // An existing entry is not changed, not even its permissions. The same description gives
      // ARDB_FALSE on an add, which callers testing for negative codes treat as success; a
      // different one is a mismatch.
      if (!SameEntry(heap, ArdbHeap_At<ArdbSchema>(heap, node->value), info, target)) {
         return ARDB_E_SCHEMA_MISMATCH;
      }
      return verifyOnly ? ARDB_OK : ARDB_FALSE;
   }
   if (verifyOnly) {
      return ARDB_E_NO_SCHEMA_PATH;
   }
   char parent[ARDB_PATH_BUFFER_SIZE];
   // An entry can be added only below one that exists: /y/z/ is refused with ARDB_E_NO_SCHEMA_PATH
   // while /y/ is missing. Where ArdbPathParent gives null the check is skipped.
   if (ArdbPathParent(path, parent) != nullptr && Lookup(db, parent) == nullptr) {
      return ARDB_E_NO_SCHEMA_PATH;
   }
   // Other types keep whatever target the description carries.
   ArdbSchema* schema = NewRecord(heap, info, target != nullptr ? target : info->xrefTarget);
   if (schema == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   uint64_t offset = ArdbHeap_Offset(heap, schema);
   // The default is checked against the finished record, because the one-of and cross-reference
   // checks read the stored texts. The record is not in the tree yet, so on failure it only has to
   // be freed.
   int32_t checked = ArdbDbCheckDataType(db, schema, path, info->defaultValue);
   if (checked != ARDB_OK) {
      ArdbFreeSchemaH(heap, offset);
      return checked;
   }
   ArdbTreeNode* entry = ArdbTree_Insert(&schemaTree, nullptr, path, offset);
   if (entry == nullptr) {
      ArdbFreeSchemaH(heap, offset);
      return ARDB_E_NO_MEMORY;
   }
   // A cross reference is also entered in a second tree. If that fails, the entry is taken out of
   // the schema tree again, so that the two do not disagree.
   if (info->type == ARDB_TYPE_XREF) {
      ArdbTreeView xrefs;
      ArdbDb_XrefsView(db, &xrefs);
      // Only a target without array or map elements can be followed as
      // stored; the others are read from the reference's value.
      uint64_t stored = 0;
      bool copied = !ArdbPathIsPlain(target) || CopyInto(heap, target, &stored);
      if (!copied || ArdbPrefixTree_Insert(&xrefs, nullptr, path, stored) == nullptr) {
         ArdbFreeStrH(heap, stored);
         ArdbTree_Erase(&schemaTree, entry);
         return ARDB_E_NO_MEMORY;
      }
   }
   // Done last, so that only an entry that is really in the tree is queued.
   QueueForPeers(db, path);
   return ARDB_OK;
}

struct Derivation {
   ArdbDb* db;
   const char* destination;
   int32_t result;
};

// Adds the copy of one source entry below the destination. With source root /m/val/, destination
// /m/req/#/val/ and path /m/val/path/, the part below the root is path/ and the new path is
// /m/req/#/val/path/. The copy also records, relative to its own path, where the source root and
// the derived root are, so that a path below it can be translated back.
int32_t Derive(Derivation* derivation, const char* sourceRoot, const char* path,
               const ArdbSchema* entry) {
   ArdbDb* db = derivation->db;
   const ArdbHeap* heap = &db->heap;
   char below[ARDB_PATH_BUFFER_SIZE];
   char newPath[ARDB_PATH_BUFFER_SIZE];
   char target[ARDB_PATH_BUFFER_SIZE];
   char source[ARDB_PATH_BUFFER_SIZE];
   char root[ARDB_PATH_BUFFER_SIZE];
   const char* relative = ArdbPathRelativeLoose(path, sourceRoot, below);
   if (relative == nullptr || ArdbPathJoin(derivation->destination, relative, newPath) == nullptr ||
       ArdbPathRelative(sourceRoot, newPath, source) == nullptr ||
       ArdbPathRelative(derivation->destination, newPath, root) == nullptr) {
      return ARDB_E_INVALID_PATH;
   }
   ArdbSchemaInfo info{};
   // The copy has the permissions of the source entry, whatever applies around the destination.
   info.permissions = entry->permissions;
   info.type = entry->type;
   info.defaultValue = Text(heap, entry->defaultValue);
   info.derivationSource = source;
   info.derivationRoot = root;
   if (entry->xrefTarget != 0) {
      // Absolute here; the add makes it relative to the new path again.
      info.xrefTarget = ArdbPathJoin(path, Text(heap, entry->xrefTarget), target);
      if (info.xrefTarget == nullptr) {
         return ARDB_E_INVALID_PATH;
      }
   }
   const char** texts = nullptr;
   if (entry->oneOfCount > 0) {
      texts = static_cast<const char**>(calloc(entry->oneOfCount, sizeof(const char*)));
      if (texts == nullptr) {
         return ARDB_E_NO_MEMORY;
      }
      for (int32_t i = 0; i < entry->oneOfCount; i++) {
         texts[i] = Text(heap, OneOf(heap, entry)[i]);
      }
      info.oneOf = texts;
      info.oneOfCount = entry->oneOfCount;
   }
   int32_t result = ArdbDbAddSchema(db, newPath, &info);
   // Only the array was allocated here; its texts belong to the source entry, and the add has made
   // its own copies.
   free(texts);
   return result;
}

}  // namespace

// Tells whether a value fits an entry. The record is passed in because an add checks the default
// before the entry is in the tree. A selector searches the tree, so the caller must hold the lock.
int32_t ArdbDbCheckDataType(ArdbDb* db, const ArdbSchema* schema, const char* path,
                            const char* value) {
   const ArdbHeap* heap = &db->heap;
   bool passes = false;
   int32_t result = ARDB_E_TYPE_MISMATCH;
   switch (schema->type) {
      case ARDB_TYPE_NODE:
         passes = value == nullptr;
         break;
      case ARDB_TYPE_TEXT:
         passes = true;
         break;
      case ARDB_TYPE_INTEGER:
         // Null is refused here and for booleans, so such entries need a default when they are
         // added.
         passes = value != nullptr && ReadsAsLong(value);
         break;
      case ARDB_TYPE_BOOLEAN:
         passes = value != nullptr && (strcmp(value, "1") == 0 || strcmp(value, "0") == 0);
         break;
      case ARDB_TYPE_ONE_OF:
         passes = OneOfHolds(heap, schema, value);
         break;
      case ARDB_TYPE_XREF:
         passes = schema->xrefTarget != 0 &&
                  (value == nullptr || MatchesTarget(value, Text(heap, schema->xrefTarget)));
         break;
      case ARDB_TYPE_SELECTOR:
         // Null is accepted: children are added after their parent, so while the selector itself
         // is being added there is no child yet to name.
         passes = value == nullptr || SelectsChild(db, path, value);
         break;
      case ARDB_TYPE_BINARY:
         passes = value == nullptr || Base64_ValidEncoding(value, strlen(value));
         break;
      default:
         result = ARDB_E_INVALID_TYPE;
         break;
   }
   if (passes) {
      return ARDB_OK;
   }
   Warning("ArdbDbCheckDataType failed for path=%s and value=%s: (%d) %s\n", path,
           value == nullptr ? "(null)" : value, result, Ardb_GetErrorText(result));
   return result;
}

int32_t ArdbAddSchema(ArdbDb* db, const char* path, const ArdbSchemaInfo* info, bool verifyOnly) {
   // A path past the length limit could be stored but never reached, and
   // its parent could not be checked.
   if (path == nullptr || path[0] != '/' || !ArdbStrEndsWith("/", path) ||
       strlen(path) > ARDB_PATH_MAX_LENGTH) {
      return ARDB_E_INVALID_ARGUMENT;
   }
   // One lock spans the search, the parent check and the insert, so no other holder of the lock
   // can change the tree between them.
   ArdbDbLock(db);
   int32_t result = AddLocked(db, path, info, verifyOnly);
   if (result < 0) {
      Log("ArdbAddSchema failed: path: %s\n", path);
   }
   ArdbDbUnlock(db);
   return result;
}

int32_t ArdbDbAddSchema(ArdbDb* db, const char* path, const ArdbSchemaInfo* info) {
   return ArdbAddSchema(db, path, info, false);
}

// Changes nothing in the tree: ARDB_OK for an entry with this description, ARDB_E_NO_SCHEMA_PATH
// when there is none and ARDB_E_SCHEMA_MISMATCH when it differs.
int32_t ArdbDbVerifySchema(ArdbDb* db, const char* path, const ArdbSchemaInfo* info) {
   return ArdbAddSchema(db, path, info, true);
}

// Accepts concrete paths: /db/connection/#3/tag/ finds the entry /db/connection/#/tag/. The caller
// must hold the lock for the call and for as long as it uses the record. The output is set only on
// success.
int32_t ArdbDbFindSchema(ArdbDb* db, const char* path, ArdbSchema** schema) {
   char form[ARDB_PATH_BUFFER_SIZE];
   const char* schemaForm = ArdbPathToSchema(path, form);
   ArdbSchema* found = schemaForm == nullptr ? nullptr : Lookup(db, schemaForm);
   if (found == nullptr) {
      return ARDB_E_NO_SCHEMA_PATH;
   }
   *schema = found;
   return ARDB_OK;
}

bool ArdbDbSchemaExists(ArdbDb* db, const char* path) {
   ArdbDbLock(db);
   ArdbSchema* schema;
   bool exists = ArdbDbFindSchema(db, path, &schema) == ARDB_OK;
   ArdbDbUnlock(db);
   return exists;
}

int32_t ArdbDbCheckPermission(ArdbDb* db, const char* path, uint32_t bits) {
   ArdbDbLock(db);
   ArdbSchema* schema;
   int32_t result = ArdbDbFindSchema(db, path, &schema);
   // One shared bit is enough. An entry with permission 1 passes when asked for 3 and gives
   // ARDB_E_NO_PERMISSION when asked for 6. A missing entry keeps its own code.
   if (result == ARDB_OK && (schema->permissions & bits) == 0) {
      result = ARDB_E_NO_PERMISSION;
   }
   ArdbDbUnlock(db);
   return result;
}

int32_t Ardb_GetSchemaInfo(ArdbDb* db, const char* path, ArdbSchemaInfo* info) {
   // Cleared before anything can fail, so the caller may hand info to Ardb_FreeSchemaInfo whatever
   // the result. The texts are copies on the database heap, so they stay valid after the unlock
   // and belong to the caller.
   memset(info, 0, sizeof *info);
   ArdbHeap* heap = &db->heap;
   ArdbDbLock(db);
   ArdbSchema* schema;
   int32_t result = ArdbDbFindSchema(db, path, &schema);
   if (result == ARDB_OK) {
      info->permissions = schema->permissions;
      info->type = schema->type;
      // Each copy is stored as soon as it is made, so a failure leaves
      // everything made so far to Ardb_FreeSchemaInfo.
      auto copy = [&](uint64_t offset, const char** into) {
         if (offset != 0) {
            *into = ArdbDbStrDup(heap, Text(heap, offset));
            if (*into == nullptr) {
               result = ARDB_E_NO_MEMORY;
            }
         }
      };
      copy(schema->defaultValue, &info->defaultValue);
      copy(schema->xrefTarget, &info->xrefTarget);
      copy(schema->derivationSource, &info->derivationSource);
      copy(schema->derivationRoot, &info->derivationRoot);
      if (schema->oneOfCount > 0) {
         info->oneOf = static_cast<const char**>(
             heap->Calloc(heap, schema->oneOfCount, sizeof(const char*)));
         if (info->oneOf == nullptr) {
            result = ARDB_E_NO_MEMORY;
         } else {
            info->oneOfCount = schema->oneOfCount;
            for (int32_t i = 0; i < schema->oneOfCount; i++) {
               copy(OneOf(heap, schema)[i], &info->oneOf[i]);
            }
         }
      }
   }
   ArdbDbUnlock(db);
   return result;
}

// Meant for info filled by Ardb_GetSchemaInfo from the same database. A description put together
// for an add may point at texts that are not from this heap and must not be passed here.
void Ardb_FreeSchemaInfo(ArdbDb* db, ArdbSchemaInfo* info) {
   ArdbHeap* heap = &db->heap;
   auto release = [heap](const char* text) { heap->Free(heap, const_cast<char*>(text)); };
   release(info->defaultValue);
   release(info->derivationSource);
   release(info->derivationRoot);
   release(info->xrefTarget);
   if (info->oneOf != nullptr) {
      for (int32_t i = 0; i < info->oneOfCount; i++) {
         release(info->oneOf[i]);
      }
      heap->Free(heap, const_cast<char**>(info->oneOf));
   }
   memset(info, 0, sizeof *info);
}

int32_t ArdbDbDeriveSchemaTree(ArdbDb* db, const char* destination, const char* source) {
   char sourceRoot[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathJoin(destination, source, sourceRoot) == nullptr) {
      return ARDB_E_INVALID_PATH;
   }
   Derivation derivation{db, destination, ARDB_OK};
   // Path order brings a parent before its children, so each add finds its new parent in place.
   // The outcome comes back in derivation.result.
   ArdbDbEnumerate(db, sourceRoot, ARDB_STORE_SCHEMA, ArdbDeriveSchemaTreeCb, &derivation);
   return derivation.result;
}

int32_t ArdbDeriveSchemaTreeCb(void* state, const char* sourceRoot, const char* path, void* entry) {
   auto* derivation = static_cast<Derivation*>(state);
   int32_t result = Derive(derivation, sourceRoot, path, static_cast<const ArdbSchema*>(entry));
   // An entry already there with the same description gives ARDB_FALSE, which is not kept as a
   // failure, so deriving the same tree again still reports ARDB_OK.
   if (result < 0) {
      derivation->result = result;
   }
   return result;
}
