#include "lib/ardb/ardbPath.h"

#include <cstring>

#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbResult.h"

namespace {

// A result under construction: appends fail once the text would pass the
// path limit, so nothing is ever written beyond the buffer.
class PathBuilder {
public:
   bool Append(const char* text, size_t length) {
      if (length > ARDB_PATH_MAX_LENGTH - _length) {
         _failed = true;
         return false;
      }
      memcpy(_text + _length, text, length);
      _length += length;
      _text[_length] = '\0';
      return true;
   }
   bool Append(char c) { return Append(&c, 1); }
   bool Append(const char* text) { return Append(text, strlen(text)); }

   size_t Length() const { return _length; }
   bool Failed() const { return _failed; }
   const char* Text() const { return _text; }

   // The result in out; null when an append failed.
   char* CopyTo(char* out) const {
      if (_failed) {
         return nullptr;
      }
      memmove(out, _text, _length + 1);
      return out;
   }

private:
   char _text[ARDB_PATH_BUFFER_SIZE] = {};
   size_t _length = 0;
   bool _failed = false;
};

// Copies a path that fits into out (which may be the path itself).
char* CopyPath(const char* path, char* out) {
   size_t length = strlen(path);
   if (length > ARDB_PATH_MAX_LENGTH) {
      return nullptr;
   }
   memmove(out, path, length + 1);
   return out;
}

// Where the last element of path[0, end) begins.
size_t LastElementStart(const char* path, size_t end) {
   while (end > 0 && path[end - 1] != '/') {
      end--;
   }
   return end;
}

// The last element of path, one trailing '/' ignored: [*start, *end).
void LastElement(const char* path, size_t* start, size_t* end) {
   size_t length = strlen(path);
   if (length > 0 && path[length - 1] == '/') {
      length--;
   }
   *end = length;
   *start = LastElementStart(path, length);
}

// How many '#' (up to two) the last element of path begins with.
int LastElementHashes(const char* path) {
   if (path == nullptr) {
      return 0;
   }
   size_t start;
   size_t end;
   LastElement(path, &start, &end);
   int hashes = 0;
   while (hashes < 2 && start + hashes < end && path[start + hashes] == '#') {
      hashes++;
   }
   return hashes;
}

// Calls visit(element, length) for every element of path; stops and returns
// false as soon as visit does.
template <typename Visit>
bool EveryElement(const char* path, Visit visit) {
   const char* at = path;
   while (*at != '\0') {
      const char* slash = strchr(at, '/');
      size_t length = slash == nullptr ? strlen(at) : static_cast<size_t>(slash - at);
      if (!visit(at, length)) {
         return false;
      }
      if (slash == nullptr) {
         break;
      }
      at = slash + 1;
   }
   return true;
}

bool IsWildcard(const char* element, size_t length) {
   return (length == 1 && element[0] == '#') ||
          (length == 2 && element[0] == '#' && element[1] == '#');
}

bool IsDotDot(const char* relative) {
   return relative[0] == '.' && relative[1] == '.' && (relative[2] == '/' || relative[2] == '\0');
}

}  // namespace

char* ArdbPathJoin(const char* base, const char* relative, char* out) {
   if (relative != nullptr && relative[0] == '/') {
      size_t length = strlen(relative);
      if (relative[length - 1] == '/') {
         return length <= ARDB_PATH_MAX_LENGTH ? const_cast<char*>(relative) : nullptr;
      }
      PathBuilder result;
      result.Append(relative, length);
      result.Append('/');
      return result.CopyTo(out);
   }
   if (base == nullptr) {
      return nullptr;
   }
   const char* rest = relative != nullptr ? relative : "";
   // The two texts must fit together before any ".." is applied.
   if (strlen(base) + strlen(rest) > ARDB_PATH_MAX_LENGTH) {
      return nullptr;
   }
   char dir[ARDB_PATH_BUFFER_SIZE];
   CopyPath(base, dir);
   while (IsDotDot(rest)) {
      if (ArdbPathParent(dir, dir) == nullptr) {
         return nullptr;
      }
      rest += rest[2] == '/' ? 3 : 2;
   }
   PathBuilder result;
   size_t dirLength = strlen(dir);
   result.Append(dir, dirLength);
   if (dirLength > 0 && dir[dirLength - 1] != '/') {
      result.Append('/');
   }
   size_t restLength = strlen(rest);
   result.Append(rest, restLength);
   if (restLength > 0 && rest[restLength - 1] != '/') {
      result.Append('/');
   }
   return result.CopyTo(out);
}

