// Parses arbitrary bytes as untrusted XML and canonicalizes the root element
// through the filter of the signature readers and through the one that
// accepts everything. Through the latter the canonical text is a fixed
// point: parsed again, it canonicalizes to itself. (Through the former it
// need not be: a CDATA section of blanks is content, the same blanks as
// text are not.)
//   build-fuzz/fuzz/xmlC14n_fuzz -max_total_time=300 <corpus> testing/xml/c14n
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fundix/main/noDestructor.h"
#include "fundix/main/writer.h"
#include "fundix/xml/security/Canonicalizer.h"
#include "fundix/xml/security/SignatureChecks.h"
#include "fundix/xml/xmlParser.h"

using namespace Fundix;
using namespace Fundix::Xml::Security;

namespace {

struct State {
   State() {
      Ref<Xml::XMLHandler> handler;
      Xml::CreateXMLDocHandler(handler);
      Xml::CreateXMLParser(handler.Get(), parser);
   }
   Ref<Xml::XMLParser> parser;
   C14NCanonicalizerExclusive c14n;
   boost::shared_ptr<const NodeFilter> all{new AcceptAllNodesFilter()};
   boost::shared_ptr<const NodeFilter> skip{new SkipWsAndCommentsFilter()};
};

bool TryParse(State& state, const std::string& text, Ref<Xml::Document>& doc) {
   try {
      state.parser->Parse(text, true, doc);
      return doc->GetRoot() != nullptr;
   } catch (const Xml::XMLParseException&) {
      return false;
   }
}

std::string Canonical(State& state, Xml::Document* doc,
                      const boost::shared_ptr<const NodeFilter>& filter) {
   Ref<StringWriter> out;
   CreateStringWriter(out);
   state.c14n.Canonicalize(FilteredNodeIterator(doc->GetRoot(), filter), out.Get());
   return out->GetString();
}

// An element or attribute name that begins with ':' has an empty prefix in
// the tree and is written without its colon, so the text read back holds
// another name. Elements keep no trace of the colon: the text shows them.
bool HasNameWithoutPrefix(const std::string& text, Xml::Document* doc) {
   if (text.find("<:") != std::string::npos) return true;
   for (Xml::Node* n = doc->GetRoot(); n != nullptr;) {
      if (n->GetNodeType() == Xml::Node::ELEMENT_NODE) {
         auto* e = dynamic_cast<Xml::ElementNode*>(n);
         std::map<std::string, std::string> attributes;
         e->GetAttributes(attributes);
         for (const auto& a : attributes) {
            if (a.first.starts_with(':')) return true;
         }
      }
      if (Xml::Node* child = n->GetFirstChild()) {
         n = child;
         continue;
      }
      while (n != nullptr && n->GetNextSibling() == nullptr) n = n->GetParent();
      if (n != nullptr) n = n->GetNextSibling();
   }
   return false;
}

void CheckFixedPoint(State& state, const std::string& text, Xml::Document* doc,
                     const boost::shared_ptr<const NodeFilter>& filter) {
   const std::string canonical = Canonical(state, doc, filter);
   if (HasNameWithoutPrefix(text, doc)) return;
   Ref<Xml::Document> again;
   if (!TryParse(state, canonical, again) || Canonical(state, again.Get(), filter) != canonical) {
      std::abort();
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static NoDestructor<State> state;
   Ref<Xml::Document> doc;
   const std::string text(reinterpret_cast<const char*>(data), size);
   if (!TryParse(*state, text, doc)) {
      return 0;
   }
   Canonical(*state, doc.Get(), state->skip);
   CheckFixedPoint(*state, text, doc.Get(), state->all);
   return 0;
}
