#include "fundix/http/clientResponse.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "fundix/http/clientResponseImpl.h"
#include "fundix/http/httpException.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/narrow.h"
#include "fundix/system/clock.h"
#include "lib/string/hexDigits.h"

namespace Fundix::Http {

using Service::Level::Error;
using Service::Level::Trivia;
using Service::Level::Verbose;
using Service::Level::Warning;

namespace {

constexpr const char* kBadStream = "Cannot read - GetState() == BAD_STREAM";

Service::Logger* Log() { return Service::GetDefaultLogger(); }

int32_t AsCount(uint64_t n) { return static_cast<int32_t>(n); }

}  // namespace

bool ParseChunkSize(const char* text, size_t length, uint64_t& out) {
   size_t i = 0;
   while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                         text[i] == '\n' || text[i] == '\v' || text[i] == '\f')) {
      i++;
   }
   bool sawDigit = false;
   if (i + 1 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      // The zero of "0x" is a digit of its own when no hex digit follows.
      sawDigit = true;
      i += 2;
   }
   uint64_t value = 0;
   for (; i < length; i++) {
      int digit = HexDigits_Value(text[i]);
      if (digit < 0) {
         break;
      }
      // A size beyond 63 bits is refused rather than wrapped or clamped.
      if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4)) {
         return false;
      }
      value = value * 16 + static_cast<uint64_t>(digit);
      sawDigit = true;
   }
   if (!sawDigit) {
      return false;
   }
   out = value;
   return true;
}

// The deadline of a body, kept by the thread that reads it: a read waits for
// its completion at most until the deadline, then closes the stream, which
// ends the read under way, and waits for that end before the buffer is given
// back. (A timer of the pool would need a free task thread to close the
// stream, and when every task thread waits on an answer none is left.)
class ClientResponseBase::Deadline : public ObjectImpl {
public:
   Deadline(int64_t timeoutUs, const std::string& text)
       : _at(System::GetMonotonicTimeMicros() + timeoutUs), _text(text) {}

   int64_t Left() const { return std::max<int64_t>(0, _at - System::GetMonotonicTimeMicros()); }
   bool Passed() const { return System::GetMonotonicTimeMicros() >= _at; }
   [[noreturn]] void Throw() const { throw TimeoutException(_text); }

private:
   const int64_t _at;
   const std::string _text;
};

namespace {

// One asynchronous read and its end, which the reading thread waits for.
// The completion runs on an I/O thread of the pool, or inside AsyncRead.
class ReadEnd : public ObjectImpl {
public:
   void Complete(Exception* error, int32_t count) {
      {
         std::lock_guard<std::mutex> lock(_mutex);
         _error.reset(error != nullptr ? error->Clone() : nullptr);
         _count = count;
         _done = true;
      }
      _ended.notify_all();
   }
   // False when the time passed first.
   bool WaitFor(int64_t micros) {
      std::unique_lock<std::mutex> lock(_mutex);
      return _ended.wait_for(lock, std::chrono::microseconds(micros), [this] { return _done; });
   }
   void Wait() {
      std::unique_lock<std::mutex> lock(_mutex);
      _ended.wait(lock, [this] { return _done; });
   }
   // The count, or the read's failure thrown.
   int32_t Result() {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_error) {
         _error->Throw();
      }
      return _count;
   }

private:
   std::mutex _mutex;
   std::condition_variable _ended;
   bool _done = false;
   int32_t _count = 0;
   std::unique_ptr<Exception> _error;
};

}  // namespace

ClientResponseBase::ClientResponseBase(System::Stream* stream, HttpConnectionPool* pool,
                                       CookieStore* store, ClientResponseHeader* header,
                                       const std::string& firstBodyBytes)
    : _stream(stream), _pool(pool), _cookieStore(store), _header(header) {
   FUNDIX_ASSERT(_stream != nullptr);
   FUNDIX_ASSERT(firstBodyBytes.size() <= BUFFER_SIZE);
   if (_cookieStore != nullptr) {
      std::deque<Ref<Cookie>> cookies;
      _header->GetCookies(cookies);
      for (const Ref<Cookie>& cookie : cookies) {
         _cookieStore->AddCookie(cookie.Get());
      }
   }
   memcpy(_dataBuf, firstBodyBytes.data(), firstBodyBytes.size());
   _dataBufLen = firstBodyBytes.size();
}

