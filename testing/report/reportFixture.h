// Test support for the check tool's report: the fixture's working directory
// (catalogue and style sheets), a guard that runs a test in another working
// directory, and the outside checkers (xmllint, checkReport.py).
#pragma once

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/outsideCommand.h"

namespace TrevaloTesting {

inline std::string ReportFixturePath(const std::string& relative) {
   return std::string(TREVALO_SOURCE_DIR) + "/testing/report/" + relative;
}

// Copies the fixture's catalogue (under locale/en_us) and both style sheets
// into dir, which then serves as the tool's working directory.
inline void CopyReportWorkFiles(const std::string& dir) {
   std::filesystem::copy(ReportFixturePath("work"), dir,
                         std::filesystem::copy_options::recursive |
                             std::filesystem::copy_options::overwrite_existing);
}

// Runs the test body in another working directory and comes back at the end.
class WorkingDirectoryGuard {
public:
   explicit WorkingDirectoryGuard(const std::string& path) {
      char* saved = getcwd(nullptr, 0);
      if (saved != nullptr) {
         _saved = saved;
         free(saved);
      }
      _ok = chdir(path.c_str()) == 0;
   }
   ~WorkingDirectoryGuard() {
      if (!_saved.empty() && chdir(_saved.c_str()) != 0) {
         perror("chdir back");
      }
   }
   WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
   WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;
   bool Ok() const { return _ok; }

private:
   std::string _saved;
   bool _ok = false;
};

// The command's standard output and error together; status gets its exit
// status (-1 when it could not run).
inline std::string RunCommand(const std::string& command, int& status) {
   return CommandOutput(command + " 2>&1", status);
}

// What "xmllint --html --noout" says about a page: empty when nothing.
inline std::string XmllintHtml(const std::string& page) {
   int status = 0;
   std::string said = RunCommand("xmllint --html --noout '" + page + "'", status);
   return status == 0 ? said : said + "(exit status " + std::to_string(status) + ")";
}

// What checkReport.py finds wrong with the report in dir (links that do not
// resolve to an existing page and anchor, pages nothing links to, files
// outside the directory); empty when all is well.
inline std::string CheckReportLinks(const std::string& dir) {
   int status = 0;
   std::string said =
       RunCommand("python3 '" + ReportFixturePath("checkReport.py") + "' '" + dir + "'", status);
   return status == 0 ? said : said + "(exit status " + std::to_string(status) + ")";
}

}  // namespace TrevaloTesting
