// The transport-independent halves of the client and server sockets of the
// asynchronous family. A transport (TCP, UNIX-domain sockets) gives them a
// SocketAddressResolver and forwards its interface's operations here.
//
// GenericClientSocket: a generic stream that starts without an I/O object.
// Its Connector resolves the peer, tries the endpoints one after the other
// and hands the first socket object that connects back to the stream, which
// attaches it. A socket connects once; a new connection needs a new socket.
//
// GenericServerSocket: listens on every endpoint of its address at once, one
// Acceptor each. An accept arms every idle acceptor; the first connection
// goes to the caller's completion as a new generic stream, connections that
// arrive meanwhile wait for the next accept.
#pragma once

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "fundix/asio/genericStream.h"
#include "fundix/asio/ioObject.h"
#include "fundix/main/lockableImpl.h"
#include "public/fundix/completionWaiter.h"

namespace Fundix::System {

class GenericClientSocket : public GenericStream {
public:
   // The socket and the failure (null on success), valid during the call.
   using Completion = boost::function<void(GenericClientSocket*, Exception*)>;

   class Connector;

   // The waiter of a synchronous connect.
   class ConnectWaiter : public CompletionWaiter {
   public:
      void Complete(Exception* failure) { CompletionWaiter::Complete(failure); }
   };

   GenericClientSocket();
   ~GenericClientSocket() override;

   // Before the first connect only (InvalidStateException afterwards); a
   // negative size is refused, 0 is a size. -1, the default, sets nothing.
   void SetReceiveBufferSize(int size);
   void SetSendBufferSize(int size);
   // The local address the connection binds to; before the first connect.
   void Bind(BindingInfo* bindAddress);

   // Starts the connect; the completion is called later, exactly once, on a
   // pool thread. InProgressException while a connect runs,
   // InvalidStateException once one has ended or the socket was closed.
   void AsyncConnect(SocketAddressResolver* resolver, const Completion& completion);
   // Returns connected, or throws the failure.
   void Connect(SocketAddressResolver* resolver);

   // The Connector's completion: the connected socket object, or the error
   // (a failure that is no error code comes as an exception).
   void OnConnectDone(const boost::system::error_code& error, StreamSocketObject* socket,
                      Exception* failure);

protected:
   // Also ends a connect in progress: the Connector stops, and a socket
   // object that connects after all is closed, never attached.
   void CloseLocked() override;

private:
   void SetBufferSize(int32_t& setting, int size);

   int32_t _receiveBufferSize = -1;
   int32_t _sendBufferSize = -1;
   Ref<Connector> _connector;
   Completion _completion;
   Ref<BindingInfo> _bindAddress;
   bool _connectEnded = false;  // the lock's
   bool _closed = false;        // the lock's
};

// The resolve and connect steps of one connect. Every step is a function
// bound to references on the objects it uses, so none of them goes away
// while a step is pending; one step runs at a time, on pool threads.
class GenericClientSocket::Connector : public LockableObjectImpl {
public:
   using Completion = boost::function<void(const boost::system::error_code&,
                                           StreamSocketObject*, Exception*)>;

   Connector(int32_t receiveBufferSize, int32_t sendBufferSize, BindingInfo* bindAddress);

   void Start(SocketAddressResolver* resolver, const Completion& completion);
   // The socket was closed: no further endpoint is tried, and the attempt
   // under way is closed, which ends it.
   void Cancel();

   void OnResolve(const boost::system::error_code& error, SocketAddressResolver* resolver);
   void ConnectNext(SocketAddressResolver* resolver, const boost::system::error_code& carried,
                    StreamSocketObject* previous);
   void OnConnect(const boost::system::error_code& error, SocketAddressResolver* resolver,
                  StreamSocketObject* socket);
   // Ends the connect; the completion runs at most once.
   void Complete(const boost::system::error_code& error, StreamSocketObject* socket,
                 Exception* failure = nullptr);

private:
   bool IsCanceled();

   int32_t _receiveBufferSize;
   int32_t _sendBufferSize;
   Completion _completion;
   Ref<BindingInfo> _bindAddress;
   Ref<StreamSocketObject> _attempt;  // the socket object being connected
   bool _canceled = false;
};

class GenericServerSocket : public LockableObjectImpl {
public:
   // The server socket, the failure (null on success) and the stream.
   using Completion = boost::function<void(GenericServerSocket*, Exception*, Stream*)>;

   class Acceptor;

   // The waiter of a synchronous accept; keeps the accepted stream.
   class AcceptWaiter : public CompletionWaiter {
   public:
      void Complete(Exception* failure, Stream* accepted) {
         Locker lock(this);
         stream = accepted;
         CompleteLocked(failure);
      }
      Ref<Stream> stream;
   };

   GenericServerSocket() = default;
   ~GenericServerSocket() override;

   // Resolves the address and listens on every endpoint; all or nothing.
   // AlreadyInitializedException when it listens already,
   // ResourceInUseException for an address in use.
   void Listen(SocketAddressResolver* resolver);
   // Starts an accept; the completion is called later, on a pool thread.
   void AsyncAccept(const Completion& completion);
   void Accept(Ref<Stream>& out);
   // Cancels the accept in progress (its completion gets CanceledException)
   // and closes the listening sockets and the connections never handed out.
   void Close();
   // The local end of the acceptor with the highest preference; out stays as
   // it was before Listen.
   void GetBindingInfo(Ref<BindingInfo>& out);
   // On every listening socket; InvalidStateException "TCP server socket not
   // bound" before Listen.
   void SetReceiveBufferSize(int size);
   void SetSendBufferSize(int size);
   // "<server " and each acceptor's text followed by ", ", then ">".
   std::string ToString() const override;

   void OnAcceptDone(const boost::system::error_code& error, StreamSocketObject* socket,
                     const Acceptor* acceptor);
   void DeliverResult(const boost::system::error_code& error, Stream* stream);
   void InvokeCompletion(const Completion& completion, const boost::system::error_code& error,
                         Stream* stream);

private:
   std::vector<Ref<Acceptor>> GetAcceptors();
   // A connection accepted after Close.
   static void CloseUnwanted(Stream* stream);
   // One buffer-size option on every listening socket.
   void SetOnEveryAcceptor(void (SocketAcceptorObject::*set)(int), int size);

   std::vector<Ref<Acceptor>> _acceptors;
   Completion _completion;
   std::deque<std::pair<boost::system::error_code, Ref<Stream>>> _ready;
   // Close has run: a connection accepted afterwards is closed, not queued.
   bool _closed = false;
};

// One listening endpoint of a server socket.
class GenericServerSocket::Acceptor : public LockableObjectImpl {
public:
   using Completion = boost::function<void(const boost::system::error_code&,
                                           StreamSocketObject*, const Acceptor*)>;

   Acceptor(SocketAcceptorObject* acceptorObject, const SocketFactory& factory, int preference);
   ~Acceptor() override;

   void Open();
   // Arms the acceptor unless an accept of it is already pending; true when
   // it armed it.
   bool AsyncAcceptIfIdle(const Completion& completion);
   void OnAccept(const boost::system::error_code& error);
   void Close();
   std::string ToString() const override;

   SocketAcceptorObject* GetAcceptorObject() const { return _acceptorObject.Get(); }
   int GetPreference() const { return _preference; }

private:
   Ref<SocketAcceptorObject> _acceptorObject;
   SocketFactory _factory;
   int _preference;
   bool _accepting = false;
   Completion _completeFun;
   Ref<StreamSocketObject> _acceptSocket;
};

}  // namespace Fundix::System
