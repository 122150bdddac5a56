#include "fundix/asio/genericStreamSocket.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/shared_ptr.hpp>
#include <cerrno>

#include "fundix/asio/asioError.h"
#include "fundix/asio/ioLog.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {

namespace {

// Closes an I/O object whose failure nobody can act on.
template <class T>
void CloseQuietly(T* object) {
   try {
      object->Close();
   } catch (const boost::system::system_error&) {
   }
}

using FormatValue = PrintFormatter::FormatValue;

void LogFailure(const char* format, const FormatValue& object,
                const boost::system::error_code& error) {
   if (Service::Logger* log = DefaultLogAt(Service::Level::Warning)) {
      Service::Log3(log, Service::Level::Warning, format, object, AsioErrorCodeText(error),
                    error.message());
   }
}

void TraceError(const char* format, const FormatValue& object,
                const boost::system::error_code& error) {
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log3(log, Service::Level::Trivia, format, object, AsioErrorCodeText(error),
                    error.message());
   }
}

}  // namespace

// ---- GenericClientSocket ------------------------------------------------

GenericClientSocket::GenericClientSocket() = default;

GenericClientSocket::~GenericClientSocket() = default;

void GenericClientSocket::SetReceiveBufferSize(int size) { SetBufferSize(_receiveBufferSize, size); }

void GenericClientSocket::SetSendBufferSize(int size) { SetBufferSize(_sendBufferSize, size); }

void GenericClientSocket::SetBufferSize(int32_t& setting, int size) {
   if (!_connector.IsNull()) {
      throw InvalidStateException();
   }
   if (size < 0) {
      throw InvalidArgumentException("Buffer size must be non-negative");
   }
   setting = size;
}

void GenericClientSocket::Bind(BindingInfo* bindAddress) {
   FUNDIX_ASSERT(bindAddress != nullptr);
   if (!_connector.IsNull()) {
      throw InvalidStateException();
   }
   _bindAddress = bindAddress;
   TraceObject("Bind; %1", bindAddress);
}

void GenericClientSocket::AsyncConnect(SocketAddressResolver* resolver,
                                       const Completion& completion) {
   Locker lock(this);
   if (!_connector.IsNull()) {
      // A socket connects once: refused while its connect runs, and once it
      // has connected or failed.
      if (!_connectEnded) {
         throw InProgressException();
      }
      throw InvalidStateException();
   }
   if (_closed) {
      throw InvalidStateException();
   }
   Ref<Connector> connector(new Connector(_receiveBufferSize, _sendBufferSize, _bindAddress.Get()));
   _connector = connector;
   Ref<GenericClientSocket> self(this);
   connector->Start(resolver, [self](const boost::system::error_code& error,
                                     StreamSocketObject* socket, Exception* failure) {
      self->OnConnectDone(error, socket, failure);
   });
   _completion = completion;
}

void GenericClientSocket::Connect(SocketAddressResolver* resolver) {
   Ref<ConnectWaiter> waiter(new ConnectWaiter());
   AsyncConnect(resolver,
                [waiter](GenericClientSocket*, Exception* failure) { waiter->Complete(failure); });
   waiter->WaitCompleted();
}

void GenericClientSocket::OnConnectDone(const boost::system::error_code& error,
                                        StreamSocketObject* socket, Exception* failure) {
   boost::shared_ptr<Exception> exception;
   if (failure != nullptr) {
      exception.reset(failure->Clone());
   } else {
      AsioErrorToException(error, exception);
   }
   Completion completion;
   {
      Locker lock(this);
      completion.swap(_completion);
      _connectEnded = true;
      if (socket != nullptr) {
         if (_closed) {
            // Closed while it connected: the stream stays closed.
            TraceObject("Close; %1", socket);
            CloseQuietly(socket);
            exception.reset(new CanceledException());
         } else {
            SetStreamIoObject(socket);
            SetEofErrors(&DefaultEofError(), 1);
         }
      }
   }
   if (completion) {
      completion(this, exception.get());
   }
}

void GenericClientSocket::CloseLocked() {
   _closed = true;
   if (!_connector.IsNull()) {
      _connector->Cancel();
   }
   GenericStream::CloseLocked();
}

// ---- GenericClientSocket::Connector -------------------------------------

