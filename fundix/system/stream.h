// The byte-stream interface of the runtime: sockets, TLS streams, descriptor
// streams and pipes are all streams. A stream has one read and one write
// direction; each runs one operation at a time, either blocking (Read,
// Write) or asynchronous (AsyncRead, AsyncWrite) with its result handed to a
// completion functor or collected by a wait.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace Fundix {
class Exception;
}

namespace Fundix::System {

// The description of one end of a stream, known by its text form. Each
// transport derives its own kind.
class BindingInfo : public virtual Object {};

// One end of an anonymous pipe (the streams to child processes).
class AnonPipeBindingInfo : public virtual BindingInfo {
public:
   virtual int32_t GetFd() = 0;
};

class Stream : public virtual Object {
public:
   // The stream and the failure (null on success); valid during the call.
   using WriteCompletion = Functor<void, Stream*, Exception*>;
   // The same and the number of bytes read.
   using ReadCompletion = Functor<void, Stream*, Exception*, int32_t>;

   // Blocking write of the whole buffer.
   virtual void Write(const void* data, int32_t length) = 0;
   // Starts a write of the whole buffer; an empty completion puts the
   // operation into wait mode (WaitForWrite collects its result).
   virtual void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) = 0;
   // The byte count of the current write, or its failure thrown; without a
   // time-out, or with one in microseconds (negative: InvalidArgumentException).
   virtual int32_t WaitForWrite() = 0;
   virtual int32_t WaitForWrite(int64_t timeoutUs) = 0;
   // Blocking read of at most length bytes; 0 at the end of the stream.
   virtual int32_t Read(void* buffer, int32_t length) = 0;
   virtual void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) = 0;
   virtual int32_t WaitForRead() = 0;
   virtual int32_t WaitForRead(int64_t timeoutUs) = 0;
   // Asked from inside a completion functor: whether a waiting thread has
   // already taken the result the functor is told about; WrongThreadException
   // anywhere else.
   virtual bool IsWriteCompletionConsumed() = 0;
   virtual bool IsReadCompletionConsumed() = 0;
   // Inactivity time-outs of a direction in microseconds (negative: off); an
   // expiry is logged at level with text in front, and closes the stream.
   virtual void SetWriteTimeout(int64_t timeoutUs, int32_t level, const char* text) = 0;
   virtual void SetReadTimeout(int64_t timeoutUs, int32_t level, const char* text) = 0;
   virtual void Close() = 0;
   // Fills local and remote with the ends of the kind asked for; leaves
   // them empty when the stream has no such kind.
   virtual void GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                               Ref<BindingInfo>& remote) = 0;
};

}  // namespace Fundix::System

namespace Fundix::Authd {

// The binding information of a stream of the authentication-daemon
// connection. Nothing implements it here; the stream base knows its type.
class AuthdBindingInfo : public virtual System::BindingInfo {};

}  // namespace Fundix::Authd
