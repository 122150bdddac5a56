// Captures the lines of the procedural log (Log, Warning) while a capture
// lives: it becomes the log's output function and gives the output back to
// nobody at the end. One capture at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/log/log.h"

namespace TrevaloTesting {

class BaseLogCapture {
public:
   BaseLogCapture() {
      Clear();
      Log_SetOutputFunction(Collect);
   }
   ~BaseLogCapture() { Log_SetOutputFunction(nullptr); }
   BaseLogCapture(const BaseLogCapture&) = delete;
   BaseLogCapture& operator=(const BaseLogCapture&) = delete;

   std::vector<std::string> Lines() const {
      std::lock_guard<std::mutex> hold(Mutex());
      return Store();
   }
   bool Contains(const std::string& text) const {
      for (const std::string& line : Lines()) {
         if (line.find(text) != std::string::npos) return true;
      }
      return false;
   }
   void Clear() {
      std::lock_guard<std::mutex> hold(Mutex());
      Store().clear();
   }

private:
   static std::mutex& Mutex() {
      static std::mutex mutex;
      return mutex;
   }
   static std::vector<std::string>& Store() {
      static std::vector<std::string> lines;
      return lines;
   }
   static void Collect(int, const char* line) {
      std::lock_guard<std::mutex> hold(Mutex());
      Store().emplace_back(line);
   }
};

}  // namespace TrevaloTesting