int32_t ArdbPathJoinTo(const char* base, const char* relative, char* out) {
   char joined[ARDB_PATH_BUFFER_SIZE];
   const char* result = ArdbPathJoin(base, relative, joined);
   if (result == nullptr || CopyPath(result, out) == nullptr) {
      return ARDB_E_INVALID_PATH;
   }
   return ARDB_OK;
}

int32_t ArdbPathAppend(char* path, const char* name) { return ArdbPathJoinTo(path, name, path); }

int32_t ArdbPathUp(char* path) { return ArdbPathJoinTo(path, "../", path); }

bool ArdbPathSplitLast(const char* path, char* parent, char* last) {
   if (path == nullptr || path[0] == '\0' || strcmp(path, "/") == 0 ||
       strlen(path) > ARDB_PATH_MAX_LENGTH) {
      return false;
   }
   size_t start;
   size_t end;
   LastElement(path, &start, &end);
   // The last element first: parent may be path itself.
   if (last != nullptr) {
      memmove(last, path + start, end - start);
      last[end - start] = '\0';
   }
   memmove(parent, path, start);
   parent[start] = '\0';
   return true;
}

char* ArdbPathParent(const char* path, char* out) {
   return ArdbPathSplitLast(path, out, nullptr) ? out : nullptr;
}

int32_t ArdbPathGetParent(const char* path, char* out) {
   return ArdbPathParent(path, out) != nullptr ? ARDB_OK : ARDB_E_INVALID_PATH;
}

char* ArdbPathRelativeTo(const char* target, const char* base, char* out, bool keepLast) {
   if (target == nullptr || target[0] != '/' || base == nullptr) {
      return const_cast<char*>(target);
   }
   const char* t = target + 1;
   const char* b = base[0] == '/' ? base + 1 : base;
   // Common leading elements, each compared with its '/', so /ab/ never
   // matches /a/.
   for (;;) {
      const char* slash = strchr(t, '/');
      if (slash == nullptr) {
         break;
      }
      size_t length = static_cast<size_t>(slash - t) + 1;
      if (strncmp(t, b, length) != 0 || (keepLast && t[length] == '\0')) {
         break;
      }
      t += length;
      b += length;
   }
   PathBuilder result;
   for (const char* at = b; *at != '\0'; at++) {
      if (*at == '/' || at[1] == '\0') {
         result.Append("../", 3);
      }
   }
   result.Append(t);
   return result.CopyTo(out);
}

char* ArdbPathRelative(const char* target, const char* base, char* out) {
   return ArdbPathRelativeTo(target, base, out, true);
}

char* ArdbPathRelativeLoose(const char* target, const char* base, char* out) {
   return ArdbPathRelativeTo(target, base, out, false);
}

char* ArdbPathTranslate(const char* sourceLink, const char* rootLink, const char* path, char* out) {
   char sourceRoot[ARDB_PATH_BUFFER_SIZE];
   char derivedRoot[ARDB_PATH_BUFFER_SIZE];
   char below[ARDB_PATH_BUFFER_SIZE];
   char translated[ARDB_PATH_BUFFER_SIZE];
   const char* source = ArdbPathJoin(path, sourceLink, sourceRoot);
   const char* root = ArdbPathJoin(path, rootLink, derivedRoot);
   if (source == nullptr || root == nullptr) {
      return nullptr;
   }
   const char* relative = ArdbPathRelativeLoose(path, root, below);
   if (relative == nullptr) {
      return nullptr;
   }
   const char* result = ArdbPathJoin(source, relative, translated);
   return result == nullptr ? nullptr : CopyPath(result, out);
}