GenericClientSocket::Connector::Connector(int32_t receiveBufferSize, int32_t sendBufferSize,
                                          BindingInfo* bindAddress)
   : _receiveBufferSize(receiveBufferSize),
     _sendBufferSize(sendBufferSize),
     _bindAddress(bindAddress) {}

void GenericClientSocket::Connector::Start(SocketAddressResolver* resolver,
                                           const Completion& completion) {
   TraceObject("AsyncResolve; %1", resolver);
   Ref<Connector> self(this);
   Ref<SocketAddressResolver> held(resolver);
   // Under the lock, so a quick resolution cannot reach Complete before the
   // completion is stored.
   Locker lock(this);
   resolver->AsyncResolve([self, held](const boost::system::error_code& error) {
      self->OnResolve(error, held.Get());
   });
   _completion = completion;
}

void GenericClientSocket::Connector::Cancel() {
   Locker lock(this);
   _canceled = true;
   if (!_attempt.IsNull()) {
      // Its connect ends with operation-aborted, and the next step stops.
      TraceObject("Close; %1", _attempt);
      CloseQuietly(_attempt.Get());
   }
}

bool GenericClientSocket::Connector::IsCanceled() {
   Locker lock(this);
   return _canceled;
}

void GenericClientSocket::Connector::OnResolve(const boost::system::error_code& error,
                                               SocketAddressResolver* resolver) {
   TraceError("AsyncResolve done; %1, e: %2(%3)", resolver, error);
   if (error) {
      LogFailure("Failed to resolve address; %1, e: %2(%3)", resolver, error);
      Complete(error, nullptr);
      return;
   }
   ConnectNext(resolver, boost::system::error_code(), nullptr);
}

void GenericClientSocket::Connector::ConnectNext(SocketAddressResolver* resolver,
                                                 const boost::system::error_code& carried,
                                                 StreamSocketObject* previous) {
   if (previous != nullptr) {
      TraceObject("Close; %1", previous);
      CloseQuietly(previous);
   }
   if (IsCanceled()) {
      Complete(boost::asio::error::operation_aborted, nullptr);
      return;
   }

   // Every failure of a step reaches the completion, also one of the
   // resolver's.
   Ref<StreamSocketObject> socket;
   try {
      if (!resolver->NextSocket(_bindAddress.Get(), socket)) {
         if (carried) {
            Complete(carried, nullptr);
         } else {
            // Resolved, but to nothing: no connect was tried.
            InvalidArgumentException none(Format1("No endpoints found; %1", resolver));
            Complete(boost::system::error_code(), nullptr, &none);
         }
         return;
      }
   } catch (const boost::system::system_error& e) {
      Complete(e.code(), nullptr);
      return;
   } catch (const Exception& e) {
      Complete(boost::system::error_code(), nullptr, const_cast<Exception*>(&e));
      return;
   }

   try {
      socket->Open();
      TraceObject("Opened; %1", socket);
      if (_receiveBufferSize >= 0) {
         socket->SetReceiveBufferSize(_receiveBufferSize);
      }
      if (_sendBufferSize >= 0) {
         socket->SetSendBufferSize(_sendBufferSize);
      }
   } catch (const boost::system::system_error& e) {
      LogFailure("Failed to open socket; %1, e: %2(%3)", socket.Get(), e.code());
      boost::system::error_code next = carried ? carried : e.code();
      Ref<Connector> self(this);
      Ref<SocketAddressResolver> heldResolver(resolver);
      try {
         GetThreadPool()->QueueIoCompletion(
             nullptr, 0,
             ThreadPool::IoCompletionFunctor([self, heldResolver, next, socket](Exception*, int) {
                self->ConnectNext(heldResolver.Get(), next, socket.Get());
             }));
      } catch (const Exception& queueFailure) {
         CloseQuietly(socket.Get());
         Complete(next, nullptr, const_cast<Exception*>(&queueFailure));
      }
      return;
   }

   if (Service::Logger* log = IoLogAt(Service::Level::Verbose)) {
      Service::Log2(log, Service::Level::Verbose, "AsyncConnect; %1, %2", socket, resolver);
   }
   Ref<Connector> self(this);
   Ref<SocketAddressResolver> heldResolver(resolver);
   {
      // Under the lock, so Cancel either sees the attempt or stops it here.
      Locker lock(this);
      if (!_canceled) {
         _attempt = socket;
         socket->AsyncConnect([self, heldResolver, socket](const boost::system::error_code& error) {
            self->OnConnect(error, heldResolver.Get(), socket.Get());
         });
         return;
      }
   }
   TraceObject("Close; %1", socket);
   CloseQuietly(socket.Get());
   Complete(boost::asio::error::operation_aborted, nullptr);
}

