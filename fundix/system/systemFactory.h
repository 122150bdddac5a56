// The single factory of the system layer's objects. Callers never name an
// implementation class: they ask the factory and get a reference to the
// interface. Every creation operation fills its out reference (releasing
// what it held) or throws, leaving it unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/config.h"
#include "fundix/system/backtrace.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "fundix/system/rwLock.h"
#include "public/fundix/common.h"

namespace Fundix {

class Reader;
class Writer;


namespace System {

class File;
class FileHandle;
class FileRoller;
class Impersonator;
class NamedPipeClientStream;
class NamedPipeServer;
class SharedLibrary;
class SysCommand;
class TCPClientSocket;
class TCPServerSocket;
class ThreadPool;

// A child-process command for CreateSysCommand; an empty text or list is a
// part that is not given.
struct SysCommandSpec {
   std::string command;
   std::vector<std::string> arguments;
   std::vector<std::string> environment;
   std::string workingDirectory;
};

class SystemFactory : public virtual Object {
public:
   // Unconnected; of the family that "useAsio" chooses at the call.
   virtual void CreateTCPClientSocket(Ref<TCPClientSocket>& out) = 0;
   // Not yet listening; of the family that "useAsio" chooses at the call.
   virtual void CreateTCPServerSocket(Ref<TCPServerSocket>& out) = 0;
   // A new, unlocked, non-recursive mutex.
   virtual void CreateMutex(Ref<Mutex>& out) = 0;
   // A new reader-writer lock with policy 0, 1 or 2 (2 behaves as 1).
   virtual void CreateRWLock(int32_t policy, Ref<RWLock>& out) = 0;
   virtual void CreateCondition(Ref<Condition>& out) = 0;
   // The process thread pool of the family the node's "useAsio" chooses
   // (true when the node or the key is missing).
   virtual void CreateThreadPool(Service::Config::View* config, Ref<ThreadPool>& out) = 0;
   // Standard output, standard error and standard input, unbuffered.
   virtual void CreateConsoleWriter(Ref<Writer>& out) = 0;
   virtual void CreateErrorWriter(Ref<Writer>& out) = 0;
   virtual void CreateConsoleReader(Ref<Reader>& out) = 0;
   // The file created when missing (mode 0644), emptied unless append.
   virtual void CreateFileWriter(const std::string& path, bool append, Ref<Writer>& out) = 0;
   // The same with the permissions of an octal mode text (empty: 0644);
   // InvalidArgumentException for a mode without octal digits, the file
   // exception of the errno when the open fails.
   virtual void CreateFileWriter(const std::string& path, const std::string& mode, bool append,
                                 Ref<Writer>& out) = 0;
   // Open for reading; the file exception of the errno when the open fails.
   virtual void CreateFileReader(const std::string& path, Ref<Reader>& out) = 0;
   virtual void CreateFileRoller(const std::string& directory, const std::string& baseName,
                                 const std::string& separator, const std::string& extension,
                                 const std::string& fileMode, int32_t maxFiles,
                                 int32_t compressionLevel, int32_t flags,
                                 Ref<FileRoller>& out) = 0;
   // The rolling log writer over a file roller made by CreateFileRoller.
   virtual void CreateRolloverLogWriter(const std::string& directory,
                                        const std::string& baseName, int64_t maxFileSize,
                                        int32_t maxFiles, const std::string& fileMode,
                                        bool compress, int32_t compressionLevel,
                                        Ref<Writer>& out) = 0;
   // A backtrace of the calling thread; never leaves out null.
   virtual void CreateBacktrace(Ref<Backtrace>& out) = 0;
   // The same; the one that exceptions take when they are made.
   virtual void CreateExceptionBacktrace(Ref<Backtrace>& out) = 0;
   virtual void CreateSysCommand(Ref<SysCommand>& out) = 0;
   // A new command with every field of the SysCommandSpec that is set.
   virtual void CreateSysCommand(const SysCommandSpec& spec, Ref<SysCommand>& out) = 0;
   // The object of the path; nothing is opened or tested.
   virtual void CreateFile(const std::string& path, Ref<File>& out) = 0;
   // The user's private temporary directory; FileIOException "No temp
   // directory is accessible" when there is none.
   virtual void GetTempDirectory(Ref<File>& out) = 0;
   // A handle for the path, not yet open.
   virtual void CreateFileHandle(const std::string& path, Ref<FileHandle>& out) = 0;
   // The library object of the path, not yet loaded.
   virtual void LoadSharedLibrary(const std::string& path, Ref<SharedLibrary>& out) = 0;
   virtual void CreateNamedPipeClient(const std::string& path, int32_t unused,
                                      Ref<NamedPipeClientStream>& out) = 0;
   virtual void CreateNamedPipeServer(const std::string& path, int32_t flags,
                                      Ref<NamedPipeServer>& out) = 0;
   virtual void CreateImpersonator(Ref<Impersonator>& out) = 0;
};

// The process-wide factory, made on first use. The caller shares it: a
// factory that SetSystemFactory replaces stays alive for whoever still
// holds it.
Ref<SystemFactory> GetSystemFactory();

// Installs another factory (or none; the next GetSystemFactory makes a new
// one). The old one goes once its last holder lets it go.
void SetSystemFactory(SystemFactory* factory);

// The pool the calling thread belongs to (borrowed); WrongThreadException
// "Wrong Thread" on a thread that belongs to no pool of the enabled family.
ThreadPool* GetThreadPool();

// Whether the calling thread belongs to a pool of the enabled family.
// Never throws.
bool IsThreadPoolThread();

}  // namespace System

}  // namespace Fundix
