// Databases, contexts and readers for the Ardb library's tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbResult.h"

namespace ArdbTesting {

// One schema entry to add (parents first).
struct SchemaEntry {
   const char* path;
   uint32_t type;
   const char* defaultValue = nullptr;
   const char* target = nullptr;  // cross references
   uint32_t permissions = 7;
   std::vector<const char*> oneOf = {};
};

inline void AddSchema(ArdbDb* db, const std::vector<SchemaEntry>& entries) {
   for (const SchemaEntry& entry : entries) {
      ArdbSchemaInfo info{};
      info.permissions = entry.permissions;
      info.type = entry.type;
      info.defaultValue = entry.defaultValue;
      info.xrefTarget = entry.target;
      std::vector<const char*> oneOf = entry.oneOf;
      info.oneOf = oneOf.empty() ? nullptr : oneOf.data();
      info.oneOfCount = static_cast<int32_t>(oneOf.size());
      EXPECT_EQ(ArdbDbAddSchema(db, entry.path, &info), ARDB_OK) << entry.path;
   }
}

// A database over process memory, with the declared schema and the given
// entries; released at the end.
class Database {
public:
   explicit Database(const std::vector<SchemaEntry>& schema = {}) {
      EXPECT_EQ(Ardb_AllocDb(&_db), ARDB_OK);
      AddSchema(_db, schema);
   }
   ~Database() { ArdbDbRelease(_db); }
   Database(const Database&) = delete;
   Database& operator=(const Database&) = delete;

   ArdbDb* Get() const { return _db; }
   operator ArdbDb*() const { return _db; }
   ArdbDb* operator->() const { return _db; }
   int32_t References() const { return __atomic_load_n(&_db->record->refCount, __ATOMIC_ACQUIRE); }

private:
   ArdbDb* _db = nullptr;
};

// A context, freed at the end unless released.
class Context {
public:
   explicit Context(ArdbDb* db, uint32_t flags = 0, const char* user = nullptr) {
      EXPECT_EQ(Ardb_AllocCtx(db, flags, user, &_context), ARDB_OK);
   }
   ~Context() { Ardb_FreeCtx(_context); }
   Context(const Context&) = delete;
   Context& operator=(const Context&) = delete;

   ArdbCtx* Get() const { return _context; }
   operator ArdbCtx*() const { return _context; }
   ArdbCtx* Release() {
      ArdbCtx* context = _context;
      _context = nullptr;
      return context;
   }

private:
   ArdbCtx* _context = nullptr;
};

// The value at path: "(null)" for none, "error <code>" for a failure.
inline std::string Read(ArdbCtx* context, const char* path) {
   char* value = nullptr;
   int32_t result = Ardb_Get(context, nullptr, path, &value);
   if (result < 0) {
      return "error " + std::to_string(result);
   }
   std::string text = value == nullptr ? "(null)" : value;
   free(value);
   return text;
}

struct StoredTuple {
   std::string value;  // "(none)" when the tuple has no text
   uint64_t seq;
   bool isSet;
   bool operator==(const StoredTuple&) const = default;
};
using TupleMap = std::map<std::string, StoredTuple>;

// The tuples at or below the directory.
inline TupleMap Tuples(ArdbDb* db, const char* directory = "/") {
   TupleMap tuples;
   struct Walk {
      ArdbDb* db;
      TupleMap* tuples;
   } walk{db, &tuples};
   ArdbDbEnumerate(
       db, directory, ARDB_STORE_TUPLES,
       [](void* argument, const char*, const char* path, void* record) -> int32_t {
          auto* w = static_cast<Walk*>(argument);
          auto* tuple = static_cast<ArdbTuple*>(record);
          const char* text = ArdbHeap_At<const char>(&w->db->heap, tuple->value);
          (*w->tuples)[path] = {text == nullptr ? "(none)" : text, tuple->seq, tuple->isSet != 0};
          return 0;
       },
       &walk);
   return tuples;
}

// The paths of the set tuples at or below the directory.
inline std::vector<std::string> SetPaths(ArdbDb* db, const char* directory = "/") {
   std::vector<std::string> paths;
   for (const auto& [path, tuple] : Tuples(db, directory)) {
      if (tuple.isSet) {
         paths.push_back(path);
      }
   }
   return paths;
}

}  // namespace ArdbTesting
