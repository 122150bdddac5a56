// A scratch directory for tests, removed with everything in it at the end of
// the test, and the process umask as the kernel reports it (reading it with
// umask() would change it for a moment).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace TrevaloTesting {

class TempDir {
public:
   TempDir() {
      std::string pattern = (std::filesystem::temp_directory_path() / "trevalo.XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) _path = pattern;
   }
   ~TempDir() {
      std::error_code ignored;
      if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
   }
   TempDir(const TempDir&) = delete;
   TempDir& operator=(const TempDir&) = delete;

   // Empty when the directory could not be made.
   const std::string& Path() const { return _path; }
   std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
   std::string _path;
};

inline unsigned CurrentUmask() {
   std::ifstream status("/proc/self/status");
   std::string line;
   while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) return std::stoul(line.substr(6), nullptr, 8);
   }
   return 022;
}

}  // namespace TrevaloTesting
