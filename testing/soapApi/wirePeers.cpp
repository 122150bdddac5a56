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
