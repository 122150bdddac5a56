/*
 * Builds the schema tree that describes a database's own bookkeeping by walking it in code, entry
 * by entry. Declaration keeps a current directory; each call joins directory and name into a full
 * path and hands it to the schema store through ArdbDeclEntry, ArdbDeclXref or ArdbDeclDerived.
 * Order matters: a parent must be declared before its children, an Enter must come straight after
 * the entry it descends into, and each Enter needs its Leave. Failures go through ArdbDeclCheck,
 * which logs them with their source position, and ArdbDbDeclSchema returns the first one.
 */
#include "lib/ardb/ardbDbDeclSchema.h"

#include <cstring>

#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/log/log.h"

namespace {

constexpr uint32_t kRead = ARDB_PERMISSION_READ;
constexpr uint32_t kReadSetUnset = ARDB_PERMISSION_READ | ARDB_PERMISSION_SET | ARDB_PERMISSION_UNSET;

// Where a declaration stands in this file, for the check's message. (The
// compiler fills it in at each call, as std::source_location would; the
// clang of the fuzz build has no std::source_location yet.)
struct CallSite {
   CallSite(const char* f = __builtin_FILE(), int l = __builtin_LINE()) : file(f), line(l) {}
   const char* file;
   int line;
};

// A declaration in progress: the current directory, the name of the last
// entry declared (the one Enter descends into) and a stack of permission
// values whose top every entry gets. The first failure ends it: later calls
// do nothing and the failure is the result.
class Declaration {
public:
   explicit Declaration(ArdbDb* db) : _db(db) {
      strcpy(_directory, "/");
      _permissions[0] = kRead;
   }

   int32_t Result() const { return _result; }

   // After a failure the stored result is passed to Check in place of a new call, so nothing more
   // is added to the database and the name is not taken over.
   void Entry(const char* name, uint32_t type, const char* defaultValue = nullptr,
              CallSite where = CallSite()) {
      if (Check(where, _result == ARDB_OK ? ArdbDeclEntry(_db, _directory, name, Permission(),
                                                          type, defaultValue)
                                          : _result)) {
         Declared(name);
      }
   }

   void Xref(const char* name, const char* target,
             CallSite where = CallSite()) {
      if (Check(where, _result == ARDB_OK ? ArdbDeclXref(_db, _directory, name, Permission(), target)
                                          : _result)) {
         Declared(name);
      }
   }

   void Derived(const char* name, const char* source,
                CallSite where = CallSite()) {
      if (Check(where, _result == ARDB_OK ? ArdbDeclDerived(_db, _directory, name, source)
                                          : _result)) {
         Declared(name);
      }
   }

   // Descends into the last entry declared, keeping the permission.
   void Enter(CallSite where = CallSite()) {
      if (_result != ARDB_OK) {
         return;
      }
      // The last usable slot of _permissions is 31, so the write to _depth + 1 below stays inside
      // the array. The deepest path declared here, below tupleValue in /rmtDb/#/info/, takes 11
      // calls of Enter.
      if (_depth + 1 == kMaxDepth) {
         ARDB_NOT_REACHED();
      }
      if (Check(where, ArdbPathAppend(_directory, _last))) {
         // The child level starts with a copy, so a SetPermission made inside it ends with the
         // matching Leave and the parent keeps its own value.
         _permissions[_depth + 1] = _permissions[_depth];
         _depth++;
      }
   }

   // Goes back up one directory and to that level's permission. _last still names the last entry
   // declared below, so an Enter right after a Leave would append the wrong name.
   void Leave(CallSite where = CallSite()) {
      if (_result != ARDB_OK) {
         return;
      }
      if (Check(where, ArdbPathUp(_directory))) {
         _depth--;
      }
   }

   void SetPermission(uint32_t permissions) { _permissions[_depth] = permissions; }

private:
   static constexpr int kMaxDepth = 32;

   uint32_t Permission() const { return _permissions[_depth]; }

   void Declared(const char* name) {
      strncpy(_last, name, sizeof _last - 1);
      _last[sizeof _last - 1] = '\0';
   }

   // Passes the result through the declaration check; true while nothing
   // has failed.
   bool Check(const CallSite& where, int32_t code) {
      // Testing _result first means that a failure is logged once, not again for each later call.
      // Only negative codes count: ARDB_FALSE, which an add gives for an entry already there,
      // leaves _result at ARDB_OK, so the tree can be declared again.
      if (_result == ARDB_OK && ArdbDeclCheck(where.file, where.line,
                                              code) < 0) {
         _result = code;
      }
      return _result == ARDB_OK;
   }

