#include "fundix/posix/namedPipePosix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "fundix/main/noDestructor.h"
#include "fundix/posix/authTokenHelperPosix.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

namespace {

struct ModeHook {
   std::mutex mutex;
   std::function<void(const std::string&)> hook;
};

ModeHook& TheModeHook() {
   static NoDestructor<ModeHook> hook;
   return *hook;
}

void RunModeHook(const std::string& path) {
   std::function<void(const std::string&)> hook;
   {
      std::lock_guard<std::mutex> lock(TheModeHook().mutex);
      hook = TheModeHook().hook;
   }
   if (hook) {
      hook(path);
   }
}

}  // namespace

sockaddr_un MakeUnixAddress(const std::string& path) {
   if (path.size() > kMaxPipePath) {
      ThrowSystemException(ENAMETOOLONG);
   }
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   memcpy(address.sun_path, path.data(), path.size());
   return address;
}

void SetSocketFileModeHookForTesting(std::function<void(const std::string&)> hook) {
   std::lock_guard<std::mutex> lock(TheModeHook().mutex);
   TheModeHook().hook = std::move(hook);
}

void OpenSocketFileToAll(const std::string& path) {
   RunModeHook(path);
   // The path itself, never what a link there points to.
   int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
   if (fd == -1) {
      ThrowLastError();
   }
   struct stat status;
   if (fstat(fd, &status) != 0) {
      int code = errno;
      close(fd);
      ThrowSystemException(code);
   }
   if (!S_ISSOCK(status.st_mode)) {
      close(fd);
      ThrowSystemException(S_ISLNK(status.st_mode) ? ELOOP : ENOTSOCK);
   }
   // The open file, whatever has come to the path meanwhile.
   std::string self = "/proc/self/fd/" + std::to_string(fd);
   int rc = chmod(self.c_str(), S_IRWXU | S_IRWXG | S_IRWXO);
   int code = errno;
   close(fd);
   if (rc != 0) {
      ThrowSystemException(code);
   }
}

NamedPipeBindingInfoPosix::NamedPipeBindingInfoPosix(const std::string& path, int fd)
   : _path(path) {
   ucred credentials{};
   socklen_t length = sizeof credentials;
   if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      ThrowLastError();
   }
   _authToken = new AuthTokenHelperPosix(credentials.uid);
}

std::string NamedPipeBindingInfoPosix::GetUserName() { return _authToken->GetPasswd().pw_name; }

NamedPipeServerPosix::NamedPipeServerPosix(const std::string& path, int32_t flags)
   : _path(path) {
   Locker lock(this);
   _bound = false;
   sockaddr_un address = MakeUnixAddress(_path);
   Listen(reinterpret_cast<sockaddr*>(&address), sizeof address);
   _bound = true;
   if ((flags & WorldAccess) != 0) {
      OpenSocketFileToAll(_path);
   }
}

void NamedPipeServerPosix::Close() {
   GenericServerSocketPosix::Close();
   bool bound;
   {
      Locker lock(this);
      bound = _bound;
      _bound = false;
   }
   if (bound) {
      unlink(_path.c_str());
   }
}

void NamedPipeServerPosix::CreateStream(Socket& handle, Ref<Stream>& out) {
   Ref<NamedPipeStreamPosixT<GenericStreamPosix>> stream(
      new NamedPipeStreamPosixT<GenericStreamPosix>(_path, GenericSocketPosix::KIND_UNIX));
   stream->AttachHandle(handle);
   out = stream.Get();
}

void NamedPipeClientStreamPosix::Connect() {
   Locker lock(this);
   sockaddr_un address = MakeUnixAddress(_path);
   GenericClientSocketPosix::Connect(reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void NamedPipeClientStreamPosix::AsyncConnect(const ConnectCompletion& completion) {
   FUNDIX_ASSERT(!completion.empty());
   Ref<Completor> completor(new Completor(completion));
   Locker lock(this);
   if (_path.size() > kMaxPipePath) {
      // Reported like any other connect failure, through the completion.
      Ref<NamedPipeClientStreamPosix> self(this);
      GetThreadPool()->QueueIoCompletion(
         new SystemException(SystemException::SystemExceptionFromCode(ENAMETOOLONG)), 0,
         ThreadPool::IoCompletionFunctor([self, completor](Exception* failure, int) {
            completor->Complete(self.Get(), failure);
         }));
      return;
   }
   sockaddr_un address = MakeUnixAddress(_path);
   GenericClientSocketPosix::AsyncConnect(
      reinterpret_cast<sockaddr*>(&address), sizeof address,
      ConnectFunctor([completor](GenericClientSocketPosix* socket, Exception* failure) {
         completor->Complete(socket, failure);
      }));
}

void NamedPipeClientStreamPosix::Completor::Complete(GenericClientSocketPosix* socket,
                                                     Exception* failure) {
   FUNDIX_ASSERT(!_completion.empty());
   _completion(dynamic_cast<NamedPipeClientStreamPosix*>(socket), failure);
}

}  // namespace Fundix::System
