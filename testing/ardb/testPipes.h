// Pipe records (IArdbPipe2) for the Ardb library's tests, behaving as the
// runtime's pipe adapter does: one outgoing and one incoming pipe buffer,
// flags for what is ready, blocking and asynchronous sends and receives,
// and completions that call the library back, which then takes the
// result over with CompleteOperation on the completing thread.
//
//  - SocketPipe works over one end of a socket: asynchronous receives are
//    watched by a poll loop of its own and sends run on a writer thread,
//    so completions arrive on those threads. SocketPipe::Pair joins two.
//  - ScriptedPipe works over bytes the test queues (as a peer would send
//    them) and records what the library sends; its completions run on the
//    thread that calls Run, and a blocking receive with nothing queued
//    finds the peer gone.
//
// The library holds a pipe by AddRef/Release; the last Release closes it
// (the peer then sees the end of its stream). The test owns the object and
// destroys it after the library has let go.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/ardb/ardbPipe.h"
#include "lib/ardb/ardbPipeBuf.h"
#include "lib/ardb/ardbResult.h"
#include "testing/ardb/pollLoop.h"

namespace ArdbTesting {

// The strings of every whole message in the bytes, as the library's
// reading side sees them (the empty string and a null one alike).
inline std::vector<std::string> StringsOf(const std::string& bytes, bool compressed = false) {
   std::vector<std::string> strings;
   ArdbPipeBuf* reader = ArdbPipeBuf_New(false, compressed);
   if (ArdbPipeBuf_Feed(reader, bytes.data(), static_cast<uint32_t>(bytes.size())) == ARDB_OK) {
      ArdbHeap heap;
      ArdbHeap_InitDefault(&heap);
      int32_t result;
      do {
         char* text = nullptr;
         result = ArdbPipeBuf_AllocReadStr(reader, &heap, &text);
         if (result >= 0) {
            strings.emplace_back(text == nullptr ? "" : text);
         }
         free(text);
      } while (result == ARDB_OK);
   }
   ArdbPipeBuf_Free(reader);
   return strings;
}

// One message of the strings, framed as a peer sends it.
inline std::string MessageOf(const std::vector<std::string>& strings) {
   std::string bytes;
   for (const std::string& text : strings) {
      char header[16];
      snprintf(header, sizeof header, "%zx ", text.size());
      bytes += header + text;
   }
   bytes += '\0';
   return bytes;
}

// A finished send or receive, handed to the library's callback.
struct PipeCompletion {
   int32_t type = ARDB_PIPE_COMPLETE_READ;  // or ARDB_PIPE_COMPLETE_WRITE
   bool error = false;
   std::string bytes;      // received bytes; empty for the end of the stream
   bool consumed = false;  // taken over already (by a blocking wait)
};

// What both pipes share: the record, the buffers, the flags and the
// string and completion rules.
class PipeBase {
public:
   explicit PipeBase(bool compressed) {
      _record.owner = this;
      IArdbPipe2& p = _record.pipe;
      p.AddRef = [](IArdbPipe2* pipe) { Self(pipe)->_references.fetch_add(1); };
      p.Release = [](IArdbPipe2* pipe) {
         if (Self(pipe)->_references.fetch_sub(1) == 1) {
            Self(pipe)->Close();
         }
      };
      p.WriteStr = [](IArdbPipe2* pipe, const char* text) { return Self(pipe)->WriteStr(text); };
      p.ReadStr = [](IArdbPipe2* pipe, char* buffer, int32_t size) {
         return Self(pipe)->TakeString(
             [&](ArdbPipeBuf* in) { return ArdbPipeBuf_ReadStr(in, buffer, size); });
      };
      p.AllocReadStr = [](IArdbPipe2* pipe, ArdbHeap* heap, char** out) {
         return Self(pipe)->TakeString(
             [&](ArdbPipeBuf* in) { return ArdbPipeBuf_AllocReadStr(in, heap, out); });
      };
      p.Write = [](IArdbPipe2* pipe, uint32_t timeoutMs) { return Self(pipe)->Write(timeoutMs); };
      p.Read = [](IArdbPipe2* pipe, uint32_t timeoutMs) { return Self(pipe)->Read(timeoutMs); };
      p.InitiateWrite = [](IArdbPipe2* pipe, ArdbPipeFn function, void* data) {
         return Self(pipe)->InitiateWrite(function, data);
      };
      p.InitiateRead = [](IArdbPipe2* pipe, ArdbPipeFn function, void* data) {
         return Self(pipe)->InitiateRead(function, data);
      };
      p.CompleteOperation = [](IArdbPipe2* pipe, int32_t type) {
         return Self(pipe)->CompleteOperation(type);
      };
      p.TimedWaitWrite = [](IArdbPipe2* pipe, uint32_t timeoutMs) {
         return Self(pipe)->TimedWaitWrite(timeoutMs);
      };
      p.GetFlags = [](IArdbPipe2* pipe) { return Self(pipe)->Flags(); };
      _in = ArdbPipeBuf_New(false, compressed);
      _out = ArdbPipeBuf_New(true, compressed);
   }
   virtual ~PipeBase() {
      ArdbPipeBuf_Free(_in);
      ArdbPipeBuf_Free(_out);
   }
   PipeBase(const PipeBase&) = delete;
   PipeBase& operator=(const PipeBase&) = delete;

