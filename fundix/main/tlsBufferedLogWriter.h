// The buffer of one open record on one thread: it writes the line header,
// gathers the text in a 2048-byte chunk and hands chunks to the output while
// holding the output's write lock, so each record reaches every writer
// whole.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "fundix/main/object.h"
#include "fundix/main/writer.h"
#include "fundix/system/dateTime.h"

namespace Fundix::Service {

class LogOutputImpl;

class TlsBufferedLogWriter : public Writer, public ObjectImpl {
public:
   static constexpr int32_t kChunkSize = 2048;
   // Longer writes that do not fit go straight to the output.
   static constexpr int32_t kWriteThrough = 1023;

   TlsBufferedLogWriter();
   ~TlsBufferedLogWriter() override;

   void Write(const char* data, int32_t length) override;
   void Close() override {}
   // Takes the output's write lock (once per record) and hands it the chunk.
   void Flush() override;

   // Opens a record and writes its header; a failing header is left out.
   void Begin(uint32_t levelBits, const std::string& name, const Ref<LogOutputImpl>& output);
   // Sends the rest and releases the output; the writer is idle again.
   void Finish();
   bool IsIdle() const { return _output.IsNull(); }

   // Writes text with every newline continued by "\n--> ", so no text can
   // start a line of its own, and every other control character (C0 but
   // the tab, DEL, and the C1 controls in their UTF-8 form) as "\x" and two
   // hexadecimal digits per byte, so that none reaches a file, console or
   // syslog raw: a carriage return cannot overwrite a line on a terminal,
   // nor an escape sequence drive it. Every other byte, UTF-8 included,
   // goes out as it is; a text without any of them is copied in one piece.
   void WriteContinued(const char* data, size_t length);

private:
   void WriteEscaped(unsigned char c);
   void WriteLineHeader(const std::string& name);
   // The local date and time of now, from the breakdown of this second.
   const System::DateTime& LocalNow();

   int32_t _cachedDay = -1;
   int32_t _cachedMonth = -1;
   int32_t _cachedYear = -1;
   char _dateText[12] = {};
   int32_t _cachedOffset = 0;
   std::string _zoneText = "Z";
   // The C library's zone as the last breakdown saw it; tzset changes it.
   struct ZoneStamp {
      long offset = 0;
      int daylight = 0;
      const char* standardName = nullptr;
      const char* summerName = nullptr;
      static ZoneStamp Current();
      bool IsCurrent() const;
   };
   int64_t _nowSecond = -1;
   ZoneStamp _nowZone;
   System::DateTime _now;
   Ref<LogOutputImpl> _output;
   bool _writeLockHeld = false;
   uint32_t _levelBits = 0;
   // The last continued text of the record ended with the lead byte of a
   // C1 control.
   bool _c1LeadWritten = false;
   pthread_t _thread;
   int32_t _chunkPos = 0;
   char _chunk[kChunkSize];
};

}  // namespace Fundix::Service