void GenericClientSocket::Connector::OnConnect(const boost::system::error_code& error,
                                               SocketAddressResolver* resolver,
                                               StreamSocketObject* socket) {
   TraceError("AsyncConnect done; %1, e: %2(%3)", socket, error);
   {
      Locker lock(this);
      _attempt = nullptr;
   }
   if (!error) {
      Complete(error, socket);
      return;
   }
   LogFailure("Failed to connect socket; %1, e: %2(%3)", socket, error);
   ConnectNext(resolver, error, socket);
}

void GenericClientSocket::Connector::Complete(const boost::system::error_code& error,
                                              StreamSocketObject* socket, Exception* failure) {
   Completion completion;
   Ref<StreamSocketObject> connected(socket);
   {
      Locker lock(this);
      if ((error || failure != nullptr) && !connected.IsNull()) {
         TraceObject("Close; %1", connected);
         CloseQuietly(connected.Get());
         connected = nullptr;
      }
      completion.swap(_completion);
      _attempt = nullptr;
   }
   if (completion) {
      completion(error, connected.Get(), failure);
   }
}

// ---- GenericServerSocket ------------------------------------------------

GenericServerSocket::~GenericServerSocket() = default;

std::vector<Ref<GenericServerSocket::Acceptor>> GenericServerSocket::GetAcceptors() {
   Locker lock(this);
   return _acceptors;
}

void GenericServerSocket::Listen(SocketAddressResolver* resolver) {
   Locker lock(this);
   if (!_acceptors.empty()) {
      throw AlreadyInitializedException();
   }
   try {
      TraceObject("Resolve; %1", resolver);
      resolver->Resolve();
      std::vector<Ref<Acceptor>> opened;
      boost::shared_ptr<Exception> remembered;
      Ref<SocketAcceptorObject> acceptorObject;
      SocketFactory factory;
      int preference = 0;
      while (resolver->NextAcceptor(acceptorObject, factory, preference)) {
         Ref<Acceptor> acceptor(new Acceptor(acceptorObject.Get(), factory, preference));
         try {
            acceptor->Open();
         } catch (const boost::system::system_error& e) {
            if (e.code().value() == EADDRINUSE) {
               std::string text = acceptorObject->ToString();
               throw ResourceInUseException(text);
            }
            if (e.code().value() != EAFNOSUPPORT) {
               throw;
            }
            // This host lacks the family: the other endpoints may do.
            AsioErrorToException(e, remembered);
            continue;
         }
         opened.push_back(acceptor);
      }
      if (opened.empty()) {
         if (remembered) {
            remembered->Throw();
         }
         throw InvalidArgumentException(Format1("No endpoints found; %1", resolver));
      }
      _acceptors.swap(opened);
   } catch (const boost::system::system_error& e) {
      ThrowIfAsioError(e);
   }
}

void GenericServerSocket::AsyncAccept(const Completion& completion) {
   if (!completion) {
      throw InvalidArgumentException("Completion function is Null");
   }
   Locker lock(this);
   if (_acceptors.empty()) {
      throw NotInitializedException("TCP server socket not bound");
   }
   if (_completion) {
      throw InProgressException();
   }
   if (_closed && _ready.empty()) {
      // Nothing more comes in: the accept ends canceled, as a pending one
      // does at Close, instead of failing on a closed acceptor again and
      // again in a caller that accepts once more after every failure.
      Ref<GenericServerSocket> self(this);
      GetThreadPool()->QueueIoCompletion(
          new CanceledException(), 0,
          ThreadPool::IoCompletionFunctor([self, completion](Exception* canceled, int) {
             completion(self.Get(), canceled, nullptr);
          }));
      return;
   }
   if (_ready.empty()) {
      // Acceptors armed by an earlier call keep their pending accept.
      Ref<GenericServerSocket> self(this);
      for (const Ref<Acceptor>& acceptor : _acceptors) {
         acceptor->AsyncAcceptIfIdle([self](const boost::system::error_code& error,
                                            StreamSocketObject* socket, const Acceptor* from) {
            self->OnAcceptDone(error, socket, from);
         });
      }
   } else {
      // A connection that came in meanwhile goes out from a pool thread; a
      // caller outside a pool gets the pool's refusal, nothing changed.
      ThreadPool* pool = GetThreadPool();
      std::pair<boost::system::error_code, Ref<Stream>> result = _ready.front();
      Ref<GenericServerSocket> self(this);
      pool->QueueIoCompletion(nullptr, 0,
                              ThreadPool::IoCompletionFunctor([self, result](Exception*, int) {
                                 self->DeliverResult(result.first, result.second.Get());
                              }));
      _ready.pop_front();
   }
   _completion = completion;
}