   IArdbPipe2* Pipe() { return &_record.pipe; }
   int References() const { return _references.load(); }
   // Every byte the library received through this pipe, as on the stream.
   std::string ReceivedBytes() {
      std::lock_guard<std::mutex> hold(_mutex);
      return _received;
   }
   bool Closed() const { return _closed.load(); }
   uint32_t Flags() const {
      uint32_t flags = _flags.load();
      if (_readInitiated.load()) flags |= ARDB_PIPE_READ_INITIATED;
      if (_writeInitiated.load()) flags |= ARDB_PIPE_WRITE_INITIATED;
      return flags;
   }

protected:
   // The transport.
   virtual void OnClose() = 0;
   // Sends the bytes; false when the stream failed.
   virtual bool Send(const std::string& bytes, uint32_t timeoutMs) = 0;
   // Waits for the next received bytes: 0 and the bytes (empty for the end
   // of the stream), or a negative code.
   virtual int32_t ReceiveBlocking(uint32_t timeoutMs, std::string* bytes) = 0;
   // Starts watching for received bytes (a read is initiated), and stops.
   virtual void Watch() = 0;
   virtual void Unwatch() = 0;
   // Hands the composed message to the transport's sender.
   virtual void StartSending(std::string bytes) = 0;

   // Calls the library's callback for a completion on this thread.
   void Deliver(const std::shared_ptr<PipeCompletion>& completion) {
      ArdbPipeFn function;
      void* data;
      {
         std::lock_guard<std::mutex> hold(_mutex);
         bool read = completion->type == ARDB_PIPE_COMPLETE_READ;
         function = read ? _readFn : _writeFn;
         data = read ? _readData : _writeData;
      }
      Current() = completion.get();
      function(data);
      Current() = nullptr;
   }

   // A finished send, on its way to the library; a blocking wait takes it
   // over when it comes first.
   void Sent(const std::shared_ptr<PipeCompletion>& completion) {
      std::lock_guard<std::mutex> hold(_mutex);
      _pendingWrite = completion;
      _changed.notify_all();
   }
   bool ReadInitiated() const { return _readInitiated.load(); }
   bool WriteInitiated() const { return _writeInitiated.load(); }

   std::mutex _mutex;
   std::condition_variable _changed;
   std::shared_ptr<PipeCompletion> _pendingRead;
   std::shared_ptr<PipeCompletion> _pendingWrite;
   std::string _received;

private:
   struct Record {
      IArdbPipe2 pipe{};
      PipeBase* owner = nullptr;
   };
   static PipeBase* Self(IArdbPipe2* pipe) { return reinterpret_cast<Record*>(pipe)->owner; }
   static PipeCompletion*& Current() {
      static thread_local PipeCompletion* current = nullptr;
      return current;
   }

   void Close() {
      _closed.store(true);
      OnClose();
   }

