#include "common/qorUtilArdb.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include "common/qorArdbPath.h"
#include "common/qorError.h"
#include "fundix/main/exception.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"

namespace {

constexpr uint32_t kUnsetIndex = 0xFFFFFFFFu;
// The hash of a hashed entry as it appears in its path.
constexpr size_t kHashDigits = 8;

std::string HashDigits(uint32_t hash) {
   char text[16];
   snprintf(text, sizeof text, "%08" PRIx32, hash);
   return text;
}

std::string CurrentPath(ArdbCtx* ctx) {
   char path[ARDB_PATH_BUFFER_SIZE];
   QorUtil_CheckArdbResult(Ardb_GetCurrentPath(ctx, path));
   return path;
}

bool StartsWith(const std::string& text, const std::string& start) {
   return text.compare(0, start.size(), start) == 0;
}

}  // namespace

void QorUtil_CheckArdbResult(int32_t code) {
   if (code < 0) {
      throw ArdbError(code);
   }
}

int32_t QorUtil_ParseIndex(const std::string& text) {
   // "#%d": the "#" first, then blanks, a sign and at least one digit.
   if (text.empty() || text[0] != '#') {
      return -1;
   }
   size_t at = 1;
   while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
      at++;
   }
   bool negative = false;
   if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negative = text[at] == '-';
      at++;
   }
   if (at >= text.size() || text[at] < '0' || text[at] > '9') {
      return -1;
   }
   const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                  : std::numeric_limits<int32_t>::max();
   int64_t value = 0;
   for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++) {
      value = value * 10 + (text[at] - '0');
      if (value > limit) {
         value = limit;
      }
   }
   return static_cast<int32_t>(negative ? -value : value);
}

std::string QorUtil_FormatIndex(uint32_t index) {
   if (index == kUnsetIndex) {
      return "#/";
   }
   return "#" + std::to_string(static_cast<int32_t>(index)) + "/";
}

std::string QorUtil_FormatHexIndex(uint32_t index) {
   if (index == kUnsetIndex) {
      return "#";
   }
   char text[16];
   snprintf(text, sizeof text, "#%02" PRIx32 "/", index);
   return text;
}

std::string QorUtil_SetPathIndexWithPrefix(const std::string& path, const std::string& prefix,
                                           uint32_t index) {
   size_t marker = path.rfind("/#/");
   if (marker == std::string::npos) {
      throw Fundix::InvalidArgumentException("path without \"/#/\": " + path);
   }
   std::string result = path;
   result.replace(marker + 1, 2, QorUtil_FormatIndex(index));
   if (!prefix.empty()) {
      result.insert(marker + 2, prefix);
   }
   return result;
}

std::string QorUtil_SetPathIndex(const std::string& path, uint32_t index) {
   return QorUtil_SetPathIndexWithPrefix(path, "", index);
}

uint32_t QorUtil_HashName(const std::string& name) {
   uint32_t hash = 0;
   for (size_t i = name.size(); i-- > 0;) {
      const int32_t c = static_cast<signed char>(name[i]);
      hash = hash * 46u + static_cast<uint32_t>(c - 48);
   }
   return hash;
}

std::string QorUtil_ArdbEscapeName(const std::string& name) {
   std::string escaped = "_";
   escaped.reserve(name.size() * 2 + 1);
   for (char c : name) {
      switch (c) {
         case '#':
            escaped += "\\P";
            break;
         case '/':
            escaped += "\\F";
            break;
         case '\\':
            escaped += "\\\\";
            break;
         case '_':
            escaped += "\\U";
            break;
         default:
            escaped += c;
      }
   }
   return escaped;
}

std::string QorUtil_ArdbFindHashedEntry(ArdbCtx* ctx, const std::string& base,
                                        const std::string& valueName, const std::string& name) {
   const std::string digits = HashDigits(QorUtil_HashName(name));
   const std::string entry = base + digits + "/";
   int32_t result = Ardb_IsUnset(ctx, entry.c_str());
   QorUtil_CheckArdbResult(result);
   if (result == 0 && QorArdbPath{ctx, entry + valueName}.Get() == name) {
      return entry;
   }
   // Entries whose hash node was taken carry a suffix: step through the
   // siblings for those with the same hash digits.
   std::string current = base;
   for (;;) {
      char sibling[ARDB_PATH_BUFFER_SIZE];
      result = Ardb_GetNextSibling(ctx, current.c_str(), sibling);
      QorUtil_CheckArdbResult(result);
      if (result == ARDB_FALSE) {
         return "";
      }
      char absolute[ARDB_PATH_BUFFER_SIZE];
      QorUtil_CheckArdbResult(Ardb_GetAbsPath(ctx, sibling, absolute));
      current = absolute;
      if (current.empty()) {
         return "";
      }
      if (current.size() >= base.size() && current.compare(base.size(), kHashDigits, digits) == 0 &&
          QorArdbPath{ctx, current + valueName}.Get() == name) {
         return current;
      }
   }
}

