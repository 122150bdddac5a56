// Independent readers of what the SOAP client writes: libxml2's xmllint, and
// python3's standard library (an xsi:type prefix check, float()). Tests of
// the wire forms wrap their fragments in the envelope the stub adapter
// writes and let these judge them.
#pragma once

#include <string>
#include <vector>

namespace TrevaloTesting::SoapApi {

// The XML declaration and the opening of the SOAP envelope (declaring
// soapenc, soapenv, xsd and xsi), as a request starts.
extern const char kEnvelopeOpening[];

// body inside the Body of an envelope. methodNamespace not empty: body
// stands inside a method element of that default namespace ("urn:" + it), as
// argument values do; empty: body is itself a root element.
std::string InEnvelope(const std::string& body, const std::string& methodNamespace);

// What xmllint --noout says of the documents (errors and namespace errors,
// each naming its document by index as "<index>.xml"); "" when it is silent
// and content.
std::string XmllintErrors(const std::vector<std::string>& documents);

// xmllint --noout's verdict on each document: "" when it is silent, else
// the kind of its first complaint ("parser error", "namespace error" ...).
std::vector<std::string> XmllintVerdicts(const std::vector<std::string>& documents);

// A document read by the SAX-lite parser, for xmllint to judge as well.
struct JudgedDocument {
   std::string name;
   std::string document;
   // xmllint's expected verdict: "" (well-formed), "parser error" or
   // "namespace error".
   std::string verdict;
   // The reader's error text ("" when it took the document).
   std::string error;
};

// Where xmllint disagrees with a reader, one line each ("" when it never
// does): a verdict other than the expected one, or a parser error where
// expat took the document (or none where expat refused it). The reader's
// other refusals (entities, xsi:nil, prefixes, its handlers) stand on
// well-formed XML.
std::string XmllintDisagreements(const std::vector<JudgedDocument>& judged);

// The xsi:type values of the documents whose prefix is not declared where
// they stand, one per line ("" when there is none), as python3's
// namespace-aware SAX parser sees them.
std::string UndeclaredTypePrefixes(const std::vector<std::string>& documents);

// python3's float(text) of each text, in repr form ("1e-07", "nan").
std::vector<std::string> PythonFloats(const std::vector<std::string>& texts);

}  // namespace TrevaloTesting::SoapApi