   void Set(uint32_t bits) { _flags.fetch_or(bits); }
   void Clear(uint32_t bits) { _flags.fetch_and(~bits); }

   int32_t WriteStr(const char* text) {
      if ((_flags.load() & ARDB_PIPE_WRITE_OK) == 0) {
         return ARDB_E_PIPE_WOULD_BLOCK;
      }
      int32_t result = ArdbPipeBuf_WriteStr(_out, text);
      Set(result < 0 ? ARDB_PIPE_PIPE_ERROR : ARDB_PIPE_DATA_PENDING);
      return result;
   }

   template <typename Read>
   int32_t TakeString(Read read) {
      if ((_flags.load() & ARDB_PIPE_MESSAGE_READY) == 0) {
         return ARDB_E_PIPE_WOULD_BLOCK;
      }
      int32_t result = read(_in);
      if (result == ARDB_E_BUFFER_TOO_SMALL) {
         return result;
      }
      if (result < 0) {
         Set(ARDB_PIPE_PIPE_ERROR);
      } else if (result == ARDB_FALSE) {
         Clear(ARDB_PIPE_MESSAGE_READY);
      }
      return result;
   }

   // The composed message with its end, or a negative code.
   int32_t EndMessage(std::string* bytes) {
      int32_t result = ArdbPipeBuf_EndMessage(_out);
      if (result < 0) {
         Set(ARDB_PIPE_PIPE_ERROR);
         return result;
      }
      bytes->assign(reinterpret_cast<const char*>(ArdbPipeBuf_GetUnread(_out)),
                    ArdbPipeBuf_GetUnreadLength(_out));
      return ARDB_OK;
   }

   void MarkSent() {
      Set(ARDB_PIPE_WRITE_OK);
      Clear(ARDB_PIPE_DATA_PENDING);
      ArdbPipeBuf_Reset(_out, 0, 0);
   }

   int32_t Write(uint32_t timeoutMs) {
      if (ArdbPipeBuf_IsEmpty(_out)) {
         return ARDB_OK;
      }
      if ((_flags.load() & ARDB_PIPE_WRITE_OK) == 0) {
         return ARDB_E_PIPE_WOULD_BLOCK;
      }
      std::string bytes;
      int32_t result = EndMessage(&bytes);
      if (result < 0) {
         return result;
      }
      if (!Send(bytes, timeoutMs)) {
         Clear(ARDB_PIPE_WRITE_OK);
         return ARDB_E_PIPE_WRITE_FAILED;
      }
      MarkSent();
      return ARDB_OK;
   }

   // Bytes received for a read; 0 when a message is whole, 1 when more are
   // needed, or a negative code.
   int32_t Take(const PipeCompletion& completion) {
      if (completion.error) {
         Set(ARDB_PIPE_PIPE_ERROR);
         return ARDB_E_PIPE_BROKEN;
      }
      if (completion.bytes.empty()) {
         return ARDB_E_PIPE_BROKEN;  // the end of the stream
      }
      {
         std::lock_guard<std::mutex> hold(_mutex);
         _received += completion.bytes;
      }
      int32_t result = ArdbPipeBuf_Feed(_in, completion.bytes.data(),
                                        static_cast<uint32_t>(completion.bytes.size()));
      if (result < 0) {
         Set(ARDB_PIPE_PIPE_ERROR);
      } else if (result == ARDB_OK) {
         Set(ARDB_PIPE_MESSAGE_READY);
      }
      return result;
   }

   int32_t Read(uint32_t timeoutMs) {
      while (true) {
         if ((_flags.load() & ARDB_PIPE_MESSAGE_READY) != 0) {
            return ARDB_OK;
         }
         // An initiated read is collected here: its bytes, when they
         // arrived already, or the next ones.
         std::shared_ptr<PipeCompletion> taken;
         bool watching = false;
         {
            std::lock_guard<std::mutex> hold(_mutex);
            if (_pendingRead != nullptr && !_pendingRead->consumed) {
               taken = _pendingRead;
               taken->consumed = true;
            }
            _pendingRead = nullptr;
            watching = _readInitiated.exchange(false);
         }
         if (watching && taken == nullptr) {
            Unwatch();
         }
         PipeCompletion received;
         received.type = ARDB_PIPE_COMPLETE_READ;
         if (taken != nullptr) {
            received = *taken;
         } else {
            int32_t result = ReceiveBlocking(timeoutMs, &received.bytes);
            if (result < 0) {
               return result;
            }
         }
         int32_t result = Take(received);
         if (result < 0 || result == ARDB_OK) {
            return result;
         }
      }
   }

