// The shell-pattern search of file objects.
#include <sys/stat.h>

#include <boost/regex.hpp>
#include <cerrno>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/stringUtil.h"
#include "fundix/system/fileImpl.h"
#include "fundix/system/systemException.h"
#include "lib/public/posix.h"

namespace Fundix::System {

namespace {

// Carries the compiled patterns, the flags and the caller's result vector down the recursion. The
// vector is held by reference, so matches from every depth are appended to the same list and the
// record must not outlive the call to Find.
struct Search {
   std::vector<boost::regex> patterns;
   int32_t flags;
   std::vector<Ref<File>>& out;
};

// Appends the matches of one directory before it enters any subdirectory, so results come level by
// level within each branch.
void SearchDirectory(File& directory, Search& search) {
   std::deque<Ref<File>> entries;
   directory.List(entries);
   for (const Ref<File>& entry : entries) {
      std::string name = entry->GetName();
      for (const boost::regex& pattern : search.patterns) {
         // The pattern has to cover the whole name, not just a part of it.
         if (boost::regex_match(name, pattern)) {
            if ((search.flags & File::FindDirectoriesOnly) == 0 || entry->IsDirectory()) {
               search.out.push_back(entry);
            }
            // An entry is added at most once, even when several patterns match its name.
            break;
         }
      }
   }
   if ((search.flags & File::FindRecursive) == 0) {
      return;
   }
   // All entries are candidates here, matched or not: with "*.log" the directory "a" is still
   // entered.
   for (const Ref<File>& entry : entries) {
      if (entry->GetName().empty()) {
         continue;
      }
      struct stat st;
      if (Posix_Lstat(entry->GetFullPath().c_str(), &st) != 0) {
         // Keeps the error number before the logging calls can change errno. An entry that
         // vanished since the listing, or that may not be reached, is skipped without a message.
         int error = errno;
         if (error != ENOENT && error != EACCES) {
            Service::Logger* logger = Service::GetDefaultLogger();
            Service::Log3(logger, Service::Level::Warning,
                          "Ignorning bad search path '%1' : %2 (%3)", entry->GetName(),
                          ErrorText(error), error);
         }
         continue;
      }
      // lstat: links to directories are not followed.
      if (S_ISDIR(st.st_mode)) {
         SearchDirectory(*entry, search);
      }
   }
}

}  // namespace

void FileImpl::Find(const std::vector<std::string>& patterns, int32_t flags,
                    std::vector<Ref<File>>& out) {
   if (!IsDirectory() || patterns.empty()) {
      throw InvalidArgumentException();
   }
   Search search{{}, flags, out};
   boost::regex::flag_type syntax = boost::regex::perl;
   if ((flags & FindCaseSensitive) == 0) {
      syntax |= boost::regex::icase;
   }
   // Compiles all patterns before the search begins, so a bad one throws while the result is still
   // untouched.
   for (const std::string& pattern : patterns) {
      if (pattern.empty()) {
         throw InvalidArgumentException();
      }
      try {
         search.patterns.emplace_back(GlobToRegex(pattern), syntax);
      } catch (const boost::regex_error&) {
         // An unbalanced bracket or brace of the shell pattern.
         throw InvalidArgumentException(pattern);
      }
   }
   SearchDirectory(*this, search);
   if ((flags & FindSorted) == 0) {
      return;
   }
   // Puts directories ahead of files and keeps the found order within each group. An entry that is
   // neither a directory nor existing is dropped. This covers the whole vector, including entries
   // the caller already had in it.
   std::vector<Ref<File>> directories;
   std::vector<Ref<File>> files;
   for (size_t i = 0; i < out.size(); i++) {
      if (out[i]->IsDirectory()) {
         directories.push_back(std::move(out[i]));
      } else if (out[i]->Exists()) {
         files.push_back(std::move(out[i]));
      }
   }
   out.clear();
   for (Ref<File>& entry : directories) out.push_back(std::move(entry));
   for (Ref<File>& entry : files) out.push_back(std::move(entry));
}

}  // namespace Fundix::System
