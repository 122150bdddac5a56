// Ardb paths: '/'-separated elements. An absolute path begins with '/', the
// root is "/", and a directory path ends with '/' (every key a database
// stores is an absolute directory path). A relative path is read against a
// base directory: each leading ".." element moves to the base's parent; an
// absolute path replaces the base.
//
// Elements: plain names; array elements "#name" and map elements "##name";
// the wildcards "#" and "##", which in schema paths, registrations and
// patterns stand for every array (map) element at their place. The schema
// form of a path replaces each '#' and what follows it up to the next '/' by
// "#" (or "##" when a second '#' follows): /db/connection/#3/type/ becomes
// /db/connection/#/type/.
//
// Every operation works in caller buffers of ARDB_PATH_BUFFER_SIZE bytes and
// allocates nothing; a result path has at most ARDB_PATH_MAX_LENGTH
// characters, and an operation whose result would be longer fails (null, or
// ARDB_E_INVALID_PATH) instead of writing past it. Elements may hold any
// byte but '/' and NUL.
#pragma once

#include <cstdint>

struct ArdbCtx;

enum : uint32_t {
   ARDB_PATH_BUFFER_SIZE = 254,
   ARDB_PATH_MAX_LENGTH = ARDB_PATH_BUFFER_SIZE - 1,
};

extern "C" {

// The directory path of relative joined to base, or null. An absolute
// relative path is the result itself when it ends with '/' (returned
// unchanged), else it is copied to out with '/' appended. Otherwise leading
// "../" elements (or a final "..") move base to its parent (null when it has
// none), then base, a '/' when base does not end with one, the rest and a
// final '/' are written to out; null as well when base and relative
// together pass the limit, counted before ".." is applied. A null or empty
// relative path gives base as a directory path. out may be base or relative.
char* ArdbPathJoin(const char* base, const char* relative, char* out);
// The join written to out (which may be relative); 0 or ARDB_E_INVALID_PATH.
int32_t ArdbPathJoinTo(const char* base, const char* relative, char* out);
// Joins name, and "../", in place; 0 or ARDB_E_INVALID_PATH.
int32_t ArdbPathAppend(char* path, const char* name);
int32_t ArdbPathUp(char* path);

// False for null, empty or "/". Otherwise parent receives the path up to
// and including the '/' before the last element (empty for a one-element
// relative path) and last (when not null) the last element without its
// trailing '/'. parent may be path itself.
bool ArdbPathSplitLast(const char* path, char* parent, char* last);
// The parent directory path in out, or null; as a code, 0 or
// ARDB_E_INVALID_PATH.
char* ArdbPathParent(const char* path, char* out);
int32_t ArdbPathGetParent(const char* path, char* out);

// The relative path from the directory path base to the absolute target:
// one "../" for every element of base after the common leading elements,
// then the rest of target. With keepLast the common part never swallows the
// whole target. A null or non-absolute target, or a null base, gives target
// unchanged; null when the result would be too long.
char* ArdbPathRelativeTo(const char* target, const char* base, char* out, bool keepLast);
char* ArdbPathRelative(const char* target, const char* base, char* out);       // keep last
char* ArdbPathRelativeLoose(const char* target, const char* base, char* out);  // without

// With sourceLink and rootLink the relative paths from path to two roots,
// the path at the same position below the source root: (path joined with
// sourceLink) joined with (the relative path from path joined with rootLink
// to path). Maps a path inside a derived schema subtree to the subtree it
// was derived from. Null on failure.
char* ArdbPathTranslate(const char* sourceLink, const char* rootLink, const char* path, char* out);

// The schema form: path itself when it holds no '#', else buffer (which may
// be path); null when it does not fit.
const char* ArdbPathToSchema(const char* path, char* buffer);
// The schema form always in buffer; 0 or ARDB_E_INVALID_PATH.
int32_t ArdbPathToSchemaTo(const char* path, char* buffer);
// A copy of path with its last character replaced by '0'; for a directory
// path, the first text after every path below it. Null for an empty path.
char* ArdbPathRangeEnd(const char* path, char* out);

// True when path, made absolute against the context's current path when a
// context is given, has the schema form schemaPath. path must end with '/'
// (empty only with a context: the current path), and so must schemaPath.
bool Ardb_CheckPath(ArdbCtx* context, const char* path, const char* schemaPath);

// The last element (one trailing '/' ignored) begins with '#', with "##".
bool ArdbPathIsElement(const char* path);
bool ArdbPathIsMapElement(const char* path);
// No element is exactly "#" or "##"; no element begins with '#'. Both true
// for null or empty.
bool ArdbPathIsConcrete(const char* path);
bool ArdbPathIsPlain(const char* path);
// Just after the first "/##" of path, or null.
const char* ArdbPathFindMapKey(const char* path);

// The element is exactly "#" or "##".
bool ArdbPathElemIsWildcard(const char* element);
// "#" for an element of one '#' and more characters, "##" for "##" and more,
// null otherwise.
const char* ArdbPathElemWildcard(const char* element);

// Equal texts, ignoring one trailing '/' on either side: x/y equals x/y/,
// x// does not equal x.
bool ArdbPathEqual(const char* a, const char* b);

}  // extern "C"
