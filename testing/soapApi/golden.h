// Golden files of wire forms: the exact bytes the SOAP client writes for a
// series of named cases, kept under testing/soapApi/golden/<name>.golden.
//
// A golden file is the cases in order, each a header line "==> <case>"
// followed by the case's bytes and one line feed. A test adds its cases and
// calls Check, which compares the whole file byte for byte and names each
// case that differs; every case is also wrapped in a SOAP envelope and must
// pass xmllint --noout and the xsi:type prefix check (wirePeers.h).
//
// After a deliberate change of the wire forms, run the test with
// TREVALO_UPDATE_GOLDEN=1 in the environment: it rewrites the files in the
// source tree instead of comparing. Review the difference before committing.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace TrevaloTesting::SoapApi {

class GoldenCases {
public:
   // name: the file's name without ".golden"; methodNamespace: the default
   // namespace of the method element around cases that are not roots.
   GoldenCases(std::string name, std::string methodNamespace);

   // A fragment that stands inside a method element (an argument).
   void Add(const std::string& name, const std::string& bytes);
   // A fragment that is an element of its own at the top (a header value).
   void AddRoot(const std::string& name, const std::string& bytes);

   // "" when the file holds exactly these cases and every case is accepted
   // by the peers; otherwise what differs or what the peers say.
   std::string Check() const;

private:
   struct Case {
      std::string name;
      std::string bytes;
      bool isRoot;
   };

   std::string Text() const;

   std::string _name;
   std::string _methodNamespace;
   std::vector<Case> _cases;
};

}  // namespace TrevaloTesting::SoapApi
