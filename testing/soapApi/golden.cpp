/*
 * Collects named cases, joins them into one text and either compares that text with the golden
 * file or, in update mode, writes it there. The file is split back into cases only after a
 * mismatch, to name those that differ. In both modes the cases then go to the outside checkers,
 * whose complaints join the report.
 */
#include "testing/soapApi/golden.h"

#include <cstdlib>
#include <map>

#include "testing/outsideCommand.h"
#include "testing/soapApi/wirePeers.h"

namespace TrevaloTesting::SoapApi {

namespace {

const char kHeader[] = "==> ";

std::string GoldenPath(const std::string& name) {
   return std::string(TREVALO_SOURCE_DIR) + "/testing/soapApi/golden/" + name + ".golden";
}

// The cases of a golden file's text by name, in the format Text writes.
std::map<std::string, std::string> ParseCases(const std::string& text) {
   std::map<std::string, std::string> cases;
   size_t at = 0;
   while (at < text.size()) {
      // Reading stops at the first place that is not a header; Check then reports the cases after
      // it as not in the file.
      if (text.compare(at, sizeof kHeader - 1, kHeader) != 0) {
         break;
      }
      size_t nameEnd = text.find('\n', at);
      if (nameEnd == std::string::npos) {
         break;
      }
      std::string name = text.substr(at + sizeof kHeader - 1, nameEnd - at - (sizeof kHeader - 1));
      // The header counts only at the start of a line, so a case's bytes must not hold a line
      // beginning with it. For "==> a\nx\n==> b\ny\n", nameEnd is 5, next 7 and end 8: one byte,
      // x, is taken from 6, and the next round starts at 8.
      size_t next = text.find(std::string("\n") + kHeader, nameEnd);
      size_t end = next == std::string::npos ? text.size() : next + 1;
      // The line feed that ends every case is not part of it.
      cases[name] = text.substr(nameEnd + 1, end - nameEnd - 2);
      at = end;
   }
   return cases;
}

}  // namespace

GoldenCases::GoldenCases(std::string name, std::string methodNamespace)
   : _name(std::move(name)), _methodNamespace(std::move(methodNamespace)) {}

void GoldenCases::Add(const std::string& name, const std::string& bytes) {
   _cases.push_back(Case{name, bytes, false});
}

void GoldenCases::AddRoot(const std::string& name, const std::string& bytes) {
   _cases.push_back(Case{name, bytes, true});
}

std::string GoldenCases::Text() const {
   std::string text;
   for (const Case& c : _cases) {
      text += kHeader + c.name + "\n" + c.bytes + "\n";
   }
   return text;
}

std::string GoldenCases::Check() const {
   std::string report;
   const std::string text = Text();
   const std::string path = GoldenPath(_name);
   // Only the variable's presence counts, so a value of 0 rewrites the file as well.
   if (std::getenv("TREVALO_UPDATE_GOLDEN") != nullptr) {
      WriteWholeFile(path, text);
   } else {
      const std::string golden = ReadWholeFile(path);
      if (golden != text) {
         std::map<std::string, std::string> expected = ParseCases(golden);
         for (const Case& c : _cases) {
            auto found = expected.find(c.name);
            if (found == expected.end()) {
               report += "case " + c.name + " is not in " + path + "\n";
            } else if (found->second != c.bytes) {
               report += "case " + c.name + ":\n  golden: " + found->second +
                         "\n  written: " + c.bytes + "\n";
            }
         }
         // Each added case matched its namesake, so the difference lies elsewhere, such as in a
         // case that only the file has.
         if (report.empty()) {
            report = path + " differs in the order or number of its cases\n";
         }
      }
   }
   // Every case in an envelope of its own, judged by the peers in one run.
   std::vector<std::string> documents;
   // Documents are pushed in the order of _cases, which lets the file numbers in the peers'
   // messages serve as case numbers.
   for (const Case& c : _cases) {
      documents.push_back(InEnvelope(c.bytes, c.isRoot ? "" : _methodNamespace));
   }
   std::string peers = XmllintErrors(documents) + UndeclaredTypePrefixes(documents);
   if (!peers.empty()) {
      report += "the peers refuse (\"<n>.xml\" is case n, from 0):\n" + peers;
   }
   return report;
}

}  // namespace TrevaloTesting::SoapApi