void GenericServerSocket::Accept(Ref<Stream>& out) {
   Ref<AcceptWaiter> waiter(new AcceptWaiter());
   AsyncAccept([waiter](GenericServerSocket*, Exception* failure, Stream* stream) {
      waiter->Complete(failure, stream);
   });
   waiter->WaitCompleted();
   Locker lock(waiter.Get());
   out = waiter->stream;
}

void GenericServerSocket::OnAcceptDone(const boost::system::error_code& error,
                                       StreamSocketObject* socket, const Acceptor* acceptor) {
   // A failed accept carries a stream too, over the socket it went into.
   Ref<Stream> stream;
   if (socket != nullptr) {
      Ref<GenericStream> made;
      CreateGenericStream(socket, made);
      stream = made;
   }
   {
      Locker lock(this);
      if (std::none_of(_acceptors.begin(), _acceptors.end(),
                       [acceptor](const Ref<Acceptor>& own) { return own.Get() == acceptor; })) {
         return;
      }
   }
   DeliverResult(error, stream.Get());
}

void GenericServerSocket::DeliverResult(const boost::system::error_code& error, Stream* stream) {
   Completion completion;
   bool unwanted = false;
   {
      Locker lock(this);
      if (_completion) {
         completion.swap(_completion);
      } else if (_closed) {
         // Accepted while Close ran: nobody will ask for it.
         unwanted = true;
      } else {
         // The completion went meanwhile: the result waits for the next
         // accept.
         _ready.emplace_back(error, stream);
      }
   }
   if (unwanted) {
      CloseUnwanted(stream);
      return;
   }
   InvokeCompletion(completion, error, stream);
}

void GenericServerSocket::CloseUnwanted(Stream* stream) {
   if (stream != nullptr) {
      try {
         stream->Close();
      } catch (const Exception&) {
      }
   }
}

void GenericServerSocket::InvokeCompletion(const Completion& completion,
                                           const boost::system::error_code& error,
                                           Stream* stream) {
   if (!completion) {
      return;
   }
   boost::shared_ptr<Exception> failure;
   AsioErrorToException(error, failure);
   completion(this, failure.get(), stream);
}

void GenericServerSocket::Close() {
   Completion completion;
   std::deque<std::pair<boost::system::error_code, Ref<Stream>>> ready;
   std::vector<Ref<Acceptor>> acceptors;
   {
      Locker lock(this);
      _closed = true;
      completion.swap(_completion);
      ready.swap(_ready);
      acceptors = _acceptors;
   }
   if (completion) {
      Ref<GenericServerSocket> self(this);
      try {
         GetThreadPool()->QueueIoCompletion(
             new CanceledException(), 0,
             ThreadPool::IoCompletionFunctor([self, completion](Exception* canceled, int) {
                completion(self.Get(), canceled, nullptr);
             }));
      } catch (const Exception& e) {
         if (Service::Logger* log = DefaultLogAt(Service::Level::Warning)) {
            Service::Log2(log, Service::Level::Warning,
                          "Failed to post canceled accept while closing; %1, e: %2", this, e);
         }
      }
   }
   // Accepted, never handed out: closed.
   for (auto& [error, stream] : ready) {
      CloseUnwanted(stream.Get());
   }
   // Their pending accepts end aborted, find no completion and wait in the
   // ready list.
   boost::system::error_code firstFailure;
   for (const Ref<Acceptor>& acceptor : acceptors) {
      try {
         acceptor->Close();
      } catch (const boost::system::system_error& e) {
         if (!firstFailure) {
            firstFailure = e.code();
         }
      }
   }
   ThrowIfAsioError(firstFailure);
}

