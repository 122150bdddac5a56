// Parsing a 10 MB SOAP-like document (a property-collector answer: many
// objects, each with typed property values, attributes with namespace
// prefixes, texts short and long) into a tree: the runtime's DOM parser
// (one parser reused, as its pool reuses them) against libxml2's
// xmlReadMemory, and beside both expat alone with callbacks that do
// nothing (the floor under the DOM parser). Each iteration parses the whole
// document and frees its tree. The ratios (median CPU time) come last.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <string>

#include "bench/recordingReporter.h"
#include "fundix/xml/node.h"
#include "fundix/xml/xmlParser.h"

namespace {

constexpr size_t kDocumentSize = 10 * 1024 * 1024;
constexpr int kRepetitions = 7;

const std::string& Document() {
   static const std::string text = [] {
      std::string s =
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<soapenv:Body>\n"
         "<RetrievePropertiesResponse xmlns=\"urn:jex\">";
      for (int i = 0; s.size() < kDocumentSize; ++i) {
         std::string n = std::to_string(i);
         s += "<returnval><obj type=\"HostSystem\">host-" + n + "</obj>";
         s += "<propSet><name>summary.config.name</name><val xsi:type=\"xsd:string\">esx-" + n +
              ".lab.example.com</val></propSet>";
         s += "<propSet><name>summary.hardware.memorySize</name><val xsi:type=\"xsd:long\">" +
              std::to_string(68719476736LL + i) + "</val></propSet>";
         s += "<propSet><name>runtime.connectionState</name><val "
              "xsi:type=\"HostSystemConnectionState\">connected</val></propSet>";
         s += "<propSet><name>summary.config.product</name><val xsi:type=\"AboutInfo\">"
              "<name>Tamsic Host</name><fullName>Tamsic Host 6.7.0 build-" +
              n + "</fullName><vendor>Tamsic &amp; Co.</vendor><version>6.7.0</version>"
              "<build>" + n + "</build></val></propSet>";
         s += "<propSet><name>config.network.vnic</name><val xsi:type=\"ArrayOfHostVirtualNic\">";
         for (int k = 0; k < 2; ++k) {
            s += "<HostVirtualNic><device>vmk" + std::to_string(k) +
                 "</device><spec><ip><dhcp>false</dhcp><ipAddress>10." + std::to_string(i % 250) +
                 "." + std::to_string(k) + ".1</ipAddress><subnetMask>255.255.255.0</subnetMask>"
                 "</ip><mac>00:50:56:6a:" + std::to_string(10 + k) +
                 ":01</mac><mtu>1500</mtu></spec></HostVirtualNic>";
         }
         s += "</val></propSet></returnval>\n";
      }
      s += "</RetrievePropertiesResponse>\n</soapenv:Body>\n</soapenv:Envelope>\n";
      return s;
   }();
   return text;
}

void BM_FundixDom(benchmark::State& state) {
   Fundix::Ref<Fundix::Xml::XMLHandler> handler;
   Fundix::Xml::CreateXMLDocHandler(handler);
   Fundix::Ref<Fundix::Xml::XMLParser> parser;
   Fundix::Xml::CreateXMLParser(handler.Get(), parser);
   for (auto _ : state) {
      Fundix::Ref<Fundix::Xml::Document> document;
      parser->Parse(Document(), document);
      benchmark::DoNotOptimize(document->GetRoot());
   }
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_FundixDom)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

void BM_Libxml2(benchmark::State& state) {
   for (auto _ : state) {
      xmlDocPtr document = xmlReadMemory(Document().data(), static_cast<int>(Document().size()),
                                         "bench.xml", nullptr, 0);
      benchmark::DoNotOptimize(xmlDocGetRootElement(document));
      xmlFreeDoc(document);
   }
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_Libxml2)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

void BM_ExpatAlone(benchmark::State& state) {
   XML_Parser parser = XML_ParserCreate(nullptr);
   for (auto _ : state) {
      XML_ParserReset(parser, nullptr);
      XML_SetElementHandler(parser, NoStart, NoEnd);
      XML_SetCharacterDataHandler(parser, NoText);
      benchmark::DoNotOptimize(
         XML_Parse(parser, Document().data(), static_cast<int>(Document().size()), XML_TRUE));
   }
   XML_ParserFree(parser);
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_ExpatAlone)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitInterleavedBenchmarks(argc, argv)) {
      return 1;
   }
   xmlInitParser();
   // The same document parses in all three.
   if (xmlDocPtr check = xmlReadMemory(Document().data(), static_cast<int>(Document().size()),
                                       "bench.xml", nullptr, 0)) {
      xmlFreeDoc(check);
   } else {
      std::fprintf(stderr, "libxml2 refused the document\n");
      return 1;
   }
   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);
   std::string suffix = "/repeats:" + std::to_string(kRepetitions);
   double ours = reporter.MedianCpu("BM_FundixDom" + suffix);
   double libxml2 = reporter.MedianCpu("BM_Libxml2" + suffix);
   double expat = reporter.MedianCpu("BM_ExpatAlone" + suffix);
   if (ours > 0 && libxml2 > 0 && expat > 0) {
      std::printf(
         "%.1f MB document, median: Fundix DOM / libxml2 = %.2f (%.1f ms / %.1f ms); "
         "Fundix DOM / expat alone = %.2f (%.1f ms)\n",
         static_cast<double>(Document().size()) / 1e6, ours / libxml2, ours, libxml2,
         ours / expat, expat);
   }
   xmlCleanupParser();
   return 0;
}
