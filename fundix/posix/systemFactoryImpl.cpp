#include "fundix/posix/systemFactoryImpl.h"

#include <cstdlib>
#include <memory>

#include "fundix/asio/localSocket.h"
#include "fundix/asio/tcp.h"
#include "fundix/asio/threadControl.h"
#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/printFormatter.h"
#include "fundix/posix/backtracePosix.h"
#include "fundix/posix/conditionPosix.h"
#include "fundix/posix/consoleWriterPosix.h"
#include "fundix/posix/fileReaderPosix.h"
#include "fundix/posix/fileRollerImpl.h"
#include "fundix/posix/fileWriterPosix.h"
#include "fundix/posix/impersonatorPosix.h"
#include "fundix/posix/namedPipePosix.h"
#include "fundix/posix/sharedLibraryPosix.h"
#include "fundix/posix/sysCommandPosix.h"
#include "fundix/posix/tcpClientSocketPosix.h"
#include "fundix/posix/tcpServerSocketPosix.h"
#include "fundix/posix/threadPool.h"
#include "fundix/system/fileHandleImpl.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/fileImpl.h"
#include "fundix/system/lockStripe.h"
#include "fundix/system/mutexImpl.h"
#include "fundix/system/rolloverLogWriterImpl.h"
#include "fundix/system/rwLockImpl.h"
#include "lib/file/file.h"
#include "lib/misc/mallocOwner.h"

