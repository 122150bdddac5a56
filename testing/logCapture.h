// Captures what the default logger writes while a capture lives: a string
// writer joins the logger's output and the logger's level is raised to
// trivia; both are undone at the end.
#pragma once

#include <atomic>
#include <string>

#include "fundix/main/logger.h"
#include "fundix/main/stringWriterImpl.h"

namespace TrevaloTesting {

class LogCapture {
public:
   explicit LogCapture(const std::string& level = "trivia")
      : _logger(Fundix::Service::GetDefaultLogger()), _savedMask(_logger->GetLevelMask()) {
      static std::atomic<int> next{0};
      _name = "capture" + std::to_string(next++);
      Fundix::CreateStringWriter(_text);
      Fundix::Service::CreateLogWriter("trivia", _text.Get(), "continue", _writer);
      _logger->GetOutput()->AddWriter(_name, _writer.Get());
      _logger->SetLevelByName(level);
   }
   ~LogCapture() {
      Fundix::Ref<Fundix::Service::LogWriter> removed;
      _logger->GetOutput()->RemoveWriter(_name, removed);
      _logger->SetLevelMask(_savedMask);
   }
   LogCapture(const LogCapture&) = delete;
   LogCapture& operator=(const LogCapture&) = delete;

   // Every line as written, headers included.
   std::string Text() {
      _writer->Lock();
      std::string text = _text->GetString();
      _writer->Unlock();
      return text;
   }

   // Each record as "[<level>] <text>\n": the date, time, thread, logger
   // name and context of the header are dropped. Continuation lines stay.
   std::string Records() { return StripHeaders(Text()); }

   static std::string StripHeaders(const std::string& text) {
      std::string out;
      size_t start = 0;
      while (start < text.size()) {
         size_t end = text.find('\n', start);
         size_t next = end == std::string::npos ? text.size() : end + 1;
         std::string line = text.substr(start, next - start);
         size_t open = line.find(" [");
         size_t close = line.find("] ");
         if (line.compare(0, 5, "--> ") != 0 && open != std::string::npos &&
             close != std::string::npos && open < close) {
            // "<thread> <level> '<name>'..." inside the brackets.
            size_t levelStart = line.find(' ', open + 2) + 1;
            size_t levelEnd = line.find(' ', levelStart);
            out += "[" + line.substr(levelStart, levelEnd - levelStart) + "] " +
                   line.substr(close + 2);
         } else {
            out += line;
         }
         start = next;
      }
      return out;
   }

private:
   Fundix::Service::Logger* _logger;
   uint32_t _savedMask;
   std::string _name;
   Fundix::Ref<Fundix::StringWriter> _text;
   Fundix::Ref<Fundix::Service::LogWriter> _writer;
};

}  // namespace TrevaloTesting

#include <memory>

#include "fundix/system/systemFactory.h"

namespace TrevaloTesting {

// Ends a capture and hands back its records (see LogCapture::Records).
inline std::string TakeRecords(std::unique_ptr<LogCapture>& capture) {
   std::string records = capture->Records();
   capture.reset();
   return records;
}

// For death tests: from now on the default logger also writes every record
// to standard error, where the test looks for it.
inline void LogToStandardError() {
   Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
   Fundix::Ref<Fundix::Writer> stderrWriter;
   Fundix::System::GetSystemFactory()->CreateErrorWriter(stderrWriter);
   Fundix::Ref<Fundix::Service::LogWriter> writer;
   Fundix::Service::CreateLogWriter("trivia", stderrWriter.Get(), "continue", writer);
   logger->GetOutput()->AddWriter("stderr", writer.Get());
   logger->SetLevelByName("trivia");
}

}  // namespace TrevaloTesting
