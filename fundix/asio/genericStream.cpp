#include "fundix/asio/genericStream.h"

#include <boost/asio/error.hpp>
#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <utility>

#include "fundix/asio/asioError.h"
#include "fundix/asio/ioLog.h"
#include "fundix/asio/threadPoolWorkBinder.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"

namespace Fundix::System {

namespace {

const char kNotOpen[] = "Stream is not open/connected";

bool IsInterrupted(const boost::system::error_code& error) {
   return error == boost::system::error_code(EINTR, boost::system::system_category());
}

}  // namespace

const boost::system::error_code& DefaultEofError() {
   static const boost::system::error_code eof = boost::asio::error::eof;
   return eof;
}

GenericStream::GenericStream() = default;

GenericStream::GenericStream(StreamIoObject* object) { SetStreamIoObject(object); }

GenericStream::~GenericStream() {
   try {
      CloseLocked();
   } catch (...) {
      // A failed close of a stream nobody holds any more has no one to tell.
   }
}

void GenericStream::SetStreamIoObject(StreamIoObject* object) {
   FUNDIX_ASSERT(_streamIoObject == nullptr);
   FUNDIX_ASSERT(object != nullptr);
   _streamIoObject = object;
}

void GenericStream::SetEofErrors(const boost::system::error_code* codes, int32_t count) {
   eofErrors.assign(codes, codes + count);
}

void GenericStream::GetEofErrors(std::vector<boost::system::error_code>& out) {
   out = eofErrors;
}

void GenericStream::GetStreamIoObject(Ref<StreamIoObject>& out) {
   Locker lock(this);
   out = _streamIoObject;
}

void GenericStream::DetachStreamIoObject(Ref<StreamIoObject>& out) {
   Locker lock(this);
   out = std::move(_streamIoObject);
}

bool GenericStream::IsEof(const boost::system::error_code& error) const {
   for (const boost::system::error_code& eof : eofErrors) {
      if (eof == error) {
         return true;
      }
   }
   return false;
}

void GenericStream::PrepareIo(int32_t flags) { PrepareIoObject(flags); }

Ref<StreamIoObject> GenericStream::PrepareIoObject(int32_t flags) {
   FUNDIX_ASSERT((flags & ~(PREP_IO_READ | PREP_IO_WAIT)) == 0);
   FUNDIX_ASSERT(IsLocked());
   if (_streamIoObject.IsNull() || !_streamIoObject->IsOpen()) {
      throw NotInitializedException(kNotOpen);
   }
   AsyncState& async = (flags & PREP_IO_READ) != 0 ? _asyncRead : _asyncWrite;
   CheckCanStartAsync(async);
   StartAsync(async, (flags & PREP_IO_WAIT) != 0);
   return _streamIoObject;
}

void GenericStream::Write(const void* data, int32_t length) {
   if (length < 1) {
      throw InvalidArgumentException("Write buffer length must be positive");
   }
   Ref<StreamIoObject> object;
   {
      Locker lock(this);
      object = PrepareIoObject(0);
      _blockingWrite = true;
   }
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log2(log, Service::Level::Trivia, "Write; %1, bytes: %2", object, length);
   }
   boost::system::error_code error;
   for (;;) {
      try {
         object->Write(boost::asio::buffer(data, static_cast<std::size_t>(length)));
         error.clear();
      } catch (const boost::system::system_error& e) {
         error = e.code();
         if (IsInterrupted(error)) {
            continue;
         }
      }
      break;
   }
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log2(log, Service::Level::Trivia, "Write done; e: %1(%2)",
                    AsioErrorCodeText(error), error.message());
   }

   Locker lock(this);
   _asyncWrite.state.store(AsyncState::NONE, std::memory_order_relaxed);
   _blockingWrite = false;
   bool closedUnder = std::exchange(_closedUnderWrite, false);
   if (error) {
      if (_asyncWrite.timeoutTicks != 0 && _asyncWrite.ticksLeft.load() == 0) {
         throw TimeoutException();
      }
      if (closedUnder) {
         throw CanceledException();  // this side closed it, not the peer
      }
      ThrowIfAsioError(error);
   }
   // Every byte went out: that is success, even when the time-out expired
   // meanwhile; sending the data again would duplicate it.
   _asyncWrite.ticksLeft.store(_asyncWrite.timeoutTicks);
}

