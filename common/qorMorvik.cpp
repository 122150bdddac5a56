#include "common/qorMorvik.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/qorStartup.h"
#include "common/qorUtilInternal.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/context.h"
#include "fundix/system/systemFactory.h"

namespace QorMorvik {

namespace {

// A socket of this user left at path by an earlier listener is removed, so
// the new one can bind there. Nothing else is touched: a link could lead
// anywhere, and another user's socket or a plain file is not ours to
// delete; the listen then fails on it.
void RemoveStaleSocket(const std::string& path) {
   struct stat status;
   if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
       status.st_uid != geteuid()) {
      return;
   }
   Fundix::Service::Log1(QorUtilInternal::Logger(), Fundix::Service::Level::Warning,
                         "[QorMorvik] Found previous domain socket %1. Removing...", path);
   unlink(path.c_str());
}

void CreateDomainSocket(const std::string& path, Fundix::Ref<Fundix::System::ServerSocket>&) {
   RemoveStaleSocket(path);
   // PLACEHOLDER(Asynchronous streams: named pipes) stands for the factory's
   // CreateNamedPipeServer(path, 0, ...), its server stored in out as a
   // server socket; until local domain-socket listeners exist there is none
   // to make.
   throw Fundix::NotSupportedException();
}

}  // namespace

void CreateServerSocket(bool useSsl, uint32_t port, const std::string& path,
                        Fundix::Ref<Fundix::System::ServerSocket>& out) {
   if (port == kDomainSocketPort) {
      CreateDomainSocket(path, out);
      return;
   }
   // A TLS listener never falls back to a plain one: without the server
   // context (its credentials failed to load) there is no listener at all.
   Fundix::Ssl::SSLContext* context = useSsl ? Qor_GetServerSSLContext() : nullptr;
   if (useSsl && context == nullptr) {
      throw Fundix::NotInitializedException("server ssl context", "not initialized");
   }
   Fundix::Ref<Fundix::System::TCPServerSocket> socket;
   Fundix::System::GetSystemFactory()->CreateTCPServerSocket(socket);
   socket->Listen("localhost", static_cast<int>(port));
   if (!useSsl) {
      out = socket;
      return;
   }
   // Every connection is handed out after its server handshake.
   try {
      Fundix::Ref<Fundix::System::ServerSocket> secure;
      context->CreateSSLServerSocket(socket.Get(), secure);
      out = secure;
   } catch (...) {
      socket->Close();
      throw;
   }
}

}  // namespace QorMorvik
