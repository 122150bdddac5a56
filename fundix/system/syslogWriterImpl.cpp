#include "fundix/system/syslogWriterImpl.h"

#include <syslog.h>

#include <atomic>
#include <string_view>

#include "fundix/main/assert.h"
#include "fundix/main/printFormatter.h"

namespace Fundix {

void SyslogWriterImpl::Write(const char* data, int32_t length) {
   if (data == nullptr) {
      return;
   }
   const char* end = data + length;
   while (data < end) {
      const char* stop = data;
      while (stop < end && *stop != '\n' && *stop != '\0') {
         ++stop;
      }
      _line.append(data, static_cast<size_t>(stop - data));
      if (stop == end) {
         break;
      }
      if (*stop == '\n') {
         Flush();
      } else {
         // syslog takes a C string: a NUL would cut the line short.
         _line += '\x03';
      }
      data = stop + 1;
   }
}

void SyslogWriterImpl::Close() { Flush(); }

void SyslogWriterImpl::Flush() {
   if (_line.empty()) {
      return;
   }
   ::syslog(_priority, "%s", _line.c_str());
   _line.clear();
}

ChainedSyslogWriterImpl::ChainedSyslogWriterImpl(Writer* next) : _next(next) {
   FUNDIX_ASSERT(next != nullptr);
}

void ChainedSyslogWriterImpl::Flush() {
   Print1(_next.Get(), "%1\n", _line);
   _line.clear();
}

namespace System {

namespace {

std::atomic<int32_t> gSyslogOpened{0};

struct Facility {
   std::string_view name;
   int value;
};

// There is no entry for local7.
constexpr Facility kFacilities[] = {
    {"authpriv", LOG_AUTHPRIV}, {"kernel", LOG_KERN},   {"local0", LOG_LOCAL0},
    {"local1", LOG_LOCAL1},     {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},
    {"local4", LOG_LOCAL4},     {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6},
    {"mail", LOG_MAIL},         {"user", LOG_USER},
};

// openlog keeps the ident pointer, so the text it points to lives until the
// process ends. It is only rewritten while the log is closed.
std::string& IdentCopy() {
   static std::string* copy = new std::string();  // lives until exit
   return *copy;
}

}  // namespace

bool OpenSyslog(const std::string& ident, const std::string& facility) {
   if (gSyslogOpened.exchange(1) == 1) {
      return false;
   }
   for (const Facility& entry : kFacilities) {
      if (entry.name == facility) {
         IdentCopy() = ident;
         ::openlog(ident.empty() ? nullptr : IdentCopy().c_str(), 0, entry.value);
         return true;
      }
   }
   return false;
}

void CloseSyslog() {
   if (gSyslogOpened.load() == 1) {
      ::closelog();
      gSyslogOpened.exchange(0);
   }
}

void CreateSyslogWriter(Ref<SyslogWriter>& out) { out = new SyslogWriterImpl(); }

void CreateChainedSyslogWriter(Writer* next, Ref<SyslogWriter>& out) {
   out = new ChainedSyslogWriterImpl(next);
}

}  // namespace System

}  // namespace Fundix
