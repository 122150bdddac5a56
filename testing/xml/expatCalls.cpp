/*
 * Counts each XML_ParseBuffer call in one process-wide atomic, then passes it unchanged to the
 * next definition in symbol lookup order.
 */
#include "testing/xml/expatCalls.h"

#include <dlfcn.h>
#include <expat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<uint64_t> gParseBufferCalls{0};

using ParseBufferFunction = enum XML_Status (*)(XML_Parser, int, int);

ParseBufferFunction ExpatsParseBuffer() {
   // Looked up once, on the first call, even when several threads arrive together.
   static const ParseBufferFunction next = [] {
      // RTLD_NEXT skips the definition below, which would otherwise call itself without end.
      auto found = reinterpret_cast<ParseBufferFunction>(dlsym(RTLD_NEXT, "XML_ParseBuffer"));
      if (found == nullptr) {
         std::fprintf(stderr, "expatCalls: expat's XML_ParseBuffer not found\n");
         std::abort();
      }
      return found;
   }();
   return next;
}

}  // namespace

// The program's own definition comes before the shared expat's, for the
// libraries linked into it too.
extern "C" enum XML_Status XML_ParseBuffer(XML_Parser parser, int len, int isFinal) {
   // Counted before forwarding, so calls that return an error count too; relaxed suffices because
   // the count orders no other data.
   gParseBufferCalls.fetch_add(1, std::memory_order_relaxed);
   return ExpatsParseBuffer()(parser, len, isFinal);
}

namespace XmlTesting {

uint64_t ExpatParseBufferCalls() { return gParseBufferCalls.load(std::memory_order_relaxed); }

}  // namespace XmlTesting
