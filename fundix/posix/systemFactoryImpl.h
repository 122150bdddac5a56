// The system factory of POSIX hosts. It has no state of its own: every
// operation is independent of the others and of earlier calls.
#pragma once

#include "fundix/main/object.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {

class SystemFactoryImpl : public SystemFactory, public ObjectImpl {
public:
   void CreateTCPClientSocket(Ref<TCPClientSocket>& out) override;
   void CreateTCPServerSocket(Ref<TCPServerSocket>& out) override;
   void CreateMutex(Ref<Mutex>& out) override;
   void CreateRWLock(int32_t policy, Ref<RWLock>& out) override;
   void CreateCondition(Ref<Condition>& out) override;
   void CreateThreadPool(Service::Config::View* config, Ref<ThreadPool>& out) override;
   void CreateConsoleWriter(Ref<Writer>& out) override;
   void CreateErrorWriter(Ref<Writer>& out) override;
   void CreateConsoleReader(Ref<Reader>& out) override;
   void CreateFileWriter(const std::string& path, bool append, Ref<Writer>& out) override;
   void CreateFileWriter(const std::string& path, const std::string& mode, bool append,
                         Ref<Writer>& out) override;
   void CreateFileReader(const std::string& path, Ref<Reader>& out) override;
   void CreateFileRoller(const std::string& directory, const std::string& baseName,
                         const std::string& separator, const std::string& extension,
                         const std::string& fileMode, int32_t maxFiles, int32_t compressionLevel,
                         int32_t flags, Ref<FileRoller>& out) override;
   void CreateRolloverLogWriter(const std::string& directory, const std::string& baseName,
                                int64_t maxFileSize, int32_t maxFiles,
                                const std::string& fileMode, bool compress,
                                int32_t compressionLevel, Ref<Writer>& out) override;
   void CreateBacktrace(Ref<Backtrace>& out) override;
   void CreateExceptionBacktrace(Ref<Backtrace>& out) override;
   void CreateSysCommand(Ref<SysCommand>& out) override;
   void CreateSysCommand(const SysCommandSpec& spec, Ref<SysCommand>& out) override;
   void CreateFile(const std::string& path, Ref<File>& out) override;
   void GetTempDirectory(Ref<File>& out) override;
   void CreateFileHandle(const std::string& path, Ref<FileHandle>& out) override;
   void LoadSharedLibrary(const std::string& path, Ref<SharedLibrary>& out) override;
   void CreateNamedPipeClient(const std::string& path, int32_t unused,
                              Ref<NamedPipeClientStream>& out) override;
   void CreateNamedPipeServer(const std::string& path, int32_t flags,
                              Ref<NamedPipeServer>& out) override;
   void CreateImpersonator(Ref<Impersonator>& out) override;
};

}  // namespace Fundix::System