std::string QorUtil_ArdbAddHashedEntry(ArdbCtx* ctx, const std::string& base,
                                       const std::string& valueName, const std::string& name) {
   const std::string digits = HashDigits(QorUtil_HashName(name));
   // The entry must be a path the library takes; a longer one is a bad path.
   if (base.size() + kHashDigits + 1 > ARDB_PATH_MAX_LENGTH) {
      throw ArdbError(ARDB_E_INVALID_PATH);
   }
   std::string entry = base + digits + "/";
   int32_t result = Ardb_IsUnset(ctx, entry.c_str());
   QorUtil_CheckArdbResult(result);
   if (result == 0) {
      uint32_t suffix = static_cast<uint32_t>(std::rand() % 100);
      do {
         char text[16];
         snprintf(text, sizeof text, "-%3" PRIx32 "/", suffix);
         entry = base + digits + text;
         result = Ardb_IsUnset(ctx, entry.c_str());
         QorUtil_CheckArdbResult(result);
         suffix++;
      } while (result == 0);
   }
   const std::string valuePath = entry + valueName;
   result = Ardb_Set(ctx, valuePath.c_str(), name.c_str());
   if (result < 0) {
      throw QorArdbPath_SetError(result, valuePath, name);
   }
   return entry;
}

QorUtil_ArdbScopedPath::QorUtil_ArdbScopedPath(ArdbCtx* ctx, bool ownsCtx)
    : _ctx(ctx), _ownsCtx(ownsCtx), _uncaught(std::uncaught_exceptions()) {
   try {
      _saved = CurrentPath(ctx);
   } catch (...) {
      if (_ownsCtx) {
         Ardb_FreeCtx(_ctx);
      }
      throw;
   }
}

QorUtil_ArdbScopedPath::QorUtil_ArdbScopedPath(ArdbCtx* ctx, const std::string& path, bool ownsCtx)
    : QorUtil_ArdbScopedPath(ctx, ownsCtx) {
   // From here the destructor runs when the move fails: it restores the
   // saved path, frees an owned context, and leaves the exception alone.
   QorUtil_CheckArdbResult(Ardb_SetCurrentPath(ctx, path.c_str()));
}

QorUtil_ArdbScopedPath::~QorUtil_ArdbScopedPath() noexcept(false) {
   int32_t result = Ardb_SetCurrentPath(_ctx, _saved.c_str());
   if (_ownsCtx) {
      Ardb_FreeCtx(_ctx);
   }
   // A second exception while one is on its way would end the process.
   if (result < 0 && std::uncaught_exceptions() <= _uncaught) {
      throw ArdbError(result);
   }
}

namespace {

struct CopyWalk {
   ArdbCtx* src;
   ArdbCtx* dst;
   std::string absSrc;
   std::string absDst;
   // An exception other than an Ardb error, carried across the library.
   std::exception_ptr failure;
};

void CopyNode(CopyWalk& walk, const std::string& path, uint32_t type) {
   const std::string rel = path.substr(walk.absSrc.size());
   const std::string target = walk.absDst + rel;
   int32_t unset = Ardb_IsUnset(walk.src, path.c_str());
   QorUtil_CheckArdbResult(unset);
   if (unset != 0) {
      return;
   }
   std::string value = QorArdbPath{walk.src, path}.Get();
   if (type == ARDB_TYPE_XREF && StartsWith(value, walk.absSrc)) {
      // A reference into the copied subtree is made relative to the node,
      // so that in the copy it points into the copy.
      value.erase(0, walk.absSrc.size());
      for (char c : rel) {
         if (c == '/') {
            value.insert(0, "../");
         }
      }
   }
   QorArdbPath{walk.dst, target}.Set(value);
}

int32_t CopyNodeFn(ArdbCtx* context, const char* path, void* argument) {
   auto& walk = *static_cast<CopyWalk*>(argument);
   ArdbDb* db = Ardb_GetDb(context);
   ArdbSchemaInfo info{};
   int32_t result = Ardb_GetSchemaInfo(db, path, &info);
   uint32_t type = info.type;
   Ardb_FreeSchemaInfo(db, &info);
   if (result < 0) {
      return result;
   }
   if (type == ARDB_TYPE_NODE) {
      return ARDB_OK;
   }
   // The walk runs under the database lock: nothing may be thrown through it.
   try {
      CopyNode(walk, path, type);
   } catch (const ArdbError& e) {
      return e.GetCode();
   } catch (...) {
      walk.failure = std::current_exception();
      return ARDB_E_FAILURE;
   }
   return ARDB_OK;
}

}  // namespace

void QorUtil_ArdbCopyTree(ArdbCtx* srcCtx, ArdbCtx* dstCtx, const std::string& srcPath,
                          const std::string& dstPath) {
   // The source is restored last, also when moving the destination fails.
   QorUtil_ArdbScopedPath srcScope(srcCtx, srcPath, false);
   QorUtil_ArdbScopedPath dstScope(dstCtx, dstPath, false);
   CopyWalk walk{srcCtx, dstCtx, CurrentPath(srcCtx), CurrentPath(dstCtx), nullptr};
   int32_t result = Ardb_Walk(srcCtx, walk.absSrc.c_str(), CopyNodeFn, &walk, ARDB_WALK_PRE);
   if (walk.failure) {
      std::rethrow_exception(walk.failure);
   }
   QorUtil_CheckArdbResult(result);
}