ClientResponseBase::~ClientResponseBase() {
   try {
      Close();
   } catch (const Exception& e) {
      Service::Log1(Log(), Warning, "Closing a response failed: %1", std::string(e.what()));
      if (_stream != nullptr) {
         _stream->Close();
         _stream = nullptr;
      }
   }
}

void ClientResponseBase::Close() {
   Ref<System::Stream> stream;
   {
      // From here on a cancel finds nothing to close; one that came before
      // keeps the connection from the pool.
      std::lock_guard<std::mutex> lock(_cancelLock);
      stream.Swap(_stream);
   }
   if (stream == nullptr) {
      return;
   }
   const bool canceled = _canceled.load();
   const bool cut = DeadlineCut() || canceled;
   if (_state == END_OF_RESPONSE) {
      int32_t code = _header->GetStatusCode();
      std::string connection;
      bool reusable = !cut && !(code >= 400 && code <= 599);
      if (reusable && _header->GetHeader("Connection", connection)) {
         std::transform(connection.begin(), connection.end(), connection.begin(),
                        [](unsigned char c) { return static_cast<char>(tolower(c)); });
         reusable = connection != "close";
      }
      if (reusable) {
         _pool->ReturnConnection(stream.Get());
      } else {
         stream->Close();
      }
      return;
   }
   if (_state == READING && !canceled) {
      Service::Log1(Log(), Warning, "Closing Response processing in unexpected state: %1",
                    static_cast<int32_t>(_state));
   }
   stream->Close();
}

void ClientResponseBase::SetBodyDeadline(int64_t timeoutUs, const std::string& text) {
   FUNDIX_ASSERT(timeoutUs >= 0);
   if (_stream == nullptr) {
      return;
   }
   _deadline = new Deadline(timeoutUs, text);
}

void ClientResponseBase::Cancel() {
   std::lock_guard<std::mutex> lock(_cancelLock);
   if (_stream == nullptr) {
      return;
   }
   _canceled.store(true);
   try {
      // Ends a read under way on the reading thread.
      _stream->Close();
   } catch (const Exception&) {
      // The connection is given up either way.
   }
}

void ClientResponseBase::ThrowIfCanceled() const {
   if (_canceled.load()) {
      throw CanceledException();
   }
}

bool ClientResponseBase::DeadlineCut() const {
   return _deadline != nullptr && (_cutByDeadline || _deadline->Passed());
}

int32_t ClientResponseBase::ReadStream(void* buffer, int32_t length) {
   ThrowIfCanceled();
   int32_t n;
   try {
      n = ReadWithinDeadline(buffer, length);
   } catch (const Exception&) {
      // The read a cancel ended, or one it refused as it began.
      ThrowIfCanceled();
      throw;
   }
   // A cancel's close may also end a read as an end of the stream would.
   ThrowIfCanceled();
   return n;
}

int32_t ClientResponseBase::ReadWithinDeadline(void* buffer, int32_t length) {
   if (_deadline == nullptr) {
      return _stream->Read(buffer, length);
   }
   if (_deadline->Passed()) {
      _deadline->Throw();
   }
   Ref<ReadEnd> end(new ReadEnd());
   _stream->AsyncRead(buffer, length,
                      System::Stream::ReadCompletion(
                          [end](System::Stream*, Exception* error, int32_t count) {
                             end->Complete(error, count);
                          }));
   if (!end->WaitFor(_deadline->Left())) {
      _cutByDeadline = true;
      _stream->Close();
      // Until the read has ended, the stream may still write into buffer.
      end->Wait();
      _deadline->Throw();
   }
   int32_t n;
   try {
      n = end->Result();
   } catch (const Exception&) {
      // A read failed by a close that raced the deadline is the deadline's.
      if (_deadline->Passed()) {
         _deadline->Throw();
      }
      throw;
   }
   if (n <= 0 && _deadline->Passed()) {
      _deadline->Throw();
   }
   return n;
}

bool ClientResponseBase::CheckReadable(bool withStream) const {
   if (_stream == nullptr) {
      // Closed: refused as a closed stream refuses reads.
      throw NotInitializedException("Stream is not open/connected");
   }
   ThrowIfCanceled();
   if (_state == BAD_STREAM) {
      if (withStream) {
         throw InvalidStateException(WithStream(kBadStream));
      }
      throw InvalidStateException(kBadStream);
   }
   return _state == END_OF_STREAM || _state == END_OF_RESPONSE;
}

std::string ClientResponseBase::WithStream(const char* text) const {
   return std::string(text) + "; " + (_stream != nullptr ? _stream->ToString() : "(null)");
}

