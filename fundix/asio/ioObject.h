// The I/O objects of the asynchronous family: reference-counted wrappers of
// one Boost.Asio object each (a socket, an acceptor, a descriptor, a TLS
// connection), through which the streams and sockets above do their I/O.
// They are thin: every operation is one Boost.Asio operation, synchronous
// ones throw boost::system::system_error named after the operation ("read_some",
// "write", "close", "open", "bind", "listen", "set_option", ...), and
// asynchronous ones hand the error code to their handler, which runs on a
// thread of the I/O service, never inside the starting call. Turning the
// errors into runtime exceptions is the callers' business (asioError.h).
// One read-side and one write-side operation at a time, started by one
// owner; their only lock keeps a descriptor from being closed under an
// operation that another thread still runs (Close may come from anywhere).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <typeinfo>

#include "fundix/system/stream.h"

struct ssl_st;

namespace boost::asio::ssl {
class context;
}

namespace Fundix::System {

class SslStreamObject;
class StreamSocketObject;

// The handler of a read, a write or a readiness wait: the error and the
// number of bytes transferred.
using IoObjectHandler = boost::function<void(const boost::system::error_code&, std::size_t)>;
// The handler of a connect, an accept, a handshake or a resolution.
using ErrorHandler = boost::function<void(const boost::system::error_code&)>;
// Fills a reference with a new, unopened socket object, the one an accept
// fills.
using SocketFactory = boost::function<void(Ref<StreamSocketObject>&)>;

// One open byte stream of the I/O service.
class StreamIoObject : public virtual Object {
public:
   // The native handle is not -1.
   virtual bool IsOpen() = 0;
   // Pending operations complete with operation-aborted (125); closing a
   // closed object does nothing.
   virtual void Close() = 0;
   // Returns when every byte is written.
   virtual void Write(const boost::asio::const_buffers_1& buffer) = 0;
   virtual void AsyncWrite(const boost::asio::const_buffers_1& buffer,
                           const IoObjectHandler& handler) = 0;
   // Blocks until at least one byte is there; the peer's orderly close is
   // the error eof.
   virtual int ReadSome(const boost::asio::mutable_buffers_1& buffer) = 0;
   virtual void AsyncReadSome(const boost::asio::mutable_buffers_1& buffer,
                              const IoObjectHandler& handler) = 0;
   // The handler runs with 0 bytes once the object can be read (written);
   // NotSupportedException for kinds that cannot wait for it.
   virtual void AsyncWaitReadable(const IoObjectHandler& handler) = 0;
   virtual void AsyncWaitWritable(const IoObjectHandler& handler) = 0;
   virtual int GetNativeHandle() = 0;
   // The kind of the object's binding information and its two ends;
   // NotSupportedException for kinds that have none.
   virtual void GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                                Ref<BindingInfo>& remote) = 0;
   // True, with both ends filled, when the object has that kind; false,
   // both left as they were, otherwise.
   virtual bool GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                               Ref<BindingInfo>& remote) = 0;
   // A TLS connection over this object, holding a reference to it.
   virtual void CreateSslStreamObject(boost::asio::ssl::context& context,
                                      Ref<SslStreamObject>& out) = 0;
};

// A stream socket that this side opens and connects.
class StreamSocketObject : public virtual StreamIoObject {
public:
   // Opens the socket, and binds it when a local address was given.
   virtual void Open() = 0;
   virtual void SetReceiveBufferSize(int bytes) = 0;
   virtual void SetSendBufferSize(int bytes) = 0;
   virtual void AsyncConnect(const ErrorHandler& handler) = 0;
};

// A TLS connection over another I/O object.
class SslStreamObject : public virtual StreamIoObject {
public:
   // type 0 client, 1 server (Boost.Asio's handshake_type).
   virtual void AsyncHandshake(int type, const ErrorHandler& handler) = 0;
   // Copies decrypted bytes that are already there, on the calling thread,
   // when no other operation uses the connection: 0 when none could be had
   // so (nothing decrypted, the connection busy or closed); never waits for
   // the peer.
   virtual int ReadDecrypted(const boost::asio::mutable_buffers_1& buffer) = 0;
   // One read on the calling thread that never waits for the peer: what
   // the socket has, decrypted. kRead when it read bytes or met the end or
   // an error (bytes and error set); kNoData when nothing decrypted could be
   // had yet (nothing came, part of a record, or records without data such
   // as session tickets); kInUse when the connection is busy with another
   // operation or closed (nothing happened: read through AsyncReadSome).
   enum class ReadNow { kRead, kNoData, kInUse };
   virtual ReadNow ReadSomeNow(const boost::asio::mutable_buffers_1& buffer, int& bytes,
                               boost::system::error_code& error) = 0;
   // The OpenSSL SSL object of the connection.
   virtual ssl_st* GetSSL() = 0;
   // Either may be null.
   virtual void SetBindingInfos(BindingInfo* local, BindingInfo* remote) = 0;
};

// One listening socket.
class SocketAcceptorObject : public virtual Object {
public:
   virtual void Open() = 0;
   virtual void Close() = 0;
   virtual void BindAndListen() = 0;
   virtual void SetReceiveBufferSize(int bytes) = 0;
   virtual void SetSendBufferSize(int bytes) = 0;
   // Accepts the next connection into peer, a fresh unopened socket object
   // of the same protocol.
   virtual void AsyncAccept(StreamSocketObject* peer, const ErrorHandler& handler) = 0;
   virtual void GetBindingInfo(Ref<BindingInfo>& local) = 0;
};

// Turns a transport address into endpoints and hands them out one at a time
// as ready-made I/O objects.
class SocketAddressResolver : public virtual Object {
public:
   virtual void Resolve() = 0;
   virtual void AsyncResolve(const ErrorHandler& completion) = 0;
   // A socket object of the next endpoint set up to bind to local (may be
   // null); false when no endpoint is left.
   virtual bool NextSocket(BindingInfo* local, Ref<StreamSocketObject>& out) = 0;
   // The acceptor object of the next endpoint, the factory of its accepted
   // sockets and its preference; false when no endpoint is left.
   virtual bool NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& factory,
                             int& preference) = 0;
};

// "<io_obj p:0x%1, h:%2, %3%4%5>": the object's address, its descriptor and
// the texts of its two ends.
std::string StreamIoObjectToString(StreamIoObject* object);

// Marks a descriptor close-on-exec, so a child started later never
// inherits it.
void SetCloseOnExec(int descriptor);

}  // namespace Fundix::System
