#include "common/qorUtilPath.h"

#include <algorithm>

#include "common/qorUtilInternal.h"

bool QorUtil_ChompNewline(std::string& text) {
   if (text.empty() || text.back() != '\n') {
      return false;
   }
   text.pop_back();
   return true;
}

std::string QorUtil_CollapseSlashes(const std::string& text) {
   // One pass gives what replacing the first "//" until none is left gives.
   std::string result;
   result.reserve(text.size());
   for (char c : text) {
      if (c != '/' || result.empty() || result.back() != '/') {
         result += c;
      }
   }
   return result;
}

void QorUtil_RemoveAll(std::string& text, const std::string& pattern) {
   if (pattern.empty()) {
      return;
   }
   for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at)) {
      text.erase(at, pattern.size());
   }
}

std::string QorUtil_TrimLeft(const std::string& text, const std::string& set) {
   const size_t first = text.find_first_not_of(set);
   return first == std::string::npos ? std::string() : text.substr(first);
}

std::string QorUtil_TrimRight(const std::string& text, const std::string& set) {
   const size_t last = text.find_last_not_of(set);
   return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string QorUtil_Trim(const std::string& text, const std::string& set) {
   return QorUtil_TrimRight(QorUtil_TrimLeft(text, set), set);
}

std::string QorUtil_MakeDirPath(const std::string& text) {
   std::string path = QorUtil_Trim(text, QorUtilInternal::kLineBlanks);
   if (path.empty() || path.back() != '/') {
      path += '/';
   }
   return path;
}

std::string QorUtil_JoinPath(const std::string& a, const std::string& b) { return a + "/" + b; }

std::string QorUtil_GetAncestorDir(const std::string& path, int32_t levels) {
   if (levels < 0) {
      return path;
   }
   // Each level steps back to the "/" before the one found last. A search
   // that finds none leaves the position before the text (the answer so
   // far is ""); a search from before the text starts again at its end, so
   // the levels go round the slashes, with one empty step between rounds
   // unless a "/" begins the path.
   const size_t slashes = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
   const size_t round = slashes == 0 ? 1 : (path[0] == '/' ? slashes : slashes + 1);
   // Every round ends where the first began: only the last part round counts.
   const size_t steps = static_cast<size_t>(levels) % round + 1;
   // The answer is path[0, end); the first search takes the last byte too.
   size_t end = path.size() + 1;
   for (size_t step = 0; step < steps; ++step) {
      const size_t from = end >= 2 ? end - 2 : std::string::npos;
      const size_t slash = path.rfind('/', from);
      end = slash == std::string::npos ? 0 : slash + 1;
   }
   return path.substr(0, end);
}

void QorUtil_BuildDvsDataPath(const std::string& base, const std::string& first,
                              const std::string& second, std::string& out) {
   out = base;
   if (!base.empty()) {
      out = base + "/.dvsData/" + first + "/" + second;
   }
}
