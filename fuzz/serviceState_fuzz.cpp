// Fuzzes the document path of a service-state ping's answer: the body a host
// answered with status 200, read as untrusted input by the SOAP parser pool
// in chunks as the HTTP client hands them out, and its instance id. Reading
// gives a non-empty id, or throws one of the runtime's exceptions; nothing
// else may come of it.
// Seeds:
//   build-fuzz/fuzz/serviceState_fuzz -max_total_time=300 <corpus> \
//      fuzz/seeds/serviceState
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fundix/main/exception.h"
#include "morvik/soapStubAdapterImpl.h"
#include "testing/soapApi/responses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 1) return 0;
   // The first byte chooses the chunk size of the body's reads.
   const int32_t chunk = 1 + data[0] % 64;
   Fundix::Ref<TrevaloTesting::SoapApi::ChunkedReader> body = new TrevaloTesting::SoapApi::ChunkedReader(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk, data[0] & 1);
   try {
      std::string instanceId;
      Fundix::Ref<Fundix::Xml::Document> document = Morvik::ReadServiceState(body.Get(), instanceId);
      if (instanceId.empty() || document.IsNull()) abort();
   } catch (const Fundix::Exception&) {
   }
   return 0;
}
