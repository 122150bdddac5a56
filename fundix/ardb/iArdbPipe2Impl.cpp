#include "fundix/ardb/iArdbPipe2Impl.h"

#include <exception>

#include "common/qorError.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockable.h"
#include "fundix/system/panic.h"
#include "fundix/system/tls.h"
#include "lib/ardb/ardbResult.h"

namespace Fundix::Ardb {

using System::LockableObject;
using System::Locker;

namespace Level = Service::Level;

namespace {

// The completion being delivered on this thread; null everywhere else.
System::TlsRef<IArdbPipe2Impl::CompletionState> sCompletionState;

// Clears the thread's completion slot when the library's callback returns,
// however it returns.
class CompletionScope {
public:
   explicit CompletionScope(IArdbPipe2Impl::CompletionState* state) {
      FUNDIX_ASSERT(sCompletionState.Get() == nullptr);
      sCompletionState.Set(state);
   }
   ~CompletionScope() { sCompletionState.Set(nullptr); }
   CompletionScope(const CompletionScope&) = delete;
   CompletionScope& operator=(const CompletionScope&) = delete;
};

// Logs what the adapter did not expect; the caller answers -1 (or stops,
// where the member has no result).
void LogUnexpected() {
   Service::Logger* logger = Service::GetDefaultLogger();
   try {
      throw;
   } catch (const std::exception& e) {
      Service::Log1(logger, Level::Error, "IArdbPipe2Impl: Unexpected C++ exception: %1", e.what());
   } catch (...) {
      Service::LogText(logger, Level::Error, "IArdbPipe2Impl: Unexpected C++ exception");
   }
}

// Runs one member so that nothing is thrown into the C library.
template <class F>
auto Guarded(F&& member) -> decltype(member()) {
   try {
      return member();
   } catch (...) {
      LogUnexpected();
      return static_cast<decltype(member())>(-1);
   }
}

IArdbPipe2Impl* Self(IArdbPipe2* pipe) { return static_cast<IArdbPipe2Impl*>(pipe); }

int64_t TimeoutUs(uint32_t timeoutMs) { return static_cast<int64_t>(timeoutMs) * 1000; }

}  // namespace

void IArdbPipe2Impl::AsyncState::SetCallback(ArdbPipeFn cbFn, void* cbData) {
   if (_cbFn == nullptr) {
      FUNDIX_ASSERT(cbFn != nullptr);
      _cbFn = cbFn;
      _cbData = cbData;
   } else if (cbFn != nullptr) {
      FUNDIX_ASSERT(_cbFn == cbFn && _cbData == cbData);
   }
}

void IArdbPipe2Impl::ReadState::Initiate(ArdbPipeFn cbFn, void* cbData) {
   SetCallback(cbFn, cbData);
   {
      Locker lock(this);
      if (_inFlight) {
         _restart = true;
      } else {
         Ref<ReadState> self(this);
         _stream->AsyncRead(_area, _areaSize,
                            System::Stream::ReadCompletion(self, &ReadState::OnReadComplete));
         _inFlight = true;
      }
   }
   _isInitiated = true;
}

void IArdbPipe2Impl::ReadState::OnReadComplete(System::Stream*, Exception* error, int32_t bytes) {
   FUNDIX_ASSERT(_cbFn != nullptr);
   Ref<CompletionState> state = new CompletionState();
   state->type = 1;
   state->error = error != nullptr;
   state->errorText = error != nullptr ? error->what() : "";
   state->bytes = bytes;
   {
      CompletionScope scope(state.Get());
      _cbFn(_cbData);
   }
   Locker lock(this);
   if (_restart) {
      try {
         Ref<ReadState> self(this);
         _stream->AsyncRead(_area, _areaSize,
                            System::Stream::ReadCompletion(self, &ReadState::OnReadComplete));
         _restart = false;
         return;  // the new read is in flight
      } catch (...) {
         _restart = false;
         LogUnexpected();
      }
   }
   _inFlight = false;
}

void IArdbPipe2Impl::WriteState::Initiate(ArdbPipeFn cbFn, void* cbData, const void* data,
                                          int32_t length) {
   SetCallback(cbFn, cbData);
   Ref<WriteState> self(this);
   _stream->AsyncWrite(data, length,
                       System::Stream::WriteCompletion(self, &WriteState::OnWriteComplete));
   _isInitiated = true;
}

void IArdbPipe2Impl::WriteState::OnWriteComplete(System::Stream*, Exception* error) {
   FUNDIX_ASSERT(_cbFn != nullptr);
   Ref<CompletionState> state = new CompletionState();
   state->type = 0;
   state->error = error != nullptr;
   state->errorText = error != nullptr ? error->what() : "";
   CompletionScope scope(state.Get());
   _cbFn(_cbData);
}

IArdbPipe2Impl* IArdbPipe2Impl::Create(Service::Logger* logger, System::Stream* stream) {
   return new IArdbPipe2Impl(logger, stream);
}

IArdbPipe2Impl::IArdbPipe2Impl(Service::Logger* logger, System::Stream* stream)
   : IArdbPipe2(), _logger(logger), _stream(stream) {
   _readState = new ReadState(stream, _receiveArea);
   _writeState = new WriteState(stream);
   _incoming = ArdbPipeBuf_New(false, false);
   _outgoing = ArdbPipeBuf_New(true, false);
   if (_incoming == nullptr || _outgoing == nullptr) {
      ArdbPipeBuf_Free(_incoming);
      ArdbPipeBuf_Free(_outgoing);
      throw ArdbError(ARDB_E_NO_MEMORY);
   }
   _flags = ARDB_PIPE_WRITE_OK;
   AddRef = &DoAddRef;
   Release = &DoRelease;
   WriteStr = &DoWriteStr;
   ReadStr = &DoReadStr;
   AllocReadStr = &DoAllocReadStr;
   Write = &DoWrite;
   Read = &DoRead;
   InitiateWrite = &DoInitiateWrite;
   InitiateRead = &DoInitiateRead;
   CompleteOperation = &DoCompleteOperation;
   TimedWaitWrite = &DoTimedWaitWrite;
   GetFlags = &DoGetFlags;
}

IArdbPipe2Impl::~IArdbPipe2Impl() {
   ArdbPipeBuf_Free(_incoming);
   ArdbPipeBuf_Free(_outgoing);
}

void IArdbPipe2Impl::DoAddRef(IArdbPipe2* pipe) { Self(pipe)->_refCount.fetch_add(1); }

void IArdbPipe2Impl::DoRelease(IArdbPipe2* pipe) {
   IArdbPipe2Impl* self = Self(pipe);
   if (self->_refCount.fetch_sub(1) != 1) {
      return;
   }
   try {
      self->_stream->Close();
      delete self;
   } catch (...) {
      LogUnexpected();
      FUNDIX_NOT_REACHED();
   }
}

int32_t IArdbPipe2Impl::DoWriteStr(IArdbPipe2* pipe, const char* text) {
   return Guarded([&] { return Self(pipe)->HandleWriteStr(text); });
}
int32_t IArdbPipe2Impl::DoReadStr(IArdbPipe2* pipe, char* buffer, int32_t size) {
   return Guarded([&] { return Self(pipe)->HandleReadStr(buffer, size, nullptr, nullptr); });
}
int32_t IArdbPipe2Impl::DoAllocReadStr(IArdbPipe2* pipe, ArdbHeap* heap, char** out) {
   return Guarded([&] { return Self(pipe)->HandleReadStr(nullptr, 0, heap, out); });
}
int32_t IArdbPipe2Impl::DoWrite(IArdbPipe2* pipe, uint32_t timeoutMs) {
   return Guarded([&] { return Self(pipe)->HandleWrite(timeoutMs); });
}
int32_t IArdbPipe2Impl::DoRead(IArdbPipe2* pipe, uint32_t timeoutMs) {
   return Guarded([&] { return Self(pipe)->HandleRead(timeoutMs); });
}
int32_t IArdbPipe2Impl::DoInitiateWrite(IArdbPipe2* pipe, ArdbPipeFn function, void* clientData) {
   return Guarded([&] { return Self(pipe)->HandleInitiateWrite(function, clientData); });
}
int32_t IArdbPipe2Impl::DoInitiateRead(IArdbPipe2* pipe, ArdbPipeFn function, void* clientData) {
   return Guarded([&] { return Self(pipe)->HandleInitiateRead(function, clientData); });
}
int32_t IArdbPipe2Impl::DoCompleteOperation(IArdbPipe2* pipe, int32_t type) {
   return Guarded([&] { return Self(pipe)->HandleCompleteOperation(type); });
}
int32_t IArdbPipe2Impl::DoTimedWaitWrite(IArdbPipe2* pipe, uint32_t timeoutMs) {
   return Guarded([&] { return Self(pipe)->HandleTimedWaitWrite(timeoutMs); });
}
uint32_t IArdbPipe2Impl::DoGetFlags(IArdbPipe2* pipe) {
   return Guarded([&] { return Self(pipe)->HandleGetFlags(); });
}

int32_t IArdbPipe2Impl::HandleWriteStr(const char* text) {
   if (!HasFlag(ARDB_PIPE_WRITE_OK)) {
      return ARDB_E_PIPE_WOULD_BLOCK;
   }
   int32_t result = ArdbPipeBuf_WriteStr(_outgoing, text);
   SetFlag(result < 0 ? ARDB_PIPE_PIPE_ERROR : ARDB_PIPE_DATA_PENDING);
   return result;
}

int32_t IArdbPipe2Impl::HandleReadStr(char* buffer, int32_t size, ArdbHeap* heap, char** out) {
   if (!HasFlag(ARDB_PIPE_MESSAGE_READY)) {
      return ARDB_E_PIPE_WOULD_BLOCK;
   }
   int32_t result = heap == nullptr ? ArdbPipeBuf_ReadStr(_incoming, buffer, size)
                                    : ArdbPipeBuf_AllocReadStr(_incoming, heap, out);
   if (result == ARDB_E_BUFFER_TOO_SMALL) {
      return result;
   }
   if (result < 0) {
      SetFlag(ARDB_PIPE_PIPE_ERROR);
   } else if (result == 1) {
      ClearFlag(ARDB_PIPE_MESSAGE_READY);
   }
   return result;
}

void IArdbPipe2Impl::OnSent() {
   SetFlag(ARDB_PIPE_WRITE_OK);
   ClearFlag(ARDB_PIPE_DATA_PENDING);
   ArdbPipeBuf_Reset(_outgoing, 0, 0);
}

int32_t IArdbPipe2Impl::HandleWrite(uint32_t timeoutMs) {
   FUNDIX_ASSERT(!_writeState->_isInitiated);
   if (ArdbPipeBuf_IsEmpty(_outgoing)) {
      return 0;
   }
   if (!HasFlag(ARDB_PIPE_WRITE_OK)) {
      return ARDB_E_PIPE_WOULD_BLOCK;
   }
   int32_t result = ArdbPipeBuf_EndMessage(_outgoing);
   if (result < 0) {
      SetFlag(ARDB_PIPE_PIPE_ERROR);
      return result;
   }
   try {
      _stream->AsyncWrite(ArdbPipeBuf_GetUnread(_outgoing),
                          static_cast<int32_t>(ArdbPipeBuf_GetUnreadLength(_outgoing)),
                          System::Stream::WriteCompletion());
      _stream->WaitForWrite(TimeoutUs(timeoutMs));
   } catch (const Exception& e) {
      ClearFlag(ARDB_PIPE_WRITE_OK);
      Service::Log1(_logger.Get(), Level::Warning, "IArdbPipe2Impl: Write failed: %1", e.what());
      return ARDB_E_PIPE_WRITE_FAILED;
   }
   OnSent();
   return 0;
}

int32_t IArdbPipe2Impl::HandleRead(uint32_t timeoutMs) {
   for (;;) {
      if (HasFlag(ARDB_PIPE_MESSAGE_READY)) {
         return 0;
      }
      bool waiting;
      {
         Locker lock(_readState.Get());
         waiting = _readState->_isInitiated && !_readState->_restart;
         _readState->_restart = false;
      }
      int32_t bytes;
      try {
         if (!waiting) {
            _stream->AsyncRead(_receiveArea, kReceiveAreaSize, System::Stream::ReadCompletion());
         }
         bytes = _stream->WaitForRead(TimeoutUs(timeoutMs));
         _readState->_isInitiated = false;
      } catch (const Exception& e) {
         _readState->_isInitiated = false;
         Service::Log1(_logger.Get(), Level::Warning, "IArdbPipe2Impl: Read failed: %1", e.what());
         return ARDB_E_PIPE_READ_FAILED;
      }
      if (bytes == 0) {
         return ARDB_E_PIPE_BROKEN;
      }
      int32_t result = ArdbPipeBuf_Feed(_incoming, _receiveArea, static_cast<uint32_t>(bytes));
      if (result < 0) {
         SetFlag(ARDB_PIPE_PIPE_ERROR);
         return result;
      }
      if (result == 0) {
         SetFlag(ARDB_PIPE_MESSAGE_READY);
      }
   }
}

int32_t IArdbPipe2Impl::HandleInitiateWrite(ArdbPipeFn function, void* clientData) {
   if (ArdbPipeBuf_IsEmpty(_outgoing)) {
      return 0;
   }
   if (_writeState->_isInitiated) {
      return ARDB_E_IN_PROGRESS;
   }
   int32_t result = ArdbPipeBuf_EndMessage(_outgoing);
   if (result < 0) {
      SetFlag(ARDB_PIPE_PIPE_ERROR);
      return result;
   }
   ClearFlag(ARDB_PIPE_WRITE_OK);
   try {
      _writeState->Initiate(function, clientData, ArdbPipeBuf_GetUnread(_outgoing),
                            static_cast<int32_t>(ArdbPipeBuf_GetUnreadLength(_outgoing)));
   } catch (const Exception& e) {
      Service::Log1(_logger.Get(), Level::Warning, "IArdbPipe2Impl: Write-initiate failed: %1",
                    e.what());
      return ARDB_E_PIPE_WRITE_FAILED;
   }
   return 1;
}

int32_t IArdbPipe2Impl::HandleInitiateRead(ArdbPipeFn function, void* clientData) {
   if (_readState->_isInitiated) {
      return ARDB_E_IN_PROGRESS;
   }
   try {
      _readState->Initiate(function, clientData);
   } catch (const Exception& e) {
      Service::Log1(_logger.Get(), Level::Warning, "IArdbPipe2Impl: Read-initiate failed: %1",
                    e.what());
      return ARDB_E_PIPE_READ_FAILED;
   }
   return 1;
}

int32_t IArdbPipe2Impl::HandleCompleteOperation(int32_t type) {
   bool consumed = type == ARDB_PIPE_COMPLETE_WRITE ? _stream->IsWriteCompletionConsumed()
                                                    : _stream->IsReadCompletionConsumed();
   if (consumed) {
      return 0;
   }
   CompletionState* state = sCompletionState.Get();
   AsyncState* side = type == ARDB_PIPE_COMPLETE_WRITE ? static_cast<AsyncState*>(_writeState.Get())
                                                       : static_cast<AsyncState*>(_readState.Get());
   if (state == nullptr || state->type != type || !side->_isInitiated) {
      return ARDB_E_INVALID_STATE;
   }
   side->_isInitiated = false;
   if (state->error) {
      Service::Log1(_logger.Get(), Level::Verbose,
                    "IArdbPipe2Impl operation completed with error: %1", state->errorText);
      SetFlag(ARDB_PIPE_PIPE_ERROR);
      return ARDB_E_PIPE_BROKEN;
   }
   if (type == ARDB_PIPE_COMPLETE_WRITE) {
      OnSent();
      return 0;
   }
   if (type != ARDB_PIPE_COMPLETE_READ) {
      Panic("Bad completionType");
   }
   if (state->bytes == 0) {
      return ARDB_E_PIPE_BROKEN;
   }
   int32_t result = ArdbPipeBuf_Feed(_incoming, _receiveArea, static_cast<uint32_t>(state->bytes));
   if (result == 0) {
      SetFlag(ARDB_PIPE_MESSAGE_READY);
      return 0;
   }
   if (result == 1) {
      try {
         _readState->Initiate(nullptr, nullptr);
      } catch (const Exception&) {
         SetFlag(ARDB_PIPE_PIPE_ERROR);
         return ARDB_E_PIPE_READ_FAILED;
      }
      return 1;
   }
   if (result < 0) {
      SetFlag(ARDB_PIPE_PIPE_ERROR);
      return result;
   }
   return 0;
}

int32_t IArdbPipe2Impl::HandleTimedWaitWrite(uint32_t timeoutMs) {
   if (!_writeState->_isInitiated) {
      return 0;
   }
   try {
      _stream->WaitForWrite(TimeoutUs(timeoutMs));
   } catch (const Exception& e) {
      ClearFlag(ARDB_PIPE_WRITE_OK);
      Service::Log1(_logger.Get(), Level::Warning, "IArdbPipe2Impl: TimedWaitWrite failed: %1",
                    e.what());
      return ARDB_E_PIPE_WRITE_FAILED;
   }
   _writeState->_isInitiated = false;
   OnSent();
   return 0;
}

uint32_t IArdbPipe2Impl::HandleGetFlags() {
   uint32_t flags = _flags.load();
   if (_readState->_isInitiated) {
      flags |= ARDB_PIPE_READ_INITIATED;
   }
   if (_writeState->_isInitiated) {
      flags |= ARDB_PIPE_WRITE_INITIATED;
   }
   return flags;
}

}  // namespace Fundix::Ardb
