// Parsing what the serializer wrote gives back the same text, and the text
// carries the same document as the original by libxml2's canonical form.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fundix/main/writer.h"
#include "fundix/xml/xmlParser.h"
#include "testing/tempDir.h"

namespace Fundix::Xml {
namespace {

std::string ReadFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
   std::ofstream out(path, std::ios::binary);
   out << text;
}

// Standard output of a command; fails the test when it does not exit with 0.
std::string RunCommand(const std::string& command) {
   std::string output;
   FILE* pipe = popen(command.c_str(), "r");
   EXPECT_NE(nullptr, pipe) << command;
   if (pipe == nullptr) return output;
   char buffer[4096];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, n);
   }
   int status = pclose(pipe);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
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
      std::string first = ParseAndWrite(parser.Get(), ReadFile(path));
      std::string second = ParseAndWrite(parser.Get(), first);
      EXPECT_EQ(first, second) << path;

      WriteFile(written, first);
      EXPECT_EQ(RunCommand("xmllint --c14n '" + path + "'"),
                RunCommand("xmllint --c14n '" + written + "'"))
          << path << " written as:\n"
          << first;
   }
   EXPECT_GE(files, 6);
}

}  // namespace
}  // namespace Fundix::Xml