void GenericServerSocket::GetBindingInfo(Ref<BindingInfo>& out) {
   int best = -1;
   for (const Ref<Acceptor>& acceptor : GetAcceptors()) {
      if (acceptor->GetPreference() > best) {
         best = acceptor->GetPreference();
         acceptor->GetAcceptorObject()->GetBindingInfo(out);
      }
   }
}

void GenericServerSocket::SetReceiveBufferSize(int size) {
   SetOnEveryAcceptor(&SocketAcceptorObject::SetReceiveBufferSize, size);
}

void GenericServerSocket::SetSendBufferSize(int size) {
   SetOnEveryAcceptor(&SocketAcceptorObject::SetSendBufferSize, size);
}

void GenericServerSocket::SetOnEveryAcceptor(void (SocketAcceptorObject::*set)(int), int size) {
   Locker lock(this);
   if (_acceptors.empty()) {
      throw InvalidStateException("TCP server socket not bound");
   }
   try {
      for (const Ref<Acceptor>& acceptor : _acceptors) {
         (acceptor->GetAcceptorObject()->*set)(size);
      }
   } catch (const boost::system::system_error& e) {
      ThrowIfAsioError(e);
   }
}

std::string GenericServerSocket::ToString() const {
   auto* self = const_cast<GenericServerSocket*>(this);
   std::vector<Ref<Acceptor>> acceptors = self->IsLocked() ? _acceptors : self->GetAcceptors();
   std::string text = "<server ";
   for (const Ref<Acceptor>& acceptor : acceptors) {
      text += acceptor->ToString();
      text += ", ";
   }
   return text + ">";
}

// ---- GenericServerSocket::Acceptor --------------------------------------

GenericServerSocket::Acceptor::Acceptor(SocketAcceptorObject* acceptorObject,
                                        const SocketFactory& factory, int preference)
   : _acceptorObject(acceptorObject), _factory(factory), _preference(preference) {}

GenericServerSocket::Acceptor::~Acceptor() {
   // The accept socket first, the acceptor object last.
   _acceptSocket = nullptr;
   _completeFun.clear();
   _factory.clear();
}

void GenericServerSocket::Acceptor::Open() {
   _acceptorObject->Open();
   TraceObject("Opened; %1", _acceptorObject);
   TraceObject("BindAndListen; %1", _acceptorObject);
   _acceptorObject->BindAndListen();
}

bool GenericServerSocket::Acceptor::AsyncAcceptIfIdle(const Completion& completion) {
   Locker lock(this);
   if (_accepting) {
      return false;
   }
   FUNDIX_ASSERT(_completeFun.empty());
   Ref<StreamSocketObject> socket;
   _factory(socket);
   TraceObject("AsyncAccept;  %1", _acceptorObject);
   Ref<Acceptor> self(this);
   _acceptorObject->AsyncAccept(socket.Get(), [self](const boost::system::error_code& error) {
      self->OnAccept(error);
   });
   _completeFun = completion;
   _acceptSocket = socket;
   _accepting = true;
   return true;
}

void GenericServerSocket::Acceptor::OnAccept(const boost::system::error_code& error) {
   Completion completion;
   Ref<StreamSocketObject> socket;
   {
      Locker lock(this);
      completion.swap(_completeFun);
      socket.Swap(_acceptSocket);
      _accepting = false;
   }
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log4(log, Service::Level::Trivia, "AsyncAccept done; %1, e: %2(%3), %4",
                    _acceptorObject, AsioErrorCodeText(error), error.message(), socket);
   }
   if (error) {
      LogFailure("Failed to accept connection; %1, e: %2(%3)", _acceptorObject.Get(), error);
   }
   completion(error, socket.Get(), this);
}

void GenericServerSocket::Acceptor::Close() {
   TraceObject("Close; %1", _acceptorObject);
   _acceptorObject->Close();
}

std::string GenericServerSocket::Acceptor::ToString() const { return _acceptorObject->ToString(); }

}  // namespace Fundix::System