   int32_t InitiateWrite(ArdbPipeFn function, void* data) {
      if (ArdbPipeBuf_IsEmpty(_out)) {
         return ARDB_OK;
      }
      if (_writeInitiated.load()) {
         return ARDB_E_IN_PROGRESS;
      }
      std::string bytes;
      int32_t result = EndMessage(&bytes);
      if (result < 0) {
         return result;
      }
      Clear(ARDB_PIPE_WRITE_OK);
      {
         std::lock_guard<std::mutex> hold(_mutex);
         _writeFn = function;
         _writeData = data;
         _pendingWrite = nullptr;
      }
      _writeInitiated.store(true);
      StartSending(std::move(bytes));
      return 1;
   }

   int32_t InitiateRead(ArdbPipeFn function, void* data) {
      {
         std::lock_guard<std::mutex> hold(_mutex);
         if (_readInitiated.load()) {
            return ARDB_E_IN_PROGRESS;
         }
         _readFn = function;
         _readData = data;
         _readInitiated.store(true);
      }
      Watch();
      return 1;
   }

   int32_t CompleteOperation(int32_t type) {
      PipeCompletion* completion = Current();
      if (completion == nullptr || completion->type != type) {
         return ARDB_E_INVALID_STATE;
      }
      {
         std::lock_guard<std::mutex> hold(_mutex);
         if (completion->consumed) {
            return ARDB_OK;  // a blocking wait took it over
         }
         completion->consumed = true;
         if (type == ARDB_PIPE_COMPLETE_WRITE) {
            _pendingWrite = nullptr;
            _writeInitiated.store(false);
         } else {
            _pendingRead = nullptr;
            _readInitiated.store(false);
         }
      }
      if (type == ARDB_PIPE_COMPLETE_WRITE) {
         if (completion->error) {
            Set(ARDB_PIPE_PIPE_ERROR);
            return ARDB_E_PIPE_BROKEN;
         }
         MarkSent();
         return ARDB_OK;
      }
      int32_t result = Take(*completion);
      if (result == ARDB_FALSE) {
         {
            std::lock_guard<std::mutex> hold(_mutex);
            _readInitiated.store(true);
         }
         Watch();
      }
      return result;
   }

   int32_t TimedWaitWrite(uint32_t timeoutMs) {
      std::shared_ptr<PipeCompletion> done;
      {
         std::unique_lock<std::mutex> hold(_mutex);
         if (!_writeInitiated.load()) {
            return ARDB_OK;
         }
         if (!_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [&] { return _pendingWrite != nullptr; })) {
            Clear(ARDB_PIPE_WRITE_OK);
            return ARDB_E_PIPE_WRITE_FAILED;
         }
         done = _pendingWrite;
         done->consumed = true;
         _pendingWrite = nullptr;
         _writeInitiated.store(false);
      }
      if (done->error) {
         Clear(ARDB_PIPE_WRITE_OK);
         return ARDB_E_PIPE_WRITE_FAILED;
      }
      MarkSent();
      return ARDB_OK;
   }

   Record _record;
   std::atomic<int> _references{0};
   std::atomic<bool> _closed{false};
   std::atomic<uint32_t> _flags{ARDB_PIPE_WRITE_OK};
   std::atomic<bool> _readInitiated{false};
   std::atomic<bool> _writeInitiated{false};
   ArdbPipeBuf* _in;
   ArdbPipeBuf* _out;
   ArdbPipeFn _readFn = nullptr;
   void* _readData = nullptr;
   ArdbPipeFn _writeFn = nullptr;
   void* _writeData = nullptr;
};