int32_t GenericStream::Read(void* buffer, int32_t length) {
   if (length < 0) {
      throw InvalidArgumentException("Read buffer size must be non-negative");
   }
   Ref<StreamIoObject> object;
   {
      Locker lock(this);
      object = PrepareIoObject(PREP_IO_READ);
      if (_endOfStream) {
         _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
         return 0;
      }
      _blockingRead = true;
   }
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log2(log, Service::Level::Trivia, "Read; %1, bytes: %2", object, length);
   }
   boost::system::error_code error;
   int32_t bytes = 0;
   for (;;) {
      try {
         bytes = object->ReadSome(boost::asio::buffer(buffer, static_cast<std::size_t>(length)));
         error.clear();
      } catch (const boost::system::system_error& e) {
         error = e.code();
         bytes = 0;
         if (IsInterrupted(error)) {
            continue;
         }
      }
      break;
   }
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log3(log, Service::Level::Trivia, "Read done; e: %1(%2), bytes: %3",
                    AsioErrorCodeText(error), error.message(), bytes);
   }

   Locker lock(this);
   _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
   _blockingRead = false;
   // Closing shuts the connection down, which ends a blocked read as at an
   // end of stream: that end is the close's, a time-out's or a cancel.
   bool closedUnder = std::exchange(_closedUnderRead, false);
   if (error && (closedUnder || !IsEof(error))) {
      if (_asyncRead.timeoutTicks != 0 && _asyncRead.ticksLeft.load() == 0) {
         throw TimeoutException();
      }
      if (closedUnder) {
         throw CanceledException();
      }
      ThrowIfAsioError(error);
   }
   if (error) {
      _endOfStream = true;
   }
   _asyncRead.ticksLeft.store(_asyncRead.timeoutTicks);
   return bytes;
}

void GenericStream::AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) {
   if (length < 0) {
      throw InvalidArgumentException("Read buffer size must be non-negative");
   }
   Locker lock(this);
   Ref<StreamIoObject> object =
       PrepareIoObject(PREP_IO_READ | (completion.IsNull() ? PREP_IO_WAIT : 0));
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log2(log, Service::Level::Trivia, "AsyncRead; %1, bytes: %2", object, length);
   }
   Ref<GenericStream> self(this);
   auto handler = [self](bool readReady) {
      return IoObjectHandler(ThreadPoolWorkBinder::Bind2(
          ThreadPoolAsio::kIoGroup,
          [self, readReady](const boost::system::error_code& error, std::size_t bytes) {
             self->OnReadDone(error, bytes, readReady);
          }));
   };
   try {
      bool started = false;
      if (_endOfStream) {
         length = 0;
      } else if (length == 0) {
         try {
            object->AsyncWaitReadable(handler(true));
            started = true;
         } catch (const NotSupportedException&) {
            // It cannot wait for readability: a zero-length read instead.
         }
      }
      if (!started) {
         object->AsyncReadSome(boost::asio::buffer(buffer, static_cast<std::size_t>(length)),
                               handler(false));
      }
   } catch (...) {
      _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
      throw;
   }
   readFun = completion;
}

