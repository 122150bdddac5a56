#include "common/qorUtilPath.h"

#include <vector>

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
   std::vector<size_t> slashes;
   for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '/') {
         slashes.push_back(i);
      }
   }
   // Each level steps back to the "/" before the last one found. Past the
   // first "/" the search finds nothing (""), unless that "/" begins the
   // path: then the search starts before the text and so from its end
   // again, and the levels go round the slashes.
   size_t back = static_cast<size_t>(levels);
   if (back >= slashes.size()) {
      if (slashes.empty() || slashes.front() != 0) {
         return "";
      }
      back %= slashes.size();
   }
   return path.substr(0, slashes[slashes.size() - 1 - back] + 1);
}

void QorUtil_BuildDvsDataPath(const std::string& base, const std::string& first,
                              const std::string& second, std::string& out) {
   out = base;
   if (!base.empty()) {
      out = base + "/.dvsData/" + first + "/" + second;
   }
}