class SocketPipe : public PipeBase {
public:
   // Takes the descriptor over.
   explicit SocketPipe(int fd, bool compressed = false) : PipeBase(compressed), _fd(fd) {
      _writer = std::thread([this] { WriterLoop(); });
   }
   ~SocketPipe() override {
      shutdown(_fd, SHUT_RDWR);
      {
         std::lock_guard<std::mutex> hold(_mutex);
         _stop = true;
         _changed.notify_all();
      }
      _writer.join();
      _watcher.reset();  // joins the loop's thread
      close(_fd);
   }

      // Every byte the library sent through this pipe.
   std::string SentBytes() {
      std::lock_guard<std::mutex> hold(_mutex);
      return _sent;
   }

   // Two pipes joined by a socket pair.
   static std::pair<std::unique_ptr<SocketPipe>, std::unique_ptr<SocketPipe>> Pair(
       bool compressed = false) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
         return {};
      }
      return {std::make_unique<SocketPipe>(fds[0], compressed),
              std::make_unique<SocketPipe>(fds[1], compressed)};
   }

protected:
   void OnClose() override {
      Unwatch();
      shutdown(_fd, SHUT_RDWR);
   }

   bool Send(const std::string& bytes, uint32_t timeoutMs) override {
      {
         std::lock_guard<std::mutex> hold(_mutex);
         _sent += bytes;
      }
      size_t at = 0;
      while (at < bytes.size()) {
         pollfd ready{_fd, POLLOUT, 0};
         if (poll(&ready, 1, static_cast<int>(timeoutMs)) <= 0) {
            return false;
         }
         ssize_t sent = send(_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
         if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
         }
         at += sent > 0 ? static_cast<size_t>(sent) : 0;
      }
      return true;
   }

   int32_t ReceiveBlocking(uint32_t timeoutMs, std::string* bytes) override {
      pollfd ready{_fd, POLLIN, 0};
      int status = poll(&ready, 1, static_cast<int>(timeoutMs));
      if (status == 0) {
         return ARDB_E_TIMEOUT;
      }
      char chunk[4096];
      ssize_t got = status < 0 ? -1 : recv(_fd, chunk, sizeof chunk, 0);
      if (got < 0) {
         return ARDB_E_PIPE_READ_FAILED;
      }
      bytes->assign(chunk, static_cast<size_t>(got));
      return ARDB_OK;
   }

   void Watch() override {
      IArdbPoll* poll = _watcher->Poll();
      poll->Register(poll, ARDB_POLL_READABLE, OnReadable, this, _fd);
   }

   void Unwatch() override {
      IArdbPoll* poll = _watcher->Poll();
      poll->Unregister(poll, ARDB_POLL_READABLE, OnReadable, this);
   }

   void StartSending(std::string bytes) override {
      std::lock_guard<std::mutex> hold(_mutex);
      _outgoing = std::move(bytes);
      _sendPending = true;
      _changed.notify_all();
   }

private:
   // The received bytes of an initiated read go to the library; a
   // blocking read that comes first takes them over. The check, the
   // receive and the hand-over are one step under the lock, so the two
   // never both read the stream.
   static void OnReadable(void* data) {
      auto* self = static_cast<SocketPipe*>(data);
      self->Unwatch();
      std::shared_ptr<PipeCompletion> completion;
      {
         std::lock_guard<std::mutex> hold(self->_mutex);
         if (!self->ReadInitiated() || self->_pendingRead != nullptr) {
            return;
         }
         char chunk[4096];
         ssize_t got = recv(self->_fd, chunk, sizeof chunk, MSG_DONTWAIT);
         if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            self->Watch();
            return;
         }
         completion = std::make_shared<PipeCompletion>();
         completion->type = ARDB_PIPE_COMPLETE_READ;
         completion->error = got < 0;
         if (got > 0) {
            completion->bytes.assign(chunk, static_cast<size_t>(got));
         }
         self->_pendingRead = completion;
      }
      self->Deliver(completion);
   }

   void WriterLoop() {
      while (true) {
         std::string bytes;
         {
            std::unique_lock<std::mutex> hold(_mutex);
            _changed.wait(hold, [&] { return _stop || _sendPending; });
            if (_stop) {
               return;
            }
            bytes.swap(_outgoing);
            _sendPending = false;
         }
         auto completion = std::make_shared<PipeCompletion>();
         completion->type = ARDB_PIPE_COMPLETE_WRITE;
         completion->error = !Send(bytes, 180000);
         Sent(completion);
         Deliver(completion);
      }
   }

   int _fd;
   std::unique_ptr<PollLoop> _watcher = std::make_unique<PollLoop>();
   std::thread _writer;
   std::string _outgoing;
   std::string _sent;
   bool _sendPending = false;
   bool _stop = false;
};

