// Shared libraries through dlopen and dlsym.
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/system/file.h"
#include "fundix/system/sharedLibrary.h"

namespace Fundix::System {

class SharedLibraryPosix : public SharedLibrary, public ObjectImpl {
public:
   // Remembers the library without loading it; an empty path stands for the
   // running program (SystemException "Readlink on /proc/self/exe failed"
   // when its path cannot be read). A relative path is made absolute.
   explicit SharedLibraryPosix(const std::string& path);
   // Releases the file object; the library stays loaded.
   ~SharedLibraryPosix() override = default;

   std::string GetPath() override;
   void Load() override;
   void Unload() override;
   void* GetEntryPoint(const std::string& name) override;

private:
   void* _handle = nullptr;
   Ref<File> _file;  // null for the running program on the hypervisor kernel
   bool _isSelf;
};

}  // namespace Fundix::System
