// The stream of the asynchronous family: a stream base whose I/O runs through
// a StreamIoObject (a TCP or UNIX-domain socket, a descriptor, or a TLS
// connection over one of them). Error codes in the end-of-stream list end a
// read with 0 bytes; every other error becomes the runtime exception of
// asioError.h. A blocking read or write that this side's Close ends reports
// CanceledException (TimeoutException when the time-out ticker closed the
// stream), never an end of stream. Every step is traced on the "IO" logger.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fundix/asio/ioObject.h"
#include "fundix/system/streamBase.h"

namespace Fundix::System {

class GenericStream : public StreamBase {
public:
   // The flags of PrepareIo.
   static constexpr int32_t PREP_IO_READ = 1;  // the read direction; else the write one
   static constexpr int32_t PREP_IO_WAIT = 2;  // wait mode: the caller gave no functor

   // Without an I/O object (a client socket attaches one when it connects).
   GenericStream();
   explicit GenericStream(StreamIoObject* object);
   ~GenericStream() override;

   void Write(const void* data, int32_t length) override;
   void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) override;
   int32_t Read(void* buffer, int32_t length) override;
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override;
   void Close() override;
   // The I/O object's ends of that kind, else the stream base's answer;
   // NotInitializedException "Stream is not open/connected" without an I/O
   // object.
   void GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& remote) override;
   // The I/O object's text, or "(null)".
   std::string ToString() const override;

   // Attaches the I/O object; once only, never null.
   void SetStreamIoObject(StreamIoObject* object);
   void SetEofErrors(const boost::system::error_code* codes, int32_t count);
   void GetEofErrors(std::vector<boost::system::error_code>& out);

   // The attached I/O object (or none).
   void GetStreamIoObject(Ref<StreamIoObject>& out);
   // Takes the I/O object out of the stream, which can do no I/O afterwards;
   // a TLS stream that wraps this one's connection does so.
   void DetachStreamIoObject(Ref<StreamIoObject>& out);

protected:
   // The start of every read and write, with the lock held: refuses a closed
   // or unattached stream (NotInitializedException "Stream is not
   // open/connected") and an overlapping operation, and marks the direction
   // pending. Hands the I/O object out for the operation.
   void PrepareIo(int32_t flags);
   Ref<StreamIoObject> PrepareIoObject(int32_t flags);

   void CloseLocked() override;
   // Whether the error is in the end-of-stream list.
   bool IsEof(const boost::system::error_code& error) const;
   // With the lock held: a read ended at the end of the stream. The reactor
   // reports that end once only, so every later read ends there at once
   // instead of waiting for it (an asynchronous read through an empty read
   // of the I/O object, which completes without waiting).
   void NoteEndOfStream() { _endOfStream = true; }
   bool AtEndOfStream() const { return _endOfStream; }

   // Guarded by the lock: set once, taken out only by DetachStreamIoObject.
   Ref<StreamIoObject> _streamIoObject;

private:
   void OnReadDone(const boost::system::error_code& error, std::size_t bytes, bool readReady);
   void OnWriteDone(const boost::system::error_code& error, std::size_t bytes);

   std::vector<boost::system::error_code> eofErrors;
   // The lock's: a blocking read or write is under way, and whether this
   // side closed the stream under it (its end is then the close's, not the
   // peer's).
   bool _blockingRead = false;
   bool _blockingWrite = false;
   bool _closedUnderRead = false;
   bool _closedUnderWrite = false;
   bool _endOfStream = false;
};

// A new stream over an already connected I/O object, whose end of stream is
// Boost.Asio's eof alone.
void CreateGenericStream(StreamIoObject* object, Ref<GenericStream>& out);

// The default end-of-stream list: Boost.Asio's eof (misc category, 2).
const boost::system::error_code& DefaultEofError();

}  // namespace Fundix::System
