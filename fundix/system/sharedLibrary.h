// A shared object loaded with the dynamic loader, or the running program
// itself, and the entry points in it.
#pragma once

#include <string>

#include "public/fundix/common.h"

namespace Fundix::System {

class SharedLibrary : public virtual Object {
public:
   // The library's full path; for the running program the resolved path of
   // its executable ("exe" on the hypervisor kernel).
   virtual std::string GetPath() = 0;
   // dlopen with RTLD_NOW | RTLD_GLOBAL; SystemException "Failed to load
   // <path>: <loader text>" when that fails.
   virtual void Load() = 0;
   // dlclose; NotInitializedException when not loaded, SystemException
   // "dlclose failed" when the loader refuses (still loaded then).
   virtual void Unload() = 0;
   // The symbol's address (in the whole process while not loaded);
   // NotFoundException "... entryPointName = <name>" when it is missing.
   virtual void* GetEntryPoint(const std::string& name) = 0;
};

}  // namespace Fundix::System
