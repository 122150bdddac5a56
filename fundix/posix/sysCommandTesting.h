// Helpers of the child-process command tests: commands made by the system
// factory, shell scripts as children, everything a stream type delivers,
// and what the kernel says of other processes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fundix/posix/sysCommandPosix.h"
#include "fundix/system/systemFactory.h"

namespace TrevaloTesting {

// The environment that children of the tests get unless a test sets its own.
inline std::vector<std::string> TestChildEnvironment() { return {"PATH=/usr/bin:/bin"}; }

inline Fundix::Ref<Fundix::System::SysCommand> NewCommand(
    const std::string& command, const std::vector<std::string>& arguments = {},
    const std::vector<std::string>& environment = TestChildEnvironment()) {
   Fundix::System::SysCommandSpec spec;
   spec.command = command;
   spec.arguments = arguments;
   spec.environment = environment;
   Fundix::Ref<Fundix::System::SysCommand> made;
   Fundix::System::GetSystemFactory()->CreateSysCommand(spec, made);
   return made;
}

// /bin/sh -c script.
inline Fundix::Ref<Fundix::System::SysCommand> Shell(const std::string& script) {
   return NewCommand("/bin/sh", {"-c", script});
}

inline int ChildPid(Fundix::System::SysCommand* command) {
   return static_cast<int>(dynamic_cast<Fundix::System::SysCommandPosix*>(command)->GetPid());
}

// Everything up to the end of a stream type.
inline std::string ReadToEnd(Fundix::System::SysCommand* command, int32_t streamType) {
   std::string all;
   while (!command->IsEof(streamType)) {
      std::string part = command->Read(streamType, 65536, true);
      if (part.empty() && !command->IsEof(streamType)) {
         break;  // a failed read
      }
      all += part;
   }
   return all;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie); 0 when there is
// no such process.
inline char ProcessState(int pid) {
   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
   std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
   size_t close = text.rfind(')');
   return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// The pipe inode behind a descriptor of this process.
inline ino_t InodeOf(int descriptor) {
   struct stat info {};
   return fstat(descriptor, &info) == 0 ? info.st_ino : 0;
}

// The link texts of a process's descriptors ("pipe:[1234]", "/dev/null").
inline std::vector<std::string> DescriptorLinks(int pid) {
   std::vector<std::string> links;
   std::string directory = "/proc/" + std::to_string(pid) + "/fd";
   DIR* listing = opendir(directory.c_str());
   if (listing == nullptr) {
      return links;
   }
   while (dirent* entry = readdir(listing)) {
      char target[256];
      ssize_t length = readlink((directory + "/" + entry->d_name).c_str(), target, sizeof target);
      if (length > 0) {
         links.emplace_back(target, static_cast<size_t>(length));
      }
   }
   closedir(listing);
   return links;
}

}  // namespace TrevaloTesting
