#include "fundix/main/tlsBufferedLogWriter.h"

#include <cstring>

#include "fundix/main/assert.h"
#include "fundix/main/logLevel.h"
#include "fundix/main/logOutputImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/loggerTlsState.h"
#include "fundix/system/dateTime.h"
#include "lib/string/str.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::Service {

namespace {

constexpr char kContinuation[] = "\n--> ";
constexpr int32_t kContinuationLength = sizeof kContinuation - 1;

}  // namespace

TlsBufferedLogWriter::TlsBufferedLogWriter() : _thread(pthread_self()) {}

TlsBufferedLogWriter::~TlsBufferedLogWriter() { FUNDIX_ASSERT(_output == __null); }

void TlsBufferedLogWriter::Begin(uint32_t levelBits, const std::string& name,
                                 const Ref<LogOutputImpl>& output) {
   FUNDIX_ASSERT(__null != output);
   FUNDIX_ASSERT(__null == _output);
   _output = output;
   _levelBits = levelBits;
   try {
      WriteLineHeader(name);
   } catch (...) {
      // The record goes on without (the rest of) its header.
   }
}

void TlsBufferedLogWriter::WriteLineHeader(const std::string& name) {
   System::DateTime now = System::DateTime::LocalNow();
   int32_t year = now.century * 100 + now.yearOfCentury;
   if (now.day != _cachedDay || now.month != _cachedMonth || year != _cachedYear) {
      now.FormatDate(_dateText, sizeof _dateText);
      _cachedDay = now.day;
      _cachedMonth = now.month;
      _cachedYear = year;
   }
   if (now.offsetMinutes != _cachedOffset) {
      _zoneText = now.ZoneToString();
      _cachedOffset = now.offsetMinutes;
   }
   uint32_t half = _levelBits < 0x10000 ? _levelBits : _levelBits >> 16;
   char timeText[14];
   now.FormatTime(timeText, sizeof timeText);
   char prefix[65];
   int length = Str_Snprintf(prefix, sizeof prefix, "%sT%s%s [%p %s '", _dateText, timeText,
                             _zoneText.c_str(), reinterpret_cast<void*>(_thread),
                             LevelNameOfHalf(half));
   if (length < 0) {
      length = static_cast<int>(std::strlen(prefix));
   }
   Write(prefix, length);
   // The name and the context come from callers: they are continued like
   // text so that they cannot start a line of their own.
   WriteContinued(name.data(), name.size());
   Write("'", 1);
   LoggerTlsState* state = LoggerTlsState::Get();
   if (state != nullptr) {
      for (const auto& pair : state->logContext) {
         Write(" ", 1);
         WriteContinued(pair.first.data(), pair.first.size());
         Write("=", 1);
         WriteContinued(pair.second.data(), pair.second.size());
      }
   }
   Write("] ", 2);
}

void TlsBufferedLogWriter::WriteContinued(const char* data, size_t length) {
   const char* end = data + length;
   while (data < end) {
      const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
      if (newline == nullptr) {
         Write(data, static_cast<int32_t>(end - data));
         return;
      }
      Write(data, static_cast<int32_t>(newline - data));
      Write(kContinuation, kContinuationLength);
      data = newline + 1;
   }
}

void TlsBufferedLogWriter::Write(const char* data, int32_t length) {
   if (data == nullptr || length <= 0) {
      return;
   }
   if (_chunkPos + length <= kChunkSize) {
      std::memcpy(_chunk + _chunkPos, data, length);
      _chunkPos += length;
      return;
   }
   Flush();
   FUNDIX_ASSERT(_chunkPos == 0);
   if (length > kWriteThrough) {
      _output->Write(_levelBits, data, length);
   } else {
      std::memcpy(_chunk, data, length);
      _chunkPos = length;
   }
}

void TlsBufferedLogWriter::Flush() {
   if (_output.IsNull()) {
      return;
   }
   if (!_writeLockHeld) {
      _output->RecursiveWriteLock();
      _writeLockHeld = true;
   }
   if (_chunkPos != 0) {
      int32_t length = _chunkPos;
      _chunkPos = 0;
      _output->Write(_levelBits, _chunk, length);
   }
}

void TlsBufferedLogWriter::Finish() {
   if (_output.IsNull()) {
      return;
   }
   // Idle again on every way out, so the next record can begin.
   ScopeGuard idle([this] {
      _chunkPos = 0;
      _writeLockHeld = false;
      _output = nullptr;
   });
   if (GetLogFastPath() && !_writeLockHeld) {
      int32_t length = _chunkPos;
      _chunkPos = 0;
      _output->WriteShared(_levelBits, _chunk, length);
   } else {
      Flush();
      _output->WriteUnlock();
   }
}

}  // namespace Fundix::Service
