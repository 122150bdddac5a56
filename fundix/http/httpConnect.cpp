// Connection requests and the connects behind them: a specification's stack
// is connected bottom up, its base first (TCP or named pipe), then each
// layer over the stream of the level below; only the top stream is handed
// on. The CONNECT exchange of proxy tunnels is here too.
#include <memory>
#include <mutex>

#include "fundix/http/clientRequest.h"
#include "fundix/http/header.h"
#include "fundix/http/httpClientPoolInt.h"
#include "fundix/http/httpException.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/context.h"
#include "fundix/system/namedPipe.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/tcpSocket.h"
#include "fundix/system/thread.h"

namespace Fundix::Http {

using System::Locker;

using System::Stream;
using Completion = HttpConnectionPoolImpl::Completion;
using PendingLayeredConnect = HttpConnectionPoolImpl::PendingLayeredConnect;

namespace {

// Starts the connect of a base socket or pipe, which the handle holds from
// before the start, so a completion on another thread never meets an
// operation that is yet to be recorded.
template <class Start>
void StartBaseConnect(Stream* operation, PendingLayeredConnect* plc, const Start& start) {
   if (plc != nullptr) {
      plc->SetOperation(operation);
   }
   try {
      start();
   } catch (...) {
      if (plc != nullptr) {
         plc->ClearOperation();
      }
      throw;
   }
}

void ConnectBase(ConnectionSpec* spec, const Completion& completion, PendingLayeredConnect* plc) {
   if (auto* tcp = dynamic_cast<TCPConnectionSpec*>(spec)) {
      Ref<System::TCPClientSocket> socket;
      System::GetSystemFactory()->CreateTCPClientSocket(socket);
      StartBaseConnect(socket.Get(), plc, [&] {
         socket->AsyncConnect(tcp->GetHostName(), tcp->GetPort(),
                              [completion](System::TCPClientSocket* s, Exception* error) {
                                 completion.Invoke(s, error);
                              });
      });
      return;
   }
   if (auto* pipeSpec = dynamic_cast<NamedPipeConnectionSpec*>(spec)) {
      Ref<System::NamedPipeClientStream> pipe;
      System::GetSystemFactory()->CreateNamedPipeClient(pipeSpec->GetPipeName(), 0, pipe);
      StartBaseConnect(pipe.Get(), plc, [&] {
         pipe->AsyncConnect([completion](System::NamedPipeClientStream* s, Exception* error) {
            completion.Invoke(s, error);
         });
      });
      return;
   }
   FUNDIX_NOT_REACHED();
}

// The step of one layer over the connected stream below: the TLS handshake
// or the CONNECT exchange. It blocks until the peer has answered, reading
// through the same pool, so it runs on a thread of its own: it holds no I/O
// thread that the reads it waits for need, and it never waits behind task
// work (callers that block task threads in synchronous calls, one per host
// of the check tool, can fill the task group for as long as the connect
// takes).
void RunLayer(LayeredConnectionSpec* spec, const Completion& completion, Ref<Stream> stream) {
   std::unique_ptr<Exception> failure;
   auto* tunnel = dynamic_cast<TunneledConnectionSpec*>(spec);
   try {
      if (auto* tls = dynamic_cast<SSLConnectionSpec*>(spec)) {
         Ref<Ssl::SSLStream> secure;
         tls->GetSSLContext()->CreateSSLStream(stream.Get(), secure);
         // Refuses, before any traffic, a spec with neither name nor
         // thumbprint to check the server against.
         secure->ClientHandshake(tls->GetServerName(), tls->GetServerThumbprint());
         stream = secure.Get();
      } else if (tunnel != nullptr) {
         std::string host = tunnel->GetHostName();
         HttpConnectionPoolImpl::WriteConnectRequest(stream.Get(), tunnel->GetTunnelTarget(),
                                                     host.empty() ? "localhost" : host);
         Ref<HttpConnectionPoolImpl::OKResponseWaiter> waiter(
             new HttpConnectionPoolImpl::OKResponseWaiter);
         HttpConnectionPoolImpl::ReadConnectResponse(waiter.Get(), stream.Get());
      } else {
         FUNDIX_NOT_REACHED();
      }
   } catch (const Exception& e) {
      if (tunnel != nullptr && dynamic_cast<const NotInitializedException*>(&e) != nullptr) {
         failure.reset(new CanceledException());
      } else {
         failure.reset(e.Clone());
      }
   }
   if (failure) {
      completion.Invoke(nullptr, failure.get());
   } else {
      completion.Invoke(stream.Get(), nullptr);
   }
}

void LayerComplete(LayeredConnectionSpec* spec, const Completion& completion, Stream* stream,
                   Exception* error) {
   if (error != nullptr) {
      completion.Invoke(nullptr, error);
      return;
   }
   if (spec == nullptr) {
      FUNDIX_NOT_REACHED();
   }
   Ref<Stream> held(stream);
   Ref<System::Thread> thread;
   try {
      HttpConnectionPoolImpl::CompletionThreadPool()->CreateDedicatedThread(
          Functor<void>([spec, completion, held] { RunLayer(spec, completion, held); }),
          "HttpConnectLayer", thread);
   } catch (Exception& e) {
      // No thread for the step: the connect ends with that failure, which
      // would otherwise escape into the pool and leave the requester
      // waiting for ever. The stream below goes unused.
      try {
         held->Close();
      } catch (const Exception&) {
      }
      completion.Invoke(nullptr, &e);
   }
}

void Connect(ConnectionSpec* spec, const Completion& completion, PendingLayeredConnect* plc);

void ConnectLayered(LayeredConnectionSpec* spec, const Completion& completion,
                    PendingLayeredConnect* plc) {
   Ref<ConnectionSpec> under;
   spec->GetUnderlyingSpec(under);
   Completion below([spec, completion](Stream* stream, Exception* error) {
      LayerComplete(spec, completion, stream, error);
   });
   Connect(under.Get(), below, plc);
}

// The whole stack of spec, its base first.
void Connect(ConnectionSpec* spec, const Completion& completion, PendingLayeredConnect* plc) {
   if (auto* layered = dynamic_cast<LayeredConnectionSpec*>(spec)) {
      ConnectLayered(layered, completion, plc);
   } else {
      ConnectBase(spec, completion, plc);
   }
}

}  // namespace

void HttpConnectionPoolImpl::StartConnect(ConnectionSpec* spec, const Completion& completion,
                                          Ref<System::ScheduledItem>& handle) {
   Ref<PendingLayeredConnect> plc(new PendingLayeredConnect);
   handle = plc.Get();
   Ref<ConnectionSpec> top(spec);
   // ConnectDone: the top of the stack; a cancel that came first wins.
   Completion done([top, completion, plc](Stream* stream, Exception* error) {
      if (plc->Finish()) {
         CanceledException canceled;
         completion.Invoke(stream, &canceled);
         return;
      }
      completion.Invoke(stream, error);
   });
   Connect(spec, done, plc.Get());
}

bool PendingLayeredConnect::Cancel() {
   Ref<Stream> operation;
   {
      Locker lock(this);
      operation = _operation;
      if (!operation.IsNull()) {
         _canceled = true;
      }
   }
   if (operation.IsNull()) {
      return false;
   }
   operation->Close();
   return true;
}

void PendingLayeredConnect::SetOperation(Stream* operation) {
   Ref<Stream> old;
   Locker lock(this);
   old = _operation;
   _operation = operation;
}

bool PendingLayeredConnect::Finish() {
   Ref<Stream> old;
   Locker lock(this);
   old = _operation;
   _operation = nullptr;
   return _canceled;
}

bool HttpConnectionPoolImpl::PendingConnectionRequest::CancelWithError(Exception* reason) {
   // Taken out of the queue first: a request that was served already has
   // its connect handle stored by then (both happen under the pool lock).
   bool removed = _pool->RemovePendingRequest(this, reason);
   Ref<System::ScheduledItem> connect;
   {
      Locker lock(this);
      connect = _connect;
   }
   if (!connect.IsNull()) {
      connect->Cancel();
   }
   return removed;
}

void HttpConnectionPoolImpl::PendingConnectionRequest::SetConnect(System::ScheduledItem* connect) {
   Locker lock(this);
   _connect = connect;
}

void HttpConnectionPoolImpl::PendingConnectionRequest::Fail(Exception* error) {
   Exception* delivered = error != nullptr ? error->Clone() : new CanceledException();
   Completion callback = _callback;
   HttpConnectionPoolImpl::CompletionThreadPool()->QueueIoCompletion(
       delivered, 0, System::ThreadPool::IoCompletionFunctor([callback](Exception* e, int) {
          callback.Invoke(nullptr, e);
       }));
}

HttpConnectionPoolImpl::OKResponseWaiter::~OKResponseWaiter() { delete _error; }

void HttpConnectionPoolImpl::OKResponseWaiter::OnRead(Stream* stream, Exception* error,
                                                      int32_t bytes) {
   // A result the waiting thread took already is not this waiter's to keep:
   // the next read may be under way, and its result is the one that counts.
   if (stream->IsReadCompletionConsumed()) {
      return;
   }
   std::lock_guard<std::mutex> lock(_mutex);
   _bytesRead = bytes;
   if (error != nullptr) {
      delete _error;
      _error = error->Clone();
   }
}

void HttpConnectionPoolImpl::WriteConnectRequest(Stream* stream, const std::string& target,
                                                 const std::string& host) {
   Ref<ClientRequest> request;
   CreateClientRequest(HTTP_CONNECT, target, request);
   request->SetHeader("Content-Type", "text/xml; charset=utf-8");
   request->SetHeader("Host", host);
   char buffer[256];
   for (;;) {
      int32_t n = request->Read(buffer, sizeof buffer);
      if (n < 1) {
         break;
      }
      stream->Write(buffer, n);
   }
}

int32_t HttpConnectionPoolImpl::ReadSome(OKResponseWaiter* waiter, Stream* stream) {
   stream->AsyncRead(
       waiter->_buf, sizeof waiter->_buf,
       Stream::ReadCompletion(Ref<OKResponseWaiter>(waiter), &OKResponseWaiter::OnRead));
   try {
      return stream->WaitForRead(kProxyReadTimeoutMicros);
   } catch (const NotInProgressException&) {
      // The completion ran before the wait.
      std::lock_guard<std::mutex> lock(waiter->_mutex);
      if (waiter->_error != nullptr) {
         waiter->_error->Throw();
      }
      return waiter->_bytesRead;
   }
}

void HttpConnectionPoolImpl::ReadConnectResponse(OKResponseWaiter* waiter, Stream* stream) {
   std::string text;
   bool lineHasText = false;
   bool sawLine = false;
   for (;;) {
      int32_t n = ReadSome(waiter, stream);
      if (n < 1) {
         throw MalformedHeaderException("end of header not found");
      }
      for (int32_t i = 0; i < n; i++) {
         char c = waiter->_buf[i];
         if (c == '\0') {
            throw MalformedHeaderException("Invalid value 0");
         }
         if (c == '\n') {
            if (lineHasText) {
               lineHasText = false;
               sawLine = true;
            } else if (sawLine) {
               // The end of the header; whatever follows in this read is
               // dropped.
               text.append(waiter->_buf, static_cast<size_t>(i));
               ClientResponseHeader header;
               header.Parse(ResponseHeaderForParser(text));
               if (header.GetStatusCode() == 200) {
                  return;
               }
               throw HttpException(header.GetStatusCode(), header.GetReason());
            }
         } else if (c != ' ' && c != '\r' && c != '\t') {
            lineHasText = true;
         }
      }
      text.append(waiter->_buf, static_cast<size_t>(n));
      if (text.size() > kMaxProxyHeaderBytes) {
         throw MalformedHeaderException("header is too large");
      }
   }
}

}  // namespace Fundix::Http
