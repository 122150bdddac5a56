// What each thread keeps for logging: its open records, its log context and
// how often it holds each output's lock. Reached through the thread's TLS
// slot, so it needs no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "fundix/main/object.h"

namespace Fundix::Service {

class LogOutputImpl;
class TlsBufferedLogWriter;

class LoggerTlsState : public ObjectImpl {
public:
   // Records open at once on one thread; a deeper one is appended flat to
   // the innermost open record.
   static constexpr size_t kMaxLevels = 3;

   struct RecursionCounters {
      int32_t readRecursion = 0;
      int32_t writeRecursion = 0;
   };
   // Hashed on the output's address; looked up by a plain pointer too, so
   // that a lookup takes no reference.
   struct OutputHash {
      using is_transparent = void;
      size_t operator()(const Ref<LogOutputImpl>& output) const { return (*this)(output.Get()); }
      size_t operator()(const LogOutputImpl* output) const {
         return std::hash<const void*>()(output);
      }
   };
   struct OutputEqual {
      using is_transparent = void;
      static const LogOutputImpl* Address(const Ref<LogOutputImpl>& output) {
         return output.Get();
      }
      static const LogOutputImpl* Address(const LogOutputImpl* output) { return output; }
      template <class A, class B>
      bool operator()(const A& a, const B& b) const {
         return Address(a) == Address(b);
      }
   };

   // Starts with one idle record writer: the stack is never empty.
   LoggerTlsState();
   ~LoggerTlsState() override;

   // The calling thread's state, or null (nothing is made).
   static LoggerTlsState* Get();
   // The calling thread's state, made and stored on first use.
   static LoggerTlsState* GetOrCreate();

   std::deque<Ref<TlsBufferedLogWriter>> recordStack;
   std::map<std::string, std::string> logContext;
   std::unordered_map<Ref<LogOutputImpl>, RecursionCounters, OutputHash, OutputEqual> counterMap;
   // Records appended flat to the top record because the stack was full.
   int32_t flatRecords = 0;
};

}  // namespace Fundix::Service