const char* ArdbPathToSchema(const char* path, char* buffer) {
   if (path == nullptr) {
      return nullptr;
   }
   if (strchr(path, '#') == nullptr) {
      return path;
   }
   PathBuilder result;
   const char* at = path;
   while (*at != '\0' && !result.Failed()) {
      const char* hash = strchr(at, '#');
      if (hash == nullptr) {
         result.Append(at);
         break;
      }
      result.Append(at, static_cast<size_t>(hash - at));
      bool map = hash[1] == '#';
      result.Append(map ? "##" : "#", map ? 2 : 1);
      at = hash + (map ? 2 : 1);
      while (*at != '\0' && *at != '/') {
         at++;
      }
   }
   return result.CopyTo(buffer);
}

int32_t ArdbPathToSchemaTo(const char* path, char* buffer) {
   const char* schema = ArdbPathToSchema(path, buffer);
   if (schema == nullptr || (schema != buffer && CopyPath(schema, buffer) == nullptr)) {
      return ARDB_E_INVALID_PATH;
   }
   return ARDB_OK;
}

char* ArdbPathRangeEnd(const char* path, char* out) {
   if (path == nullptr || path[0] == '\0' || CopyPath(path, out) == nullptr) {
      return nullptr;
   }
   out[strlen(out) - 1] = '0';
   return out;
}

bool Ardb_CheckPath(ArdbCtx* context, const char* path, const char* schemaPath) {
   if (path == nullptr || schemaPath == nullptr) {
      return false;
   }
   size_t schemaLength = strlen(schemaPath);
   size_t length = strlen(path);
   if (schemaLength == 0 || schemaPath[schemaLength - 1] != '/') {
      return false;
   }
   if (length == 0 ? context == nullptr : path[length - 1] != '/') {
      return false;
   }
   char absolute[ARDB_PATH_BUFFER_SIZE];
   const char* full = path;
   if (context != nullptr) {
      char current[ARDB_PATH_BUFFER_SIZE];
      if (Ardb_GetCurrentPath(context, current) != ARDB_OK) {
         return false;
      }
      full = ArdbPathJoin(current, path, absolute);
   } else if (path[0] != '/') {
      return false;
   }
   if (full == nullptr) {
      return false;
   }
   char schemaForm[ARDB_PATH_BUFFER_SIZE];
   const char* schema = ArdbPathToSchema(full, schemaForm);
   return schema != nullptr && strcmp(schema, schemaPath) == 0;
}

bool ArdbPathIsElement(const char* path) { return LastElementHashes(path) >= 1; }

bool ArdbPathIsMapElement(const char* path) { return LastElementHashes(path) == 2; }

bool ArdbPathIsConcrete(const char* path) {
   return path == nullptr || EveryElement(path, [](const char* element, size_t length) {
             return !IsWildcard(element, length);
          });
}

bool ArdbPathIsPlain(const char* path) {
   return path == nullptr || EveryElement(path, [](const char* element, size_t length) {
             return length == 0 || element[0] != '#';
          });
}

const char* ArdbPathFindMapKey(const char* path) {
   const char* found = path == nullptr ? nullptr : strstr(path, "/##");
   return found == nullptr ? nullptr : found + 3;
}

bool ArdbPathElemIsWildcard(const char* element) {
   return element != nullptr && IsWildcard(element, strlen(element));
}

const char* ArdbPathElemWildcard(const char* element) {
   if (element == nullptr || element[0] != '#') {
      return nullptr;
   }
   if (element[1] == '#') {
      return element[2] != '\0' ? "##" : nullptr;
   }
   return element[1] != '\0' ? "#" : nullptr;
}

bool ArdbPathEqual(const char* a, const char* b) {
   if (a == nullptr || b == nullptr) {
      return a == b;
   }
   while (*a != '\0' && *a == *b) {
      a++;
      b++;
   }
   if (*a == '/') {
      a++;
   }
   if (*b == '/') {
      b++;
   }
   return *a == '\0' && *b == '\0';
}