int32_t ClientResponseBase::TakeBuffered(char* buffer, uint64_t most) {
   uint64_t n = std::min(most, Buffered());
   memcpy(buffer, _dataBuf + _dataBufPos, n);
   _dataBufPos += n;
   return AsCount(n);
}

ClientResponseWithSizeImpl::ClientResponseWithSizeImpl(System::Stream* stream,
                                                       HttpConnectionPool* pool,
                                                       CookieStore* store,
                                                       ClientResponseHeader* header,
                                                       const std::string& firstBodyBytes,
                                                       int64_t length)
    : ClientResponseBase(stream, pool, store, header, firstBodyBytes), _bytesLeft(length) {
   FUNDIX_ASSERT(_bytesLeft >= 0);
}

int32_t ClientResponseWithSizeImpl::Read(void* buffer, int32_t length) {
   FUNDIX_ASSERT(length > 0);
   if (CheckReadable(false)) {
      return -1;
   }
   auto ended = [this] {
      // Bytes buffered beyond the declared length belong to nothing this
      // connection can still deliver: it is closed instead of reused.
      _state = Buffered() > 0 ? END_OF_STREAM : END_OF_RESPONSE;
   };
   if (_bytesLeft == 0) {
      ended();
      return -1;
   }
   return Guarded([&] {
      uint64_t most = std::min(static_cast<uint64_t>(length), static_cast<uint64_t>(_bytesLeft));
      int32_t n;
      if (Buffered() > 0) {
         n = TakeBuffered(static_cast<char*>(buffer), most);
      } else {
         n = ReadStream(buffer, AsCount(most));
         if (n <= 0) {
            throw TruncatedResponseException(WithStream("A truncated HTTP response was received"));
         }
      }
      FUNDIX_ASSERT(n <= _bytesLeft);
      _bytesLeft -= n;
      if (_bytesLeft == 0) {
         ended();
      }
      return n;
   });
}

int32_t ClientResponseWithoutSizeImpl::Read(void* buffer, int32_t length) {
   FUNDIX_ASSERT(length > 0);
   if (CheckReadable(true)) {
      return -1;
   }
   return Guarded([&] {
      if (Buffered() > 0) {
         return TakeBuffered(static_cast<char*>(buffer), static_cast<uint64_t>(length));
      }
      int32_t n = ReadStream(buffer, length);
      if (n <= 0) {
         _state = END_OF_STREAM;
         return 0;
      }
      return n;
   });
}

int32_t ChunkedClientResponseImpl::Read(void* buffer, int32_t length) {
   FUNDIX_ASSERT(length > 0);
   if (CheckReadable(true)) {
      return -1;
   }
   return Guarded([&] {
      if (_chunkRead == _chunkSize) {
         ReadChunkSize();
         if (_chunkSize == 0) {
            _state = FinishBody() ? END_OF_STREAM : END_OF_RESPONSE;
            return -1;
         }
      }
      return ReadChunkData(static_cast<char*>(buffer), length);
   });
}

template <class... Values>
void ChunkedClientResponseImpl::Trace(const char* format, const Values&... values) {
   if (_chunks > kTracedChunks) {
      _untracedLines++;
      return;
   }
   if constexpr (sizeof...(Values) == 1) {
      Service::Log1(Log(), Trivia, format, values...);
   } else {
      Service::Log2(Log(), Trivia, format, values...);
   }
}

void ChunkedClientResponseImpl::FillBuffer(const char* text, bool withStream) {
   int32_t n = ReadStream(_dataBuf + _dataBufLen, AsCount(BUFFER_SIZE - _dataBufLen));
   if (n <= 0) {
      // The stream's text form is made only for the error: it asks the
      // socket for both its addresses.
      throw TruncatedResponseException(withStream ? WithStream(text) : std::string(text));
   }
   Trace("Read %1 bytes from stream", n);
   _dataBufLen += static_cast<uint64_t>(n);
}

void ChunkedClientResponseImpl::ReportUntraced() {
   if (_untracedLines == 0) {
      return;
   }
   Service::Log2(Log(), Trivia, "Left out %1 trivia lines of the %2 chunks after the first ones",
                 _untracedLines, _chunks - kTracedChunks);
   _untracedLines = 0;
}

