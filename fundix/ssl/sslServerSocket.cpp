/*
 * Accepts connections from an inner server socket and turns each into a TLS stream by a server
 * handshake. The synchronous form does both on the calling thread. The asynchronous form carries
 * socket and completion in an AsyncOp: the inner accept calls OnAccept, which queues Handshake as
 * pool work, and every way out leads through Finish, which calls the completion.
 */
#include "fundix/ssl/sslServerSocket.h"

#include <memory>
#include <utility>

#include "fundix/main/exception.h"
#include "fundix/ssl/context.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Fundix::Ssl {

// One asynchronous accept in progress; keeps the TLS server socket alive
// until its completion has run.
class SSLServerSocketImpl::AsyncOp : public ObjectImpl {
public:
   AsyncOp(SSLServerSocketImpl* socket, const AcceptCompletion& completion)
      : _socket(socket), _completion(completion) {}
   ~AsyncOp() override {
      _completion.clear();
      _socket = nullptr;
   }

   // The inner accept's completion.
   void OnAccept(System::ServerSocket*, Exception* failure, System::Stream* stream) {
      // A missing stream ends the operation as a failure does, so Handshake is queued only with a
      // transport to wrap.
      if (failure != nullptr || stream == nullptr) {
         Finish(failure, nullptr);
         return;
      }
      Ref<System::Stream> accepted(stream);
      Ref<AsyncOp> self(this);
      std::unique_ptr<Exception> notQueued;
      try {
         System::GetThreadPool()->QueueWork(
             System::ThreadPool::WorkFunctor([self, accepted] { self->Handshake(accepted); }));
      } catch (const Exception& e) {
         notQueued.reset(e.Clone());
      }
      // Finish runs after the catch block, on a clone of the exception, so an exception of the
      // completion is not mistaken for a failure to queue.
      if (notQueued) {
         Finish(notQueued.get(), nullptr);
      }
   }

private:
   void Handshake(const Ref<System::Stream>& accepted) {
      Ref<SSLStream> tls;
      std::unique_ptr<Exception> failure;
      try {
         _socket->_context->CreateSSLStream(accepted.Get(), tls);
         tls->ServerHandshake();
      } catch (const Exception& e) {
         failure.reset(e.Clone());
         // A stream whose handshake failed is released here; the completion gets the failure and a
         // null stream.
         tls = nullptr;
      }
      // What the completion itself throws is not caught here.
      Finish(failure.get(), tls.Get());
   }

   void Finish(Exception* failure, System::Stream* stream) {
      // Both members are emptied before the call, so the operation no longer holds the completion
      // or the socket while user code runs. The local reference keeps the server socket alive
      // until the completion returns.
      AcceptCompletion completion = std::move(_completion);
      _completion.clear();
      Ref<SSLServerSocketImpl> socket = std::move(_socket);
      completion(socket.Get(), failure, stream);
   }

   Ref<SSLServerSocketImpl> _socket;
   AcceptCompletion _completion;
};

SSLServerSocketImpl::SSLServerSocketImpl(System::ServerSocket* serverSocket, SSLContext* context)
   : _serverSocket(serverSocket), _context(context) {}

SSLServerSocketImpl::~SSLServerSocketImpl() {
   _context = nullptr;
   _serverSocket = nullptr;
}

void SSLServerSocketImpl::Accept(Ref<System::Stream>& out) {
   Ref<System::Stream> transport;
   _serverSocket->Accept(transport);
   Ref<SSLStream> tls;
   _context->CreateSSLStream(transport.Get(), tls);
   tls->ServerHandshake();
   // Assigned only after the handshake: when anything above throws, the caller's reference is
   // unchanged.
   out = tls;
}

void SSLServerSocketImpl::AsyncAccept(const AcceptCompletion& completion) {
   Ref<AsyncOp> op = new AsyncOp(this, completion);
   _serverSocket->AsyncAccept(
       [op](System::ServerSocket* socket, Exception* failure, System::Stream* stream) {
          op->OnAccept(socket, failure, stream);
       });
}

void SSLServerSocketImpl::Close() { _serverSocket->Close(); }

}  // namespace Fundix::Ssl