   ArdbDb* _db;
   char _directory[ARDB_PATH_BUFFER_SIZE];
   char _last[ARDB_PATH_BUFFER_SIZE] = "";
   uint32_t _permissions[kMaxDepth];
   int _depth = 0;
   int32_t _result = ARDB_OK;
};

// The mount state of a connection below type/sub/ or type/pub/. The
// publishing form has no remote path and no doUnset.
void DeclareMountState(Declaration& d, bool subscribing) {
   d.Entry("mountState", ARDB_TYPE_NODE);
   d.Enter();
   {
      d.Entry("val", ARDB_TYPE_NODE);
      d.Enter();
      d.Entry("path", ARDB_TYPE_NODE);
      d.Enter();
      d.Entry("#", ARDB_TYPE_NODE);
      d.Enter();
      d.Entry("present", ARDB_TYPE_BOOLEAN, "1");
      d.Entry("local", ARDB_TYPE_TEXT);
      if (subscribing) {
         d.Entry("remote", ARDB_TYPE_TEXT);
         d.Entry("doUnset", ARDB_TYPE_BOOLEAN, "1");
      }
      d.Leave();
      d.Leave();
      d.Leave();
   }
   {
      // val must be complete by now, because deriving copies the entries that exist at that
      // moment. From mountState/req/#/val/ the three steps up in the source lead to mountState/,
      // and from there down to val/.
      d.Entry("req", ARDB_TYPE_NODE);
      d.Enter();
      d.Entry("#", ARDB_TYPE_NODE);
      d.Enter();
      // A request carries its own copy of the val subtree above.
      d.Derived("val", "../../../val/");
      d.Entry("status", ARDB_TYPE_SELECTOR);
      d.Enter();
      d.Entry("done", ARDB_TYPE_NODE);
      d.Entry("error", ARDB_TYPE_INTEGER, "0");
      d.Leave();
      d.Leave();
      d.Leave();
   }
   // Relative to the entry itself: one step up from mountState/new/ is mountState/, so this refers
   // to an element of mountState/req/.
   d.Xref("new", "../req/#");
   d.Leave();
}

// The command area below /db/info/ and /rmtDb/#/info/: commands are map
// elements that peers may set and unset; their user and status are
// read-only.
void DeclareCommands(Declaration& d) {
   d.Entry("cmdEnabled", ARDB_TYPE_BOOLEAN, "0");
   d.Entry("cmd", ARDB_TYPE_NODE);
   d.Enter();
   // Set after entering cmd, so cmd itself stays read-only while ## and the whole op subtree get
   // read, set and unset.
   d.SetPermission(kReadSetUnset);
   d.Entry("##", ARDB_TYPE_NODE);
   d.Enter();
   {
      d.Entry("op", ARDB_TYPE_SELECTOR);
      d.Enter();
      d.Entry("query", ARDB_TYPE_NODE);
      d.Enter();
      {
         d.Entry("in", ARDB_TYPE_NODE);
         d.Enter();
         d.Entry("searchPath", ARDB_TYPE_TEXT);
         d.Entry("filter", ARDB_TYPE_TEXT);
         d.Entry("tuplePath", ARDB_TYPE_NODE);
         d.Enter();
         d.Entry("#", ARDB_TYPE_TEXT);
         d.Leave();
         d.Leave();
      }
      {
         d.Entry("out", ARDB_TYPE_NODE);
         d.Enter();
         d.Entry("match", ARDB_TYPE_NODE);
         d.Enter();
         d.Entry("#", ARDB_TYPE_NODE);
         d.Enter();
         d.Entry("path", ARDB_TYPE_TEXT);
         d.Entry("tupleValue", ARDB_TYPE_NODE);
         d.Enter();
         d.Entry("#", ARDB_TYPE_TEXT);
         d.Leave();
         d.Leave();
         d.Leave();
         d.Leave();
      }
      d.Leave();
      d.Leave();
   }
   // Back at the level of ##, after op has been left, so only the entries that follow, user and
   // status, become read-only.
   d.SetPermission(kRead);
   d.Entry("user", ARDB_TYPE_TEXT);
   {
      d.Entry("status", ARDB_TYPE_SELECTOR);
      d.Enter();
      d.Entry("done", ARDB_TYPE_NODE);
      d.Entry("inProgress", ARDB_TYPE_NODE);
      d.Enter();
      // An integer or boolean entry needs a default, since the type check made on adding refuses a
      // null value for these types.
      d.Entry("percentDone", ARDB_TYPE_INTEGER, "-1");
      d.Leave();
      d.Entry("error", ARDB_TYPE_NODE);
      d.Enter();
      d.Entry("errCode", ARDB_TYPE_INTEGER, "-1");
      d.Entry("errMsg", ARDB_TYPE_TEXT);
      d.Leave();
      d.Leave();
   }
   d.Leave();
   d.Leave();
}

}  // namespace

