// Fuzzes the reader of a proxy's reply to a CONNECT request over a scripted
// stream. The input is a chain of chunks, each a length byte and that many
// bytes, so the fuzzer chooses where the reply is split between reads.
// Every reply opens the tunnel or fails with one of the reader's or the
// header parser's exceptions; while the reply is too short to reach the
// size limit, the outcome does not depend on the split.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "fundix/http/httpClientPoolInt.h"
#include "fundix/http/httpException.h"
#include "fundix/main/exception.h"
#include "testing/http/scriptedStream.h"

namespace {

std::string Outcome(std::deque<std::string> chunks, size_t total) {
   Fundix::Ref<TrevaloTesting::ScriptedStream> stream(
       new TrevaloTesting::ScriptedStream(std::move(chunks)));
   Fundix::Ref<Fundix::Http::HttpConnectionPoolImpl::OKResponseWaiter> waiter(
       new Fundix::Http::HttpConnectionPoolImpl::OKResponseWaiter);
   std::string outcome = "open";
   try {
      Fundix::Http::HttpConnectionPoolImpl::ReadConnectResponse(waiter.Get(), stream.Get());
   } catch (const Fundix::Http::HttpException& e) {
      if (e.GetStatusCode() == 200) {
         abort();
      }
      outcome = e.what();
   } catch (const Fundix::Http::MalformedHeaderException& e) {
      outcome = e.what();
   } catch (const Fundix::NumberFormatException& e) {
      outcome = e.what();  // a status code that is no number
   } catch (const Fundix::NotFoundException& e) {
      outcome = e.what();  // a status code outside the table
   }
   // Reads are bounded by the bytes given (a read takes at least one byte)
   // and by the size limit.
   if (static_cast<size_t>(stream->reads) > total + 1) {
      abort();
   }
   return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::deque<std::string> chunks;
   std::deque<std::string> bytes;
   std::string all;
   size_t at = 0;
   while (at < size) {
      size_t n = data[at++] % 64 + 1;
      if (n > size - at) {
         n = size - at;
      }
      if (n == 0) {
         break;
      }
      std::string chunk(reinterpret_cast<const char*>(data + at), n);
      at += n;
      chunks.push_back(chunk);
      all += chunk;
      for (char c : chunk) {
         bytes.push_back(std::string(1, c));
      }
   }
   std::string split = Outcome(chunks, all.size());
   if (all.size() <= Fundix::Http::HttpConnectionPoolImpl::kMaxProxyHeaderBytes &&
       split != Outcome(bytes, all.size())) {
      abort();
   }
   return 0;
}