void GenericStream::AsyncWrite(const void* data, int32_t length,
                               const WriteCompletion& completion) {
   if (length < 1) {
      throw InvalidArgumentException("Write buffer length must be positive");
   }
   Locker lock(this);
   Ref<StreamIoObject> object = PrepareIoObject(completion.IsNull() ? PREP_IO_WAIT : 0);
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Service::Log2(log, Service::Level::Trivia, "AsyncWrite; %1, bytes: %2", object, length);
   }
   Ref<GenericStream> self(this);
   try {
      object->AsyncWrite(boost::asio::buffer(data, static_cast<std::size_t>(length)),
                         IoObjectHandler(ThreadPoolWorkBinder::Bind2(
                             ThreadPoolAsio::kIoGroup,
                             [self](const boost::system::error_code& error, std::size_t bytes) {
                                self->OnWriteDone(error, bytes);
                             })));
   } catch (...) {
      _asyncWrite.state.store(AsyncState::NONE, std::memory_order_relaxed);
      throw;
   }
   writeFun = completion;
}

void GenericStream::OnReadDone(const boost::system::error_code& error, std::size_t bytes,
                               bool readReady) {
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Ref<StreamIoObject> object;
      GetStreamIoObject(object);
      Service::Log5(log, Service::Level::Trivia,
                    "AsyncRead done; %1, e: %2(%3), bytes: %4, readReadyCb: %5", object,
                    AsioErrorCodeText(error), error.message(), static_cast<uint64_t>(bytes),
                    readReady);
   }
   boost::shared_ptr<Exception> failure;
   if (error && !IsEof(error)) {
      AsioErrorToException(error, failure);
   }
   Locker lock(this);
   if (error && !failure) {
      _endOfStream = true;
   }
   CompleteAsync(true, static_cast<int32_t>(bytes), failure.get());
}

void GenericStream::OnWriteDone(const boost::system::error_code& error, std::size_t bytes) {
   if (Service::Logger* log = IoLogAt(Service::Level::Trivia)) {
      Ref<StreamIoObject> object;
      GetStreamIoObject(object);
      Service::Log4(log, Service::Level::Trivia, "AsyncWrite done; %1, e: %2(%3), bytes: %4",
                    object, AsioErrorCodeText(error), error.message(),
                    static_cast<uint64_t>(bytes));
   }
   boost::shared_ptr<Exception> failure;
   AsioErrorToException(error, failure);
   Locker lock(this);
   CompleteAsync(false, static_cast<int32_t>(bytes), failure.get());
}

void GenericStream::Close() {
   Locker lock(this);
   try {
      CloseLocked();
   } catch (const boost::system::system_error& e) {
      ThrowIfAsioError(e);
   }
}

void GenericStream::CloseLocked() {
   if (Service::Logger* log = IoLogAt(Service::Level::Verbose)) {
      Service::Log1(log, Service::Level::Verbose, "Close; %1", _streamIoObject);
   }
   // The pending operations end through their handlers, with
   // operation-aborted (or as timed out when the ticker closed); blocking
   // ones learn it when they return.
   if (!_streamIoObject.IsNull() && _streamIoObject->IsOpen()) {
      _closedUnderRead = _blockingRead;
      _closedUnderWrite = _blockingWrite;
      _streamIoObject->Close();
   }
}

void GenericStream::GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                                   Ref<BindingInfo>& remote) {
   Ref<StreamIoObject> object;
   GetStreamIoObject(object);
   if (object.IsNull()) {
      throw NotInitializedException(kNotOpen);
   }
   if (!object->GetBindingInfo(type, local, remote)) {
      StreamBase::GetBindingInfo(type, local, remote);
   }
}

std::string GenericStream::ToString() const {
   auto* self = const_cast<GenericStream*>(this);
   Ref<StreamIoObject> object;
   // Also called with the lock held (traces, the ticker's log line).
   if (self->IsLocked()) {
      object = _streamIoObject;
   } else {
      self->GetStreamIoObject(object);
   }
   return object.IsNull() ? "(null)" : object->ToString();
}

void CreateGenericStream(StreamIoObject* object, Ref<GenericStream>& out) {
   Ref<GenericStream> stream(new GenericStream(object));
   stream->SetEofErrors(&DefaultEofError(), 1);
   out = stream;
}

}  // namespace Fundix::System