int32_t ArdbDbDeclSchema(ArdbDb* db) {
   Declaration d(db);
   d.Entry("db", ARDB_TYPE_NODE);
   d.Enter();
   {
      d.Entry("connection", ARDB_TYPE_NODE);
      d.Enter();
      d.Entry("#", ARDB_TYPE_NODE);
      d.Enter();
      d.Entry("lastError", ARDB_TYPE_INTEGER, "0");
      d.Entry("tag", ARDB_TYPE_TEXT);
      d.Entry("user", ARDB_TYPE_TEXT);
      // An add does not look up the target, so it may name a tree that is declared further down.
      // It is stored relative to this entry, as ../../../../rmtDb/#.
      d.Xref("rmtDb", "/rmtDb/#/");
      d.Entry("type", ARDB_TYPE_SELECTOR);
      d.Enter();
      d.Entry("sub", ARDB_TYPE_NODE);
      d.Enter();
      DeclareMountState(d, true);
      d.Leave();
      d.Entry("pub", ARDB_TYPE_NODE);
      d.Enter();
      DeclareMountState(d, false);
      d.Leave();
      d.Leave();
      d.Leave();
      d.Leave();
   }
   d.Entry("info", ARDB_TYPE_NODE);
   d.Enter();
   DeclareCommands(d);
   d.Leave();
   d.Leave();

   d.Entry("rmtDb", ARDB_TYPE_NODE);
   d.Enter();
   d.Entry("#", ARDB_TYPE_NODE);
   d.Enter();
   d.Entry("info", ARDB_TYPE_NODE);
   d.Enter();
   DeclareCommands(d);
   d.Leave();
   d.Leave();
   d.Leave();
   return d.Result();
}

int32_t ArdbDeclEntry(ArdbDb* db, const char* directory, const char* name, uint32_t permissions,
                      uintptr_t typeOrOneOf, const char* defaultValue) {
   char path[ARDB_PATH_BUFFER_SIZE];
   // The joined path ends in '/', as the schema store demands: "/x/" and "colour" give
   // "/x/colour/".
   if (ArdbPathJoin(directory, name, path) == nullptr) {
      return ARDB_E_INVALID_PATH;
   }
   ArdbSchemaInfo info{};
   info.permissions = permissions;
   info.defaultValue = defaultValue;
   // One argument carries both forms, told apart by size: type codes fit in 16 bits, and a larger
   // value is taken as an address.
   if (typeOrOneOf > 0xFFFF) {
      info.type = ARDB_TYPE_ONE_OF;
      info.oneOf = reinterpret_cast<const char**>(typeOrOneOf);
      // Counting starts from the zeroed info and leaves out the terminator, so {"red", "green",
      // nullptr} gives 2.
      while (info.oneOf[info.oneOfCount] != nullptr) {
         info.oneOfCount++;
      }
   } else {
      info.type = static_cast<uint32_t>(typeOrOneOf);
   }
   return ArdbDbAddSchema(db, path, &info);
}

int32_t ArdbDeclXref(ArdbDb* db, const char* directory, const char* name, uint32_t permissions,
                     const char* target) {
   char path[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathJoin(directory, name, path) == nullptr) {
      return ARDB_E_INVALID_PATH;
   }
   ArdbSchemaInfo info{};
   info.permissions = permissions;
   info.type = ARDB_TYPE_XREF;
   info.xrefTarget = target;
   return ArdbDbAddSchema(db, path, &info);
}

int32_t ArdbDeclDerived(ArdbDb* db, const char* directory, const char* name, const char* source) {
   char path[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathJoin(directory, name, path) == nullptr) {
      return ARDB_E_INVALID_PATH;
   }
   return ArdbDbDeriveSchemaTree(db, path, source);
}

int32_t ArdbDeclCheck(const char* sourceFile, int line, int32_t code) {
   if (code < 0) {
      char name[256];
      // The logged name is a short form: "/build/src/lib/ardb/ardbDbDeclSchema.cpp" is shown as
      // "lib/ardb/ardbDbDeclSchema".
      ArdbSourceName(sourceFile, name, sizeof name);
      Warning("%s:%d: Schema declaration error: %d, %s\n", name, line, code,
              Ardb_GetErrorText(code));
   }
   return code;
}
