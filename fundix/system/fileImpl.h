// The file object: a full path and caches of its name parts. It never holds
// a descriptor and takes no lock; callers that share one serialise their
// calls.
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/system/file.h"

namespace Fundix::System {

class FileImpl : public File, public ObjectImpl {
public:
   explicit FileImpl(const std::string& path);

   std::string ToString() const override { return _fullPath; }

   bool Exists() override;
   bool IsDirectory() override;
   bool IsSymLink() override;
   int64_t GetSize() override;
   DateTime GetModificationTime() override;
   std::string GetOwnerName() override;
   bool Delete() override;
   std::string GetFullPath() override { return _fullPath; }
   bool IsAbsolute() override;
   std::string GetCanonicalPath() override;
   std::string GetName() override;
   std::string GetExtension() override;
   void List(std::deque<Ref<File>>& out) override;
   bool CreateDirectory(bool recursive) override;
   bool CreatePrivateDirectory() override;
   bool DeleteEmptyDirectory() override;
   bool DeleteDirectoryTree() override;
   std::string GetDirectoryName() override;
   void GetChild(const std::string& name, Ref<File>& out) override;
   void CreateTempFile(Ref<File>& out) override;
   bool Rename(const std::string& newPath) override;
   bool CreateSymLink(const std::string& linkPath, bool replace) override;
   int64_t GetCapacity() override;
   int64_t GetFreeSpace() override;
   void Find(const std::vector<std::string>& patterns, int32_t flags,
             std::vector<Ref<File>>& out) override;

private:
   // Fills both name caches from the full path.
   void SplitPath();

   std::string _fullPath;
   std::string _directoryName;  // empty until asked
   std::string _name;           // empty until asked
   std::string _givenPath;
};

}  // namespace Fundix::System