class ScriptedPipe : public PipeBase {
public:
   explicit ScriptedPipe(bool compressed = false) : PipeBase(compressed) {}

   // Bytes as the peer sends them.
   void Queue(std::string bytes) {
      std::lock_guard<std::mutex> hold(_mutex);
      _queued.push_back(std::move(bytes));
      _changed.notify_all();
   }
   // Everything the library sent so far, as bytes on the stream.
   std::string SentBytes() {
      std::lock_guard<std::mutex> hold(_mutex);
      return _sent;
   }

   // Completes, on this thread, the send under way and then receives while
   // bytes are queued and a receive is initiated; returns when nothing of
   // that is left.
   void Run() {
      while (true) {
         std::shared_ptr<PipeCompletion> completion;
         {
            std::lock_guard<std::mutex> hold(_mutex);
            if (_writeToDeliver != nullptr) {
               completion = std::move(_writeToDeliver);
               _writeToDeliver = nullptr;
            } else if (ReadInitiated() && _watching && !_queued.empty()) {
               _watching = false;
               completion = std::make_shared<PipeCompletion>();
               completion->type = ARDB_PIPE_COMPLETE_READ;
               completion->bytes = std::move(_queued.front());
               _queued.pop_front();
               _pendingRead = completion;
            }
         }
         if (completion == nullptr) {
            return;
         }
         Deliver(completion);
      }
   }

   // Runs until the condition holds (tested after every step and whenever
   // the pipe is used); false when it still does not after the limit.
   bool RunUntil(const std::function<bool()>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(120)) {
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (true) {
         Run();
         if (condition()) {
            return true;
         }
         std::unique_lock<std::mutex> hold(_mutex);
         if (std::chrono::steady_clock::now() >= deadline) {
            return false;
         }
         uint64_t turn = _turns;
         _changed.wait_for(hold, std::chrono::milliseconds(20), [&] { return _turns != turn; });
      }
   }

protected:
   void OnClose() override { Touched(); }

   bool Send(const std::string& bytes, uint32_t) override {
      std::lock_guard<std::mutex> hold(_mutex);
      _sent += bytes;
      _turns++;
      _changed.notify_all();
      return true;
   }

   int32_t ReceiveBlocking(uint32_t, std::string* bytes) override {
      std::lock_guard<std::mutex> hold(_mutex);
      if (_queued.empty()) {
         bytes->clear();  // the peer is gone
         return ARDB_OK;
      }
      *bytes = std::move(_queued.front());
      _queued.pop_front();
      return ARDB_OK;
   }

   void Watch() override {
      std::lock_guard<std::mutex> hold(_mutex);
      _watching = true;
      _turns++;
      _changed.notify_all();
   }

   void Unwatch() override {
      std::lock_guard<std::mutex> hold(_mutex);
      _watching = false;
   }

   // The bytes are sent at once; the completion waits for Run.
   void StartSending(std::string bytes) override {
      std::lock_guard<std::mutex> hold(_mutex);
      _sent += bytes;
      _writeToDeliver = std::make_shared<PipeCompletion>();
      _writeToDeliver->type = ARDB_PIPE_COMPLETE_WRITE;
      _pendingWrite = _writeToDeliver;
      _turns++;
      _changed.notify_all();
   }

private:
   void Touched() {
      std::lock_guard<std::mutex> hold(_mutex);
      _turns++;
      _changed.notify_all();
   }

   std::deque<std::string> _queued;
   std::string _sent;
   bool _watching = false;
   std::shared_ptr<PipeCompletion> _writeToDeliver;
   uint64_t _turns = 0;
};

}  // namespace ArdbTesting
