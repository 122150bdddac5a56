// Where a loadable configuration reads and saves its text: a caller's
// string, or a file that is replaced only once the new content is complete.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/object.h"
#include "fundix/main/reader.h"
#include "fundix/main/writer.h"

namespace Fundix::Service {

// At most one reader or writer is open at a time; opening another throws
// InProgressException.
class ConfigBackend : public virtual Object {
public:
   virtual void OpenReader(Ref<Reader>& out) = 0;
   virtual void OpenWriter(Ref<Writer>& out) = 0;
   // Finishes the writer; its content becomes the stored content.
   virtual void CommitWriter() = 0;
   // Drops the open reader, or else the open writer, without committing.
   virtual void Close() = 0;
};

// Closes the backend on every way out of a load or a save.
struct ConfigBackendCloser {
   ConfigBackend* backend;
   ~ConfigBackendCloser();
};

// Without the leading and trailing blanks, tabs and line ends of a
// configuration text.
std::string TrimConfigSpace(const std::string& text);

class StringConfigBackend : public ObjectImpl, public ConfigBackend {
public:
   // The caller keeps content alive as long as the backend.
   explicit StringConfigBackend(std::string* content);

   void OpenReader(Ref<Reader>& out) override;
   void OpenWriter(Ref<Writer>& out) override;
   void CommitWriter() override;
   void Close() override;

private:
   std::string* _content;
   Ref<Reader> _reader;
   Ref<Writer> _writer;
};

class FileConfigBackend : public ObjectImpl, public ConfigBackend {
public:
   static constexpr int32_t kGzip = 2;
   static constexpr int32_t kDefaultBufferSize = 32768;

   // Nothing is opened. In gzip mode the file is the name + ".gz", and a
   // name that contains ".gz" throws InvalidArgumentException.
   FileConfigBackend(const std::string& fileName, int32_t bufferSize, int32_t flags);
   ~FileConfigBackend() override;

   void OpenReader(Ref<Reader>& out) override;
   // A new temporary file beside the target (target + ".tmp"), made
   // exclusively and without following links, mode 0600.
   void OpenWriter(Ref<Writer>& out) override;
   // Writes out and syncs the temporary file, gives it the target's
   // permissions and renames it over the target.
   void CommitWriter() override;
   void Close() override;

   const std::string& GetTarget() const { return _target; }

private:
   std::string _fullPath;
   std::string _target;
   std::string _temporary;
   Ref<Reader> _reader;
   Ref<Writer> _writer;
   int32_t _flags;
   bool _readPlain = false;
   int32_t _bufferSize;
};

}  // namespace Fundix::Service
