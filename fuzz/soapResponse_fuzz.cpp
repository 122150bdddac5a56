// Fuzzes the reader of SOAP responses with a host's answer to a fixed call
// of the test API (ListSamples in soaptest.version.v2, whose Sample holds a
// property of every form and an Any that reaches every type). The answer is
// read twice, whole and in small chunks between empty reads: both must give
// the same outcome and the same text (expat's own complaint aside), a
// failure must name the document last, and a success must leave no error.
// Seeds:
//   build-fuzz/fuzz/soapResponse_fuzz -max_total_time=300 <corpus> \
//      testing/soapApi/responses
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "morvik/ResponseDeserializer.h"
#include "testing/soapApi/describe.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/soapApi.h"

namespace {

namespace Api = TrevaloTesting::SoapApi;

const char kDocumentLines[] =
   "\n\nwhile parsing HTTP response for method listSamples\non object of type "
   "soaptest.Widget\nat line 1, column 0";

std::string Read(const std::string& text, int32_t chunk, int32_t emptyReads) {
   Fundix::Ref<Api::ChunkedReader> body = new Api::ChunkedReader(text, chunk, emptyReads);
   Morvik::ResponseDeserializer deserializer;
   Fundix::Ref<Morvik::Any> result;
   std::string error;
   bool ok = Morvik::DeserializeResponseBody(deserializer, body.Get(),
                                             Api::WidgetMethod(Api::kListSamples),
                                             Api::ChildVersion(), result, error);
   if (ok != error.empty()) abort();
   if (!ok) {
      if (!error.ends_with(kDocumentLines)) abort();
      // Where the input breaks may change which complaint expat makes of
      // one bad token (after the document element, for one); the rest of
      // the text must not change.
      const std::string expat = "Error returned by expat parser: ";
      if (size_t at = error.find(expat); at != std::string::npos) {
         error.erase(at + expat.size(), error.find('\n', at) - at - expat.size());
      }
      return "error " + error;
   }
   return "ok " + Api::DescribeValue(result.Get()) + " absent " +
          std::to_string(deserializer.GetAbsentProperties().size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Api::RegisterSoapApi();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size > 64 * 1024) return 0;
   const std::string text(reinterpret_cast<const char*>(data), size);
   const std::string whole = Read(text, INT32_MAX, 0);
   const std::string chunked = Read(text, 5, 1);
   if (whole != chunked) {
      std::fprintf(stderr, "whole: %s\nchunked: %s\n", whole.c_str(), chunked.c_str());
      abort();
   }
   return 0;
}
