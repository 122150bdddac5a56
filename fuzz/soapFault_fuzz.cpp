// Fuzzes the reading of SOAP faults: a host's status-500 answer is parsed as
// untrusted input by the SOAP parser pool and its Fault element read into a
// method fault of the test API (soaptest.version.v2). Reading either gives a
// fault whose message names the server and the method, or throws one of the
// runtime's exceptions; nothing else may come of it.
// Seeds:
//   build-fuzz/fuzz/soapFault_fuzz -max_total_time=300 <corpus> \
//      testing/soapApi/faults
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/xml/elementHelpers.h"
#include "idlex/core/types.h"
#include "morvik/soapDeserializeVisitor.h"
#include "morvik/soapUtil.h"
#include "testing/soapApi/describe.h"
#include "testing/soapApi/soapApi.h"

namespace {

namespace Api = TrevaloTesting::SoapApi;

const char kPrefix[] = "Received SOAP response fault from [host]: Rename\n";

void ReadFault(const std::string& text) {
   Fundix::Ref<Fundix::Xml::XMLParserPool::ParserLease> lease;
   Morvik::GetSoapParserPool()->GetParser(lease);
   Fundix::Ref<Fundix::Xml::Document> document;
   lease->parser->Parse(text, true, document);
   Fundix::Xml::ElementNode* root = document->GetRoot();
   if (root == nullptr) return;
   Fundix::Xml::ElementNode* body = root->FindChildElement("Body");
   Fundix::Xml::ElementNode* fault = body != nullptr ? body->FindChildElement("Fault") : nullptr;
   if (fault == nullptr) return;
   Fundix::Ref<Morvik::MethodFault> parsed;
   Morvik::ParseSoapFault(fault, Api::ChildVersion(), parsed, "host", "Rename");
   if (parsed.IsNull() || parsed->message.compare(0, sizeof kPrefix - 1, kPrefix) != 0) abort();
   Api::DescribeValue(parsed.Get());
   try {
      parsed->Throw();
   } catch (const Morvik::MethodFault::Exception& e) {
      if (e.GetFault() != parsed.Get()) abort();
   }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Api::RegisterSoapApi();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size > 64 * 1024) return 0;
   try {
      ReadFault(std::string(reinterpret_cast<const char*>(data), size));
   } catch (const Fundix::Exception&) {
      // Refused: a parse error, an unknown type, a value that cannot be read.
   }
   return 0;
}