void ChunkedClientResponseImpl::ReadChunkSize() {
   _chunks++;
   for (;;) {
      Trace("Looking in buffer (pos %1 len %2) for chunk size", _dataBufPos, _dataBufLen);
      for (uint64_t i = _dataBufPos; i + 1 < _dataBufLen; i++) {
         if (_dataBuf[i] == '\r' && _dataBuf[i + 1] == '\n') {
            Trace("Found chunk size starting at %1 and ending at %2", _dataBufPos, i + 2);
            uint64_t size = 0;
            if (!ParseChunkSize(_dataBuf + _dataBufPos, i + 2 - _dataBufPos, size)) {
               throw InvalidStateException(WithStream("Invalid chunk size"));
            }
            Trace("Read chunk size: %1", size);
            _framingBytes += static_cast<int64_t>(i + 2 - _dataBufPos);
            _chunkSize = size;
            _dataBufPos = i + 2;
            _chunkRead = 0;
            return;
         }
      }
      uint64_t held = Buffered();
      memmove(_dataBuf, _dataBuf + _dataBufPos, held);
      _dataBufPos = 0;
      _dataBufLen = held;
      if (held >= BUFFER_SIZE) {
         throw InvalidStateException(WithStream("Cannot find chunk size"));
      }
      FillBuffer("While determining chunk size, truncated HTTP response", true);
   }
}

int32_t ChunkedClientResponseImpl::ReadChunkData(char* buffer, int32_t length) {
   FUNDIX_ASSERT(GetChunkSize() > 0);
   FUNDIX_ASSERT(_chunkRead <= _chunkSize);
   Trace("Asked to read %1 chars", length);
   uint64_t want = std::min(static_cast<uint64_t>(length), _chunkSize - _chunkRead + 2);
   int32_t got = TakeBuffered(buffer, want);
   Trace("Found %1 chars in buffer", got);
   if (static_cast<uint64_t>(got) < want) {
      int32_t n = ReadStream(buffer + got, AsCount(want - static_cast<uint64_t>(got)));
      if (n <= 0) {
         throw TruncatedResponseException(
             WithStream("While reading chunk, a truncated HTTP response was received"));
      }
      Trace("Read %1 chars from stream", n);
      got += n;
   }
   _chunkRead += static_cast<uint64_t>(got);
   if (_chunkRead < _chunkSize) {
      return got;
   }
   // The count holds k bytes of the chunk's closing CR LF: take them out of
   // the caller's data and complete the pair from the buffer or the stream.
   uint64_t k = _chunkRead - _chunkSize;
   Trace("Read %1 terminals so far", k);
   _chunkRead = _chunkSize;
   got -= AsCount(k);
   char terminal[2];
   memcpy(terminal, buffer + got, k);
   int32_t numTermRead = AsCount(k);
   int32_t cached = TakeBuffered(terminal + numTermRead, static_cast<uint64_t>(2 - numTermRead));
   Trace("Found %1 terminals in cache", cached);
   numTermRead += cached;
   while (numTermRead < 2) {
      int32_t n = ReadStream(terminal + numTermRead, 2 - numTermRead);
      if (n <= 0) {
         throw TruncatedResponseException(
             WithStream("While reading chunk terminal, truncated HTTP response"));
      }
      Trace("Read %1 terminals from stream", n);
      numTermRead += n;
   }
   FUNDIX_ASSERT(2 == numTermRead);
   if (terminal[0] != '\r' || terminal[1] != '\n') {
      throw InvalidStateException(WithStream("Chunk terminals absent"));
   }
   _framingBytes += 2;
   Trace("Returning %1 chars read", got);
   return got;
}

bool ChunkedClientResponseImpl::FinishBody() {
   FUNDIX_ASSERT(GetChunkSize() == 0);
   // Consumes up to and including the first CR LF: the final empty line of a
   // body without trailer fields. The line is held in the buffer, and so
   // bounded like a chunk-size line, which a peer could otherwise send
   // without end; no read returns its bytes as the body's, GetTrailerBytes
   // tells their number.
   uint64_t end = 0;
   uint64_t from = _dataBufPos;
   while (end == 0) {
      for (uint64_t i = from; end == 0 && i + 1 < _dataBufLen; i++) {
         if (_dataBuf[i] == '\r' && _dataBuf[i + 1] == '\n') {
            end = i + 2;
         }
      }
      if (end == 0) {
         uint64_t held = Buffered();
         memmove(_dataBuf, _dataBuf + _dataBufPos, held);
         _dataBufPos = 0;
         _dataBufLen = held;
         if (held >= BUFFER_SIZE) {
            throw InvalidStateException(WithStream("Cannot find end of trailer"));
         }
         // Searched already but for the last byte, which may be the CR.
         from = held > 0 ? held - 1 : 0;
         FillBuffer("While reading last chunk, received truncated HTTP response", false);
      }
   }
   // The line's bytes but its CR LF, and what arrived behind it.
   _trailerBytes = static_cast<int64_t>(end - _dataBufPos - 2 + (_dataBufLen - end));
   _framingBytes += 2;
   _dataBufPos = end;
   if (Buffered() == 0) {
      return false;
   }
   // The left-over bytes may carry another session's data: their number
   // only is logged.
   Service::LogTextIfEnabled(Log(), Error, "Data left in internal read buffer, after end-of-response.");
   Service::Log1(Log(), Verbose, "Bytes left in the buffer: %1", Buffered());
   return true;
}

