// The three kinds of client response (sized, close-delimited, chunked) and
// the pool that ignores returned connections, behind ReadResponse.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "fundix/http/clientResponse.h"
#include "fundix/main/object.h"

namespace Fundix::Http {

class ClientResponseBase : public virtual ClientResponse, public ObjectImpl {
public:
   enum State : int32_t { BAD_STREAM = 0, END_OF_STREAM = 1, END_OF_RESPONSE = 2, READING = 3 };
   static constexpr uint64_t BUFFER_SIZE = 8192;

   ClientResponseBase(System::Stream* stream, HttpConnectionPool* pool, CookieStore* store,
                      ClientResponseHeader* header, const std::string& firstBodyBytes);
   ~ClientResponseBase() override;

   void Close() override;
   const ResponseCode& GetStatus() override { return _header->GetStatus(); }
   bool GetHeader(const std::string& name, std::string& value) override {
      return _header->GetHeader(name, value);
   }

   void SetBodyDeadline(int64_t timeoutUs, const std::string& text) override;
   void Cancel() override;
   int64_t GetTrailerBytes() override { return 0; }
   int64_t GetFramingBytes() override { return 0; }

   State GetState() const { return _state; }

protected:
   // The stream's Read, within the body's deadline when it has one; a read
   // that a cancel ended throws CanceledException.
   int32_t ReadStream(void* buffer, int32_t length);
   // Runs a read step; any exception sets BAD_STREAM on its way out.
   template <class Step>
   int32_t Guarded(Step step) {
      try {
         return step();
      } catch (...) {
         _state = BAD_STREAM;
         throw;
      }
   }
   // Throws NotInitializedException "Stream is not open/connected" once
   // closed, InvalidStateException for BAD_STREAM (with the stream's text
   // when withStream); true when the body already ended.
   bool CheckReadable(bool withStream) const;
   // "<text>; <stream>".
   std::string WithStream(const char* text) const;
   int32_t TakeBuffered(char* buffer, uint64_t most);
   uint64_t Buffered() const { return _dataBufLen - _dataBufPos; }

   Ref<System::Stream> _stream;
   Ref<HttpConnectionPool> _pool;
   Ref<CookieStore> _cookieStore;
   Ref<ClientResponseHeader> _header;
   State _state = READING;
   char _dataBuf[BUFFER_SIZE];
   uint64_t _dataBufPos = 0;
   uint64_t _dataBufLen = 0;

private:
   class Deadline;
   // True when the deadline passed or ended a read, so that the connection
   // must not be reused.
   bool DeadlineCut() const;

   // The stream's Read, within the body's deadline when it has one.
   int32_t ReadWithinDeadline(void* buffer, int32_t length);
   // Throws CanceledException once Cancel came.
   void ThrowIfCanceled() const;

   Ref<Deadline> _deadline;
   bool _cutByDeadline = false;
   // Guards the changes of _stream (Close) against Cancel, which another
   // thread may call: the reader's own uses of _stream need no lock. Taken
   // before the stream's and the pool's locks.
   std::mutex _cancelLock;
   std::atomic<bool> _canceled{false};
};

class ClientResponseWithoutSizeImpl : public ClientResponseBase {
public:
   using ClientResponseBase::ClientResponseBase;
   int32_t Read(void* buffer, int32_t length) override;
};

class ClientResponseWithSizeImpl : public ClientResponseBase {
public:
   ClientResponseWithSizeImpl(System::Stream* stream, HttpConnectionPool* pool,
                              CookieStore* store, ClientResponseHeader* header,
                              const std::string& firstBodyBytes, int64_t length);
   int32_t Read(void* buffer, int32_t length) override;

private:
   int64_t _bytesLeft;
};

class ChunkedClientResponseImpl : public ClientResponseBase {
public:
   // The trivia lines of the chunk reader are written for this many chunks
   // of a response; the rest are counted, and the count written once.
   static constexpr uint64_t kTracedChunks = 4;

   using ClientResponseBase::ClientResponseBase;
   ~ChunkedClientResponseImpl() override { ReportUntraced(); }
   int32_t Read(void* buffer, int32_t length) override;
   void Close() override {
      ReportUntraced();
      ClientResponseBase::Close();
   }
   uint64_t GetChunkSize() const { return _chunkSize; }
   int64_t GetTrailerBytes() override { return _trailerBytes; }
   int64_t GetFramingBytes() override { return _framingBytes; }

private:
   void ReadChunkSize();
   int32_t ReadChunkData(char* buffer, int32_t length);
   // True when bytes are left in the buffer after the final line, which may
   // have at most BUFFER_SIZE bytes with its CR LF (InvalidStateException
   // "Cannot find end of trailer" beyond).
   bool FinishBody();
   // One stream read into the free rest of the buffer; a read of nothing
   // throws TruncatedResponseException with text (and the stream's text form
   // when withStream).
   void FillBuffer(const char* text, bool withStream);
   // A trivia line of the chunk reader: written for the first chunks,
   // counted after them.
   template <class... Values>
   void Trace(const char* format, const Values&... values);
   void ReportUntraced();

   uint64_t _chunkSize = 0;
   uint64_t _chunkRead = 0;
   // Chunk-size lines read; a response of many small chunks would otherwise
   // write several trivia lines for every chunk.
   uint64_t _chunks = 0;
   uint64_t _untracedLines = 0;
   int64_t _trailerBytes = 0;
   int64_t _framingBytes = 0;
};

// Returned connections are ignored; nothing else is ever asked of it.
class DummyPool : public virtual HttpConnectionPool, public ObjectImpl {
public:
   void WaitForConnection(ConnectionSpec*, Ref<System::Stream>&) override;
   void GetConnection(ConnectionSpec*, const ConnectionCompletion&,
                      Ref<PendingRequestItem>&) override;
   void ReturnConnection(System::Stream*) override {}
   void CloseIdleConnections(ConnectionSpec*) override;
   void GetBindingInfo(ConnectionSpec*, const std::type_info&, Ref<System::BindingInfo>&,
                       Ref<System::BindingInfo>&) override;
   void SetIdleTimeout(int64_t) override;
   void CollectStats(PerfCounter::LwStatsBuilder&) override;
};

// Reads a chunk-size line: optional leading white space, an optional "0x",
// hexadecimal digits, anything after them ignored (chunk extensions). False
// for no digit, a sign, or a value beyond 63 bits.
bool ParseChunkSize(const char* text, size_t length, uint64_t& out);

}  // namespace Fundix::Http
