// Parsing what the serializer wrote gives back the same text, and the text
// carries the same document as the original by libxml2's canonical form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fundix/main/writer.h"
#include "fundix/xml/xmlParser.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"

namespace Fundix::Xml {
namespace {

using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::WriteWholeFile;

// Standard output of a command; fails the test when it does not exit with 0.
std::string RunCommand(const std::string& command) {
   int status = 0;
   std::string output = TrevaloTesting::CommandOutput(command, status);
   EXPECT_EQ(0, status) << command;
   return output;
}

std::string ParseAndWrite(XMLParser* parser, const std::string& text) {
   Ref<Document> doc;
   parser->Parse(text, doc);
   Ref<StringWriter> out;
   CreateStringWriter(out);
   doc->Write(out.Get());
   return out->GetString();
}

TEST(XmlRoundTripTest, CorpusIsByteStableAndKeepsItsCanonicalForm) {
   Ref<XMLHandler> handler;
   CreateXMLDocHandler(handler);
   Ref<XMLParser> parser;
   CreateXMLParser(handler.Get(), parser);

   std::string corpus = std::string(TREVALO_SOURCE_DIR) + "/testing/xml/roundtrip";
   TrevaloTesting::TempDir scratch;
   ASSERT_FALSE(scratch.Path().empty());
   std::string written = scratch / "written.xml";
   int files = 0;
   for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (entry.path().extension() != ".xml") continue;
      ++files;
      std::string path = entry.path().string();
      std::string first = ParseAndWrite(parser.Get(), ReadWholeFile(path));
      std::string second = ParseAndWrite(parser.Get(), first);
      EXPECT_EQ(first, second) << path;

      WriteWholeFile(written, first);
      EXPECT_EQ(RunCommand("xmllint --c14n '" + path + "'"),
                RunCommand("xmllint --c14n '" + written + "'"))
          << path << " written as:\n"
          << first;
   }
   EXPECT_GE(files, 6);
}

}  // namespace
}  // namespace Fundix::Xml
