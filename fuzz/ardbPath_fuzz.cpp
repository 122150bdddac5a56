// Runs the Ardb path operations on arbitrary texts of up to 300 bytes (the
// input split at NUL bytes into up to three texts) with output buffers of
// exactly the path buffer size, so that AddressSanitizer sees any write past
// them. Every result fits the path limit, schema forms are fixed points, and
// a relative path joined back to its base gives the target again.
//   build-fuzz/fuzz/ardbPath_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"

namespace {

constexpr size_t kMaxText = 300;

// A fresh heap block of exactly the path buffer size.
struct Buffer {
   std::unique_ptr<char[]> bytes{new char[ARDB_PATH_BUFFER_SIZE]};
   char* Get() { return bytes.get(); }
};

void CheckResult(const char* result) {
   if (result != nullptr && strlen(result) > ARDB_PATH_MAX_LENGTH) {
      abort();
   }
}

// An absolute directory path with no empty, "." or ".." element: one that
// joins read literally.
bool IsCleanDirectory(const std::string& path) {
   if (path.empty() || path[0] != '/' || path.back() != '/') {
      return false;
   }
   size_t start = 1;
   while (start < path.size()) {
      size_t slash = path.find('/', start);
      std::string element = path.substr(start, slash - start);
      if (element.empty() || element == "." || element == "..") {
         return false;
      }
      start = slash + 1;
   }
   return true;
}

void CheckRoundTrip(const std::string& target, const std::string& base) {
   if (!IsCleanDirectory(target) || !IsCleanDirectory(base) ||
       target.size() > ARDB_PATH_MAX_LENGTH || base.size() > ARDB_PATH_MAX_LENGTH) {
      return;
   }
   for (bool keepLast : {false, true}) {
      Buffer relative;
      Buffer joined;
      const char* rel = ArdbPathRelativeTo(target.c_str(), base.c_str(), relative.Get(), keepLast);
      if (rel == nullptr) {
         continue;  // too many steps up to fit
      }
      if (rel[0] == '/') {
         abort();
      }
      const char* back = ArdbPathJoin(base.c_str(), rel, joined.Get());
      if (back != nullptr && target != back) {
         abort();
      }
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::vector<std::string> texts;
   const char* at = reinterpret_cast<const char*>(data);
   const char* end = at + size;
   while (texts.size() < 3) {
      const char* nul = static_cast<const char*>(memchr(at, '\0', end - at));
      const char* stop = nul == nullptr ? end : nul;
      texts.emplace_back(at, std::min<size_t>(stop - at, kMaxText));
      if (nul == nullptr) {
         break;
      }
      at = nul + 1;
   }
   while (texts.size() < 3) {
      texts.emplace_back("/");
   }
   const char* a = texts[0].c_str();
   const char* b = texts[1].c_str();
   const char* c = texts[2].c_str();

   Buffer out;
   CheckResult(ArdbPathJoin(a, b, out.Get()));
   CheckResult(ArdbPathJoin(a, nullptr, out.Get()));
   // A target that is not absolute comes back as it is, whatever its length.
   for (bool keepLast : {false, true}) {
      const char* relative = ArdbPathRelativeTo(a, b, out.Get(), keepLast);
      CheckResult(relative == a ? nullptr : relative);
   }
   CheckResult(ArdbPathTranslate(a, b, c, out.Get()));
   CheckResult(ArdbPathRangeEnd(a, out.Get()));
   CheckResult(ArdbPathParent(a, out.Get()));
   Buffer last;
   if (ArdbPathSplitLast(a, out.Get(), last.Get())) {
      CheckResult(out.Get());
      CheckResult(last.Get());
   }

   // The schema form: no longer than the path, and its own schema form.
   const char* schema = ArdbPathToSchema(a, out.Get());
   CheckResult(schema == a ? nullptr : schema);
   if (schema != nullptr) {
      if (strlen(schema) > strlen(a)) {
         abort();
      }
      Buffer again;
      const char* twice = ArdbPathToSchema(schema, again.Get());
      if (twice == nullptr || strcmp(twice, schema) != 0) {
         abort();
      }
   }
   Buffer inPlace;
   if (ArdbPathToSchemaTo(a, inPlace.Get()) == ARDB_OK) {
      CheckResult(inPlace.Get());
   }

   // In-place forms on a buffer that holds a text of at most the limit.
   Buffer path;
   size_t length = std::min<size_t>(texts[0].size(), ARDB_PATH_MAX_LENGTH);
   memcpy(path.Get(), a, length);
   path.Get()[length] = '\0';
   if (ArdbPathAppend(path.Get(), b) == ARDB_OK) {
      CheckResult(path.Get());
   }
   if (ArdbPathUp(path.Get()) == ARDB_OK) {
      CheckResult(path.Get());
   }
   if (ArdbPathJoinTo(c, path.Get(), path.Get()) == ARDB_OK) {
      CheckResult(path.Get());
   }

   Ardb_CheckPath(nullptr, a, b);
   ArdbPathIsConcrete(a);
   ArdbPathIsPlain(a);
   ArdbPathIsElement(a);
   ArdbPathIsMapElement(a);
   ArdbPathFindMapKey(a);
   ArdbPathElemWildcard(a);
   ArdbPathEqual(a, b);

   CheckRoundTrip(texts[0], texts[1]);
   return 0;
}
