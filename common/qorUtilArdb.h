// Configuration-database helpers of the server's utility unit: a result
// check that turns negative Ardb codes into ArdbError, the texts of
// array-like path components ("#" and an index), names escaped for use as
// path components, a hashed index of named entries under a base path, a
// scoped current path and a copy of a subtree between two contexts.
//
// Failures are ArdbError (or ArdbGetError and ArdbSetError from reads and
// writes) with the Ardb result code; nothing here logs them.
#pragma once

#include <cstdint>
#include <string>

struct ArdbCtx;

// Throws ArdbError for a negative code; 0 and positive codes return.
void QorUtil_CheckArdbResult(int32_t code);

// The number after a leading "#" ("#42/" gives 42), or -1 when there is none.
// Blanks may come between "#" and the number, as may a sign; a number beyond
// the 32-bit range is held at its end.
int32_t QorUtil_ParseIndex(const std::string& text);
// "#<decimal>/", the index read as signed; "#/" for the unset index (all
// bits set).
std::string QorUtil_FormatIndex(uint32_t index);
// "#" and at least two lower-case hexadecimal digits and "/"; "#" alone for
// the unset index.
std::string QorUtil_FormatHexIndex(uint32_t index);

// The path with its last "/#/" filled: "/vm/#/name" with 7 gives
// "/vm/#7/name", and with the prefix "x" gives "/vm/#x7/name". A path
// without "/#/" throws Fundix::InvalidArgumentException.
std::string QorUtil_SetPathIndexWithPrefix(const std::string& path, const std::string& prefix,
                                           uint32_t index);
std::string QorUtil_SetPathIndex(const std::string& path, uint32_t index);

// The 32-bit hash of a name: from the last character to the first,
// h = h * 46 + (c - 48) with c a signed byte, wrapping. "" gives 0, "12" 93.
uint32_t QorUtil_HashName(const std::string& name);
// "_" and the name with "#" written "\P", "/" "\F", "\" "\\" and "_" "\U",
// so that any name is one path element free of array markers.
std::string QorUtil_ArdbEscapeName(const std::string& name);

// The hashed index: the entry of a name lives at base + K + "/", K the
// name's hash as eight lower-case hexadecimal digits, or when that node is
// taken at base + K + "-" + S + "/" with S a number as "%3x"; the value
// entry + valueName holds the name. base is usually an array path such as
// "/store/#", whose elements the search steps through.
//
// The entry path that holds name, or "" when none does.
std::string QorUtil_ArdbFindHashedEntry(ArdbCtx* ctx, const std::string& base,
                                        const std::string& valueName, const std::string& name);
// A free entry path for name, with the name written at entry + valueName.
// A base whose entry path would pass the Ardb path limit throws ArdbError
// with the bad-path code.
std::string QorUtil_ArdbAddHashedEntry(ArdbCtx* ctx, const std::string& base,
                                       const std::string& valueName, const std::string& name);

// Keeps a context's current path for a scope: leaving it sets the saved
// path again and frees the context when the scope owns it. A failed restore
// throws ArdbError, unless the scope is left by an exception (which then
// goes on alone).
class QorUtil_ArdbScopedPath {
public:
   // Saves the current path.
   QorUtil_ArdbScopedPath(ArdbCtx* ctx, bool ownsCtx);
   // Saves the current path, then moves it to path; a failed move throws
   // ArdbError (an owned context is freed first).
   QorUtil_ArdbScopedPath(ArdbCtx* ctx, const std::string& path, bool ownsCtx);
   ~QorUtil_ArdbScopedPath() noexcept(false);
   QorUtil_ArdbScopedPath(const QorUtil_ArdbScopedPath&) = delete;
   QorUtil_ArdbScopedPath& operator=(const QorUtil_ArdbScopedPath&) = delete;

   ArdbCtx* Get() const { return _ctx; }
   const std::string& SavedPath() const { return _saved; }

private:
   ArdbCtx* _ctx;
   bool _ownsCtx;
   std::string _saved;
   int _uncaught;
};

// Copies every value below srcPath of the source context to the same place
// below dstPath of the destination context. A cross-reference value (schema
// type 5) that points inside the copied subtree is written relative, with
// one "../" for each "/" of the node's path below the subtree, so that it
// points inside the copy. Both contexts get their current paths back on
// every way out; values written before a failure stay. Failures throw
// ArdbError with the Ardb code.
void QorUtil_ArdbCopyTree(ArdbCtx* srcCtx, ArdbCtx* dstCtx, const std::string& srcPath,
                          const std::string& dstPath);
