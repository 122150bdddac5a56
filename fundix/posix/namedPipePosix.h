// Named pipes of the POSIX family over the generic POSIX sockets: the
// server listens on the path, the client stream connects to it, and each
// end's binding information carries the peer's user from the kernel's peer
// credentials. Also the helpers both families share: the UNIX address of a
// path and the mode change of a server's socket file.
#pragma once

#include <sys/un.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

#include "fundix/posix/genericSocket.h"
#include "fundix/system/namedPipe.h"

namespace Fundix::System {

// The longest path a UNIX address holds.
constexpr size_t kMaxPipePath = 107;

// The 110-byte UNIX address of a path; SystemException ENAMETOOLONG for a
// path over 107 bytes, which would otherwise be cut short.
sockaddr_un MakeUnixAddress(const std::string& path);

// Gives the socket file at path mode 0777 without following a link: the
// file is opened as a path, must be a socket, and is changed through that
// open file. A link or any other file there is a SystemException and stays
// as it is. The umask is not touched.
void OpenSocketFileToAll(const std::string& path);
// Tests run a function between listen and the mode change; null for none.
void SetSocketFileModeHookForTesting(std::function<void(const std::string&)> hook);

class NamedPipeBindingInfoPosix : public virtual NamedPipeBindingInfo, public ObjectImpl {
public:
   // Reads the peer credentials of fd and looks their user up;
   // SystemException when either fails (ENOENT for a user without entry).
   NamedPipeBindingInfoPosix(const std::string& path, int fd);

   std::string GetPipeName() override { return _path; }
   std::string GetUserName() override;
   void GetAuthTokenHelper(Ref<AuthTokenHelper>& out) override { out = _authToken; }
   // "PIPE:" and the path.
   std::string ToString() const override { return "PIPE:" + _path; }

private:
   std::string _path;
   Ref<AuthTokenHelper> _authToken;
};

// A POSIX stream with the path of its pipe.
template <class T>
class NamedPipeStreamPosixT : public T {
public:
   template <class... Args>
   explicit NamedPipeStreamPosixT(std::string path, Args&&... args)
      : T(std::forward<Args>(args)...), _path(std::move(path)) {}

   // NamedPipeBindingInfo: both ends name the path and carry the peer's
   // user, read anew on every call.
   void GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& remote) override {
      if (type != typeid(NamedPipeBindingInfo)) {
         StreamBase::GetBindingInfo(type, local, remote);
         return;
      }
      local = new NamedPipeBindingInfoPosix(_path, this->GetFd());
      remote = new NamedPipeBindingInfoPosix(_path, this->GetFd());
   }
   // "UNIX(" path ")".
   std::string ToString() const override { return "UNIX(" + _path + ")"; }

protected:
   std::string _path;
};

class NamedPipeServerPosix : public virtual NamedPipeServer, public GenericServerSocketPosix {
public:
   // Listens on path; with WorldAccess in flags the socket file gets mode
   // 0777. ResourceInUseException when a file is at the path already.
   NamedPipeServerPosix(const std::string& path, int32_t flags);

   // The generic close, then the socket file this server made is removed.
   void Close() override;
   // "Server UNIX(" path ")".
   std::string ToString() const override { return "Server UNIX(" + _path + ")"; }

protected:
   void CreateStream(Socket& handle, Ref<Stream>& out) override;

private:
   std::string _path;
   bool _bound = false;  // the lock's
};

class NamedPipeClientStreamPosix : public virtual NamedPipeClientStream,
                                   public NamedPipeStreamPosixT<GenericClientSocketPosix> {
public:
   // Nothing is opened until a connect.
   explicit NamedPipeClientStreamPosix(const std::string& path)
      : NamedPipeStreamPosixT<GenericClientSocketPosix>(path) {}

   void Connect() override;
   void AsyncConnect(const ConnectCompletion& completion) override;

   // Holds the caller's completion until the generic connect has ended.
   class Completor : public ObjectImpl {
   public:
      explicit Completor(const ConnectCompletion& completion) : _completion(completion) {}
      void Complete(GenericClientSocketPosix* socket, Exception* failure);

   private:
      ConnectCompletion _completion;
   };
};

}  // namespace Fundix::System