namespace Fundix::System {

// Each operation builds its object completely before it touches out, so a
// throwing constructor or open leaves out as it was.

void SystemFactoryImpl::CreateTCPClientSocket(Ref<TCPClientSocket>& out) {
   if (!IsAsioEnabled()) {
      out = new TCPClientSocketPosix();
      return;
   }
   out = new TCPClientSocketAsio();
}

void SystemFactoryImpl::CreateTCPServerSocket(Ref<TCPServerSocket>& out) {
   if (!IsAsioEnabled()) {
      out = new TCPServerSocketPosix();
      return;
   }
   out = new TCPServerSocketAsio();
}

void SystemFactoryImpl::CreateMutex(Ref<Mutex>& out) { out = new MutexImpl(); }

void SystemFactoryImpl::CreateRWLock(int32_t policy, Ref<RWLock>& out) {
   out = new RWLockImpl(policy);
}

void SystemFactoryImpl::CreateCondition(Ref<Condition>& out) { out = new ConditionPosix(); }

void SystemFactoryImpl::CreateThreadPool(Service::Config::View* config, Ref<ThreadPool>& out) {
   // The switch comes from the view given, not from the process-wide
   // IsAsioEnabled().
   if (!ReadUseAsio(config)) {
      Ref<ThreadPoolPosix> pool(new ThreadPoolPosix(config));
      pool->Start();
      out = pool;
      return;
   }
   // Without a view the pool takes every default.
   Ref<ThreadControl> threadControl;
   CreateThreadControl(threadControl);
   Ref<ThreadPoolAsio> pool(new ThreadPoolAsio(config, threadControl.Get()));
   try {
      pool->Start();
   } catch (...) {
      pool->Shutdown();  // workers already started end and let go of it
      throw;
   }
   out = pool;
}

void SystemFactoryImpl::CreateConsoleWriter(Ref<Writer>& out) { out = new ConsoleWriterPosix(); }

void SystemFactoryImpl::CreateErrorWriter(Ref<Writer>& out) { out = new ErrorWriterPosix(); }

void SystemFactoryImpl::CreateConsoleReader(Ref<Reader>& out) { out = new ConsoleReaderPosix(); }

void SystemFactoryImpl::CreateFileWriter(const std::string& path, bool append,
                                         Ref<Writer>& out) {
   CreateFileWriter(path, std::string(), append, out);
}

void SystemFactoryImpl::CreateFileWriter(const std::string& path, const std::string& mode,
                                         bool append, Ref<Writer>& out) {
   Ref<FileWriterPosix> writer(new FileWriterPosix());
   writer->Open(path, mode, append);
   out = writer;
}

void SystemFactoryImpl::CreateFileReader(const std::string& path, Ref<Reader>& out) {
   Ref<FileReaderPosix> reader(new FileReaderPosix());
   reader->Open(path);
   out = reader;
}

void SystemFactoryImpl::CreateFileRoller(const std::string& directory,
                                         const std::string& baseName,
                                         const std::string& separator,
                                         const std::string& extension,
                                         const std::string& fileMode, int32_t maxFiles,
                                         int32_t compressionLevel, int32_t flags,
                                         Ref<FileRoller>& out) {
   out = new FileRollerImpl(directory, baseName, separator, extension, fileMode, maxFiles,
                            compressionLevel, flags);
}

void SystemFactoryImpl::CreateRolloverLogWriter(const std::string& directory,
                                                const std::string& baseName,
                                                int64_t maxFileSize, int32_t maxFiles,
                                                const std::string& fileMode, bool compress,
                                                int32_t compressionLevel, Ref<Writer>& out) {
   if (maxFiles < 2 && maxFiles != -1) {
      throw InvalidArgumentException(
         Format1("At least two log files required. %1 specified", maxFiles));
   }
   // A file that can never take a byte would rotate for ever.
   if (maxFileSize <= 0) {
      throw InvalidArgumentException(
         Format1("Invalid value for the maximum log file size: %1", maxFileSize));
   }
   int32_t flags = FileRoller::RollLink | FileRoller::RollCleanUpInline;
   if (compress) {
      flags |= FileRoller::RollCompress;
   }
   Ref<FileRoller> roller;
   CreateFileRoller(directory, baseName, "-", ".log", fileMode, maxFiles, compressionLevel,
                    flags, roller);
   out = new RolloverLogWriterImpl(maxFileSize, roller.Get());
}

void SystemFactoryImpl::CreateBacktrace(Ref<Backtrace>& out) { out = new BacktraceImpl(); }

void SystemFactoryImpl::CreateExceptionBacktrace(Ref<Backtrace>& out) {
   out = new BacktraceImpl();
}

void SystemFactoryImpl::CreateSysCommand(Ref<SysCommand>& out) {
   out = new SysCommandPosix(IsAsioEnabled());
}

void SystemFactoryImpl::CreateSysCommand(const SysCommandSpec& spec, Ref<SysCommand>& out) {
   Ref<SysCommand> command;
   CreateSysCommand(command);
   if (!spec.command.empty()) {
      command->SetCommand(spec.command);
   }
   if (!spec.arguments.empty()) {
      command->SetArguments(spec.arguments);
   }
   if (!spec.environment.empty()) {
      command->SetEnvironment(spec.environment);
   }
   if (!spec.workingDirectory.empty()) {
      command->SetWorkingDirectory(spec.workingDirectory);
   }
   out = command;
}

void SystemFactoryImpl::CreateFile(const std::string& path, Ref<File>& out) {
   out = new FileImpl(path);
}

void SystemFactoryImpl::GetTempDirectory(Ref<File>& out) {
   MallocOwner<char> path(File_GetSafeTmpDir(false));
   if (!path) {
      throw FileIOException(std::string(), "No temp directory is accessible");
   }
   out = new FileImpl(path.get());
}

void SystemFactoryImpl::CreateFileHandle(const std::string& path, Ref<FileHandle>& out) {
   out = new FileHandleImpl(path);
}

void SystemFactoryImpl::LoadSharedLibrary(const std::string& path, Ref<SharedLibrary>& out) {
   out = new SharedLibraryPosix(path);
}

void SystemFactoryImpl::CreateNamedPipeClient(const std::string& path, int32_t,
                                              Ref<NamedPipeClientStream>& out) {
   if (IsAsioEnabled()) {
      out = new LocalClientSocketAsio(path);
      return;
   }
   out = new NamedPipeClientStreamPosix(path);
}

void SystemFactoryImpl::CreateNamedPipeServer(const std::string& path, int32_t flags,
                                              Ref<NamedPipeServer>& out) {
   if (IsAsioEnabled()) {
      out = new LocalServerSocketAsio(path, flags);
      return;
   }
   out = new NamedPipeServerPosix(path, flags);
}

void SystemFactoryImpl::CreateImpersonator(Ref<Impersonator>& out) {
   out = new ImpersonatorPosix();
}

namespace {

// The installed factory; it holds one reference. Read and replaced under
// the lock stripe of its address, never while a factory is made or released.
Ref<SystemFactory>& FactorySlot() {
   static NoDestructor<Ref<SystemFactory>> slot;
   return *slot;
}

}  // namespace

Ref<SystemFactory> GetSystemFactory() {
   // Threads racing on the first call may each make a factory; one is
   // installed and the others are dropped.
   return LockStripe::GetOrCreateSlot(FactorySlot(),
                                      [] { return Ref<SystemFactory>(new SystemFactoryImpl()); });
}

void SetSystemFactory(SystemFactory* factory) {
   LockStripe::ReplaceSlot(FactorySlot(), Ref<SystemFactory>(factory));
}

ThreadPool* GetThreadPool() {
   if (IsAsioEnabled()) {
      return ThreadPoolAsio::GetCurrentPool();
   }
   return ThreadPoolPosix::GetCurrentPool();
}

bool IsThreadPoolThread() {
   try {
      if (IsAsioEnabled()) {
         return ThreadPoolAsio::IsCurrentThreadEnlisted();
      }
   } catch (const Exception&) {
      return false;  // an unreadable switch: no pool can have been made
   }
   return ThreadPoolPosix::IsCurrentThreadEnlisted();
}

}  // namespace Fundix::System