void DummyPool::WaitForConnection(ConnectionSpec*, Ref<System::Stream>&) {
   FUNDIX_NOT_IMPLEMENTED();
}
void DummyPool::GetConnection(ConnectionSpec*, const ConnectionCompletion&,
                              Ref<PendingRequestItem>&) {
   FUNDIX_NOT_IMPLEMENTED();
}
void DummyPool::CloseIdleConnections(ConnectionSpec*) { FUNDIX_NOT_IMPLEMENTED(); }
void DummyPool::GetBindingInfo(ConnectionSpec*, const std::type_info&, Ref<System::BindingInfo>&,
                               Ref<System::BindingInfo>&) {
   FUNDIX_NOT_IMPLEMENTED();
}
void DummyPool::SetIdleTimeout(int64_t) { FUNDIX_NOT_IMPLEMENTED(); }
void DummyPool::CollectStats(PerfCounter::LwStatsBuilder&) { FUNDIX_NOT_IMPLEMENTED(); }

void CreateClientResponse(System::Stream* stream, HttpConnectionPool* pool, CookieStore* store,
                          ClientResponseHeader* header, const std::string& firstBodyBytes,
                          Ref<ClientResponse>& out) {
   int32_t code = header->GetStatusCode();
   if (code == 204 || code == 304) {
      // No body by HTTP/1.1 framing, whatever the fields say: the connection
      // is reusable at once instead of waiting for a close.
      out = new ClientResponseWithSizeImpl(stream, pool, store, header, firstBodyBytes, 0);
   } else if (header->IsChunked()) {
      out = new ChunkedClientResponseImpl(stream, pool, store, header, firstBodyBytes);
   } else if (int64_t length = header->GetContentLength(); length >= 0) {
      out = new ClientResponseWithSizeImpl(stream, pool, store, header, firstBodyBytes, length);
   } else {
      out = new ClientResponseWithoutSizeImpl(stream, pool, store, header, firstBodyBytes);
   }
}

void ReadResponse(System::Stream* stream, CookieStore* store, Ref<ClientResponse>& out) {
   constexpr int32_t kBufferSize = 8192;
   std::string buffer(kBufferSize, '\0');
   int32_t cursor = 0;
   bool lineHasContent = false;
   bool sawContent = false;
   for (;;) {
      if (cursor == kBufferSize) {
         throw MalformedHeaderException("Header was too big");
      }
      int32_t n = stream->Read(buffer.data() + cursor, kBufferSize - cursor);
      if (n <= 0) {
         throw MalformedHeaderException("Remote server closed connection after " +
                                        std::to_string(cursor) + " response bytes read");
      }
      for (int32_t end = cursor + n; cursor < end; cursor++) {
         char c = buffer[static_cast<size_t>(cursor)];
         if (c == '\0') {
            throw MalformedHeaderException("Invalid value 0");
         }
         if (c == '\n') {
            if (!lineHasContent && sawContent) {
               Ref<ClientResponseHeader> header = new ClientResponseHeader();
               header->Parse(ResponseHeaderForParser(buffer.substr(0, static_cast<size_t>(cursor))));
               Ref<HttpConnectionPool> pool = new DummyPool();
               CreateClientResponse(stream, pool.Get(), store, header.Get(),
                                    buffer.substr(static_cast<size_t>(cursor) + 1,
                                                  static_cast<size_t>(end - cursor - 1)),
                                    out);
               return;
            }
            lineHasContent = false;
         } else if (c != ' ' && c != '\r') {
            lineHasContent = true;
            sawContent = true;
         }
      }
   }
}

}  // namespace Fundix::Http
