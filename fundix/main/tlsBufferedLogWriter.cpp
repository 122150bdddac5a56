#include "fundix/main/tlsBufferedLogWriter.h"

#include <algorithm>
#include <array>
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
// The UTF-8 lead byte of U+0080..U+00BF; its second byte 0x80..0x9F makes a
// C1 control (U+009B is a terminal's CSI, as ESC "[" is).
constexpr unsigned char kC1Lead = 0xC2;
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

// The bytes the scan of a text stops at: the line feed, every other C0
// control, DEL and the C1 lead. Every other byte is copied as it is.
constexpr std::array<bool, 256> MakeStops() {
   std::array<bool, 256> stops{};
   for (int c = 0; c < 0x20; c++) {
      stops[c] = true;
   }
   // A tab neither ends a line nor drives a terminal, and the code base's
   // own dumps indent with it.
   stops['\t'] = false;
   stops[0x7F] = true;
   stops[kC1Lead] = true;
   return stops;
}

constexpr std::array<bool, 256> kStops = MakeStops();

bool IsC1Second(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// Sixteen bytes compared at once (the compiler's vectors: SSE2 here).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// The first stop at or after at, or end. Most texts hold none but their
// line feeds, so they are passed sixteen bytes at a time while no byte of
// them is a C0 control (the tab too), DEL or the C1 lead.
const unsigned char* FindStop(const unsigned char* at, const unsigned char* end) {
   for (;;) {
      for (; end - at >= 16; at += 16) {
         Bytes16 bytes;
         std::memcpy(&bytes, at, sizeof bytes);
         const auto marks = (bytes < 0x20) | (bytes == 0x7F) | (bytes == kC1Lead);
         uint64_t halves[2];
         std::memcpy(halves, &marks, sizeof halves);
         if ((halves[0] | halves[1]) != 0) {
            break;
         }
      }
      const unsigned char* stop = end - at > 16 ? at + 16 : end;
      for (; at < stop; at++) {
         if (kStops[*at]) {
            return at;
         }
      }
      if (at == end) {
         return end;
      }
   }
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
   _c1LeadWritten = false;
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
   // text so that they cannot start a line of their own, nor bring a
   // control character.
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
   const auto* at = reinterpret_cast<const unsigned char*>(data);
   const unsigned char* end = at + length;
   // A C1 control split between two texts: its lead went out with the
   // first, so its second byte is rendered on its own.
   if (_c1LeadWritten && at < end && IsC1Second(*at)) {
      WriteEscaped(*at++);
   }
   _c1LeadWritten = false;
   const unsigned char* run = at;
   while ((at = FindStop(at, end)) < end) {
      const unsigned char c = *at;
      if (c == kC1Lead) {
         if (at + 1 == end) {
            _c1LeadWritten = true;
         }
         if (at + 1 == end || !IsC1Second(at[1])) {
            at++;
            continue;
         }
      }
      Write(reinterpret_cast<const char*>(run), static_cast<int32_t>(at - run));
      if (c == '\n') {
         Write(kContinuation, kContinuationLength);
      } else {
         WriteEscaped(c);
         if (c == kC1Lead) {
            WriteEscaped(*++at);
         }
      }
      run = ++at;
   }
   Write(reinterpret_cast<const char*>(run), static_cast<int32_t>(end - run));
}

void TlsBufferedLogWriter::WriteEscaped(unsigned char c) {
   const char escape[] = {'\\', 'x', kHexDigitsLower[c >> 4], kHexDigitsLower[c & 15]};
   Write(escape, sizeof escape);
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
