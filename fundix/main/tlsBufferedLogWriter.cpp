#include "fundix/main/tlsBufferedLogWriter.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "fundix/main/assert.h"
#include "fundix/main/logLevel.h"
#include "fundix/main/logOutputImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/loggerTlsState.h"
#include "fundix/system/clock.h"
#include "fundix/system/dateTime.h"
#include "lib/string/hexDigits.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::Service {

namespace {

constexpr char kContinuation[] = "\n--> ";
constexpr int32_t kContinuationLength = sizeof kContinuation - 1;
constexpr int64_t kMicrosPerSecond = 1000000;
// The header's prefix is at most what a 65-byte buffer holds.
constexpr ptrdiff_t kHeaderPrefixLimit = 64;

// Appends text to the header prefix being built.
char* Append(char* out, const char* text, size_t length) {
   std::memcpy(out, text, length);
   return out + length;
}

char* Append(char* out, const char* text) { return Append(out, text, std::strlen(text)); }

// The thread handle as the bounded formatter's "%p" writes it: upper-case
// hexadecimal digits, no prefix, no padding.
char* AppendPointer(char* out, uintptr_t value) {
   char digits[2 * sizeof value];
   char* p = digits + sizeof digits;
   do {
      *--p = kHexDigitsUpper[value & 15];
      value >>= 4;
   } while (value != 0);
   return Append(out, p, static_cast<size_t>(digits + sizeof digits - p));
}

}  // namespace

TlsBufferedLogWriter::ZoneStamp TlsBufferedLogWriter::ZoneStamp::Current() {
   return ZoneStamp{::timezone, ::daylight, ::tzname[0], ::tzname[1]};
}

bool TlsBufferedLogWriter::ZoneStamp::IsCurrent() const {
   return offset == ::timezone && daylight == ::daylight && standardName == ::tzname[0] &&
          summerName == ::tzname[1];
}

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

const System::DateTime& TlsBufferedLogWriter::LocalNow() {
   // The breakdown into local date and time is made once per second, and
   // again whenever the C library's zone has changed (tzset after a new TZ);
   // within the second only the fraction changes.
   int64_t micros = System::GetTimeOfDayMicros();
   int64_t second = micros / kMicrosPerSecond;
   if (second != _nowSecond || micros < 0 || !_nowZone.IsCurrent()) {
      _now = System::DateTime(micros, true);
      _nowSecond = second;
      _nowZone = ZoneStamp::Current();
   } else {
      _now.millisecond = static_cast<int32_t>((micros % kMicrosPerSecond) / 1000);
      _now.microsecond = static_cast<int32_t>(micros % 1000);
   }
   return _now;
}

void TlsBufferedLogWriter::WriteLineHeader(const std::string& name) {
   const System::DateTime& now = LocalNow();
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
   // date "T" time zone " [" thread " " level " '", built by hand: the same
   // bytes as the bounded formatter's "%sT%s%s [%p %s '" into 65 bytes, at
   // a fraction of its cost. Every part is ASCII, so the 64-byte bound of
   // that form cuts nothing but whole bytes (and no real header reaches it).
   char prefix[sizeof _dateText + sizeof timeText + 2 * sizeof(uintptr_t) + 64];
   char* out = prefix;
   out = Append(out, _dateText);
   *out++ = 'T';
   out = Append(out, timeText);
   out = Append(out, _zoneText.data(), std::min<size_t>(_zoneText.size(), 24));
   out = Append(out, " [", 2);
   out = AppendPointer(out, reinterpret_cast<uintptr_t>(_thread));
   *out++ = ' ';
   out = Append(out, LevelNameOfHalf(half));
   out = Append(out, " '", 2);
   Write(prefix, static_cast<int32_t>(std::min<ptrdiff_t>(out - prefix, kHeaderPrefixLimit)));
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
