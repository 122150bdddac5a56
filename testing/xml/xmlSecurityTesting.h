// Test support of the XML-signature layer: documents parsed as untrusted
// input, canonical text, and the outside programs (xmllint, xmlsec1,
// openssl, python3) that the tests compare with.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fundix/main/writer.h"
#include "fundix/xml/security/Canonicalizer.h"
#include "fundix/xml/security/NodeFilter.h"
#include "fundix/xml/xmlParser.h"

namespace XmlSecurityTesting {

using Fundix::Ref;

// Parsed with the limits for untrusted input.
inline Ref<Fundix::Xml::Document> Parse(const std::string& text) {
   Ref<Fundix::Xml::XMLHandler> handler;
   Fundix::Xml::CreateXMLDocHandler(handler);
   Ref<Fundix::Xml::XMLParser> parser;
   Fundix::Xml::CreateXMLParser(handler.Get(), parser);
   Ref<Fundix::Xml::Document> doc;
   parser->Parse(text, true, doc);
   return doc;
}

template <class Filter = Fundix::Xml::Security::AcceptAllNodesFilter>
std::string Canonical(Fundix::Xml::Node* top, const Fundix::Xml::Security::CanonicalizerInt& c,
                      boost::shared_ptr<const Fundix::Xml::Security::NodeFilter> filter =
                          boost::shared_ptr<const Fundix::Xml::Security::NodeFilter>(
                              new Filter())) {
   Ref<Fundix::StringWriter> out;
   Fundix::CreateStringWriter(out);
   c.Canonicalize(Fundix::Xml::Security::FilteredNodeIterator(top, filter), out.Get());
   return out->GetString();
}

inline std::string ReadFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
   std::ofstream out(path, std::ios::binary);
   out << text;
}

// The command's standard output; status gets its exit status (-1 when it
// could not run or did not exit).
inline std::string CommandOutput(const std::string& command, int& status) {
   std::string output;
   status = -1;
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe == nullptr) return output;
   char buffer[4096];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
   int raw = pclose(pipe);
   status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
   return output;
}

// The same, failing the test unless the command exits with 0.
inline std::string CommandOutput(const std::string& command) {
   int status = 0;
   std::string output = CommandOutput(command, status);
   EXPECT_EQ(0, status) << command;
   return output;
}

inline long PeakRssKb() {
   struct rusage usage;
   getrusage(RUSAGE_SELF, &usage);
   return usage.ru_maxrss;
}

}  // namespace XmlSecurityTesting
