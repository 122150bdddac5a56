#include "testing/soapApi/wirePeers.h"

#include <sstream>

#include "testing/outsideCommand.h"
#include "testing/tempDir.h"

namespace TrevaloTesting::SoapApi {

const char kEnvelopeOpening[] =
   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
   "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
   " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
   " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
   " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";

namespace {

// The standard output and error of command run on the documents (each in a
// file of its own, named by its index: "0.xml", "1.xml" ...), with
// "status N" appended when it does not end with 0.
std::string RunOn(const std::string& command, const std::vector<std::string>& documents) {
   TempDir dir;
   if (dir.Path().empty()) {
      return "no temporary directory";
   }
   std::string files;
   for (size_t i = 0; i < documents.size(); i++) {
      const std::string file = std::to_string(i) + ".xml";
      WriteWholeFile(dir / file, documents[i]);
      files += " " + file;
   }
   int status = -1;
   std::string output =
      CommandOutput("cd '" + dir.Path() + "' && " + command + files + " 2>&1", status);
   if (status != 0) {
      output += "status " + std::to_string(status);
   }
   return output;
}

}  // namespace

std::string InEnvelope(const std::string& body, const std::string& methodNamespace) {
   std::string document = kEnvelopeOpening;
   document += "<soapenv:Body>\n";
   if (methodNamespace.empty()) {
      document += body;
   } else {
      document += "<Method xmlns=\"urn:" + methodNamespace + "\">" + body + "</Method>";
   }
   document += "\n</soapenv:Body>\n</soapenv:Envelope>";
   return document;
}

std::string XmllintErrors(const std::vector<std::string>& documents) {
   return RunOn("xmllint --noout", documents);
}

std::vector<std::string> XmllintVerdicts(const std::vector<std::string>& documents) {
   std::vector<std::string> verdicts(documents.size());
   std::istringstream lines(XmllintErrors(documents));
   std::string line;
   // Complaints read "<index>.xml:<line>: <kind> error : <text>".
   while (std::getline(lines, line)) {
      size_t dot = line.find(".xml:");
      size_t kind = line.find(": ", dot == std::string::npos ? 0 : dot + 5);
      size_t end = line.find(" error", kind == std::string::npos ? 0 : kind);
      if (dot == std::string::npos || kind == std::string::npos || end == std::string::npos ||
          line.find_first_not_of("0123456789") != dot) {
         continue;
      }
      size_t index = std::stoul(line.substr(0, dot));
      if (index < verdicts.size() && verdicts[index].empty()) {
         verdicts[index] = line.substr(kind + 2, end + 6 - kind - 2);
      }
   }
   return verdicts;
}

std::string XmllintDisagreements(const std::vector<JudgedDocument>& judged) {
   std::vector<std::string> documents;
   for (const JudgedDocument& one : judged) {
      documents.push_back(one.document);
   }
   std::vector<std::string> verdicts = XmllintVerdicts(documents);
   std::string disagreements;
   for (size_t i = 0; i < judged.size(); i++) {
      const bool expatRefused =
         judged[i].error.find("Error returned by expat parser") != std::string::npos;
      if (verdicts[i] != judged[i].verdict || (verdicts[i] == "parser error") != expatRefused) {
         disagreements += judged[i].name + ": xmllint \"" + verdicts[i] + "\", expected \"" +
                          judged[i].verdict + "\"" + (expatRefused ? ", expat refused" : "") +
                          "\n";
      }
   }
   return disagreements;
}

std::string UndeclaredTypePrefixes(const std::vector<std::string>& documents) {
   return RunOn("python3 " TREVALO_SOURCE_DIR "/testing/soapApi/typePrefixes.py", documents);
}

std::vector<std::string> PythonFloats(const std::vector<std::string>& texts) {
   std::string input;
   for (const std::string& text : texts) {
      input += text + "\n";
   }
   std::string output =
      RunOn("python3 -c 'import sys\nfor line in open(sys.argv[1]): print(repr(float(line)))'",
            {input});
   std::vector<std::string> readings;
   std::istringstream lines(output);
   std::string line;
   while (std::getline(lines, line)) {
      readings.push_back(line);
   }
   return readings;
}

}  // namespace TrevaloTesting::SoapApi
