// One long markup token in an answer: a Rename answer whose response
// element holds a 16 MiB comment (or processing instruction, or attribute
// value) before its result, read as a host's answer arrives, in reads of at
// most 16 KiB (one TLS record). The streaming response reader and the DOM
// parser of fault bodies, beside libxml2 reading the whole document from
// memory at once (a floor no feeding can beat) and libxml2's push parser
// fed the same pieces as ours. expat tokenizes an unfinished token again
// from its start at every feed; fed 8 KiB at a time as the readers once
// did, 20 MB took close to a minute. Each reader should take well under a
// second; the ratios of libxml2's times to ours come last.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/pieceReader.h"
#include "bench/recordingReporter.h"
#include "fundix/main/reader.h"
#include "fundix/xml/node.h"
#include "fundix/xml/xmlParser.h"
#include "fundix/xml/xmlParserPool.h"
#include "morvik/ResponseDeserializer.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/soapApi.h"

namespace {

namespace Api = TrevaloTesting::SoapApi;

constexpr size_t kToken = 16 * 1024 * 1024;
// The answer arrives as a connection hands it out: at most one record a read.
constexpr int32_t kRecord = 16 * 1024;
// The readers' bounds are raised above the token, which they would refuse.
constexpr int64_t kBound = 32 * 1024 * 1024;
constexpr int kRepetitions = 5;

enum Kind { kComment, kInstruction, kAttribute };
const char* const kNames[] = {"comment", "processing instruction", "attribute value"};

const std::string& Document(Kind kind) {
   static const std::string texts[3] = {
      Api::ResponseDocument("RenameResponse",
                            "<!--" + std::string(kToken, 'x') + "--><returnval>r</returnval>"),
      Api::ResponseDocument("RenameResponse",
                            "<?pi " + std::string(kToken, 'x') + "?><returnval>r</returnval>"),
      Api::ResponseDocument("RenameResponse",
                            "<returnval a=\"" + std::string(kToken, 'x') + "\">r</returnval>"),
   };
   return texts[kind];
}

void BM_ResponseReader(benchmark::State& state) {
   const std::string& text = Document(static_cast<Kind>(state.range(0)));
   for (auto _ : state) {
      Fundix::Ref<TrevaloBench::PieceReader> body = new TrevaloBench::PieceReader(text, kRecord);
      Morvik::ResponseDeserializer deserializer(Morvik::kResponseMaxDepth,
                                                Morvik::kResponseMaxElementCount, kBound);
      Fundix::Ref<Morvik::Any> result;
      std::string error;
      if (!Morvik::DeserializeResponseBody(deserializer, body.Get(),
                                           Api::WidgetMethod(Api::kRename), Api::ChildVersion(),
                                           result, error)) {
         state.SkipWithError(error.c_str());
         break;
      }
      benchmark::DoNotOptimize(result.Get());
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FaultDom(benchmark::State& state) {
   const std::string& text = Document(static_cast<Kind>(state.range(0)));
   static Fundix::Ref<Fundix::Xml::XMLParserPool> pool = [] {
      Fundix::Ref<Fundix::Xml::XMLParserPool> made;
      Fundix::Xml::CreateXMLParserPool({kBound}, made);
      return made;
   }();
   for (auto _ : state) {
      Fundix::Ref<Fundix::Xml::XMLParserPool::ParserLease> lease;
      pool->GetParser(lease);
      Fundix::Ref<TrevaloBench::PieceReader> body = new TrevaloBench::PieceReader(text, kRecord);
      Fundix::Ref<Fundix::Xml::Document> document;
      try {
         lease->parser->Parse(body.Get(), true, document);
      } catch (const std::exception& e) {
         state.SkipWithError(e.what());
         break;
      }
      benchmark::DoNotOptimize(document.Get());
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Libxml2Push(benchmark::State& state) {
   const std::string& text = Document(static_cast<Kind>(state.range(0)));
   for (auto _ : state) {
      xmlParserCtxtPtr context = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "bench");
      // Without it libxml2 refuses a token of more than 10 MB.
      xmlCtxtUseOptions(context, XML_PARSE_HUGE);
      bool ok = true;
      for (size_t offset = 0; ok && offset < text.size(); offset += kRecord) {
         const size_t count = std::min(text.size() - offset, static_cast<size_t>(kRecord));
         ok = xmlParseChunk(context, text.data() + offset, static_cast<int>(count), 0) == 0;
      }
      ok = ok && xmlParseChunk(context, nullptr, 0, 1) == 0 && context->wellFormed;
      xmlFreeDoc(context->myDoc);
      xmlFreeParserCtxt(context);
      if (!ok) {
         state.SkipWithError("libxml2 refused the document");
         break;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Libxml2Memory(benchmark::State& state) {
   const std::string& text = Document(static_cast<Kind>(state.range(0)));
   for (auto _ : state) {
      xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench",
                                         nullptr, XML_PARSE_HUGE);
      if (document == nullptr) {
         state.SkipWithError("libxml2 refused the document");
         break;
      }
      xmlFreeDoc(document);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ResponseReader)->DenseRange(kComment, kAttribute)->Unit(benchmark::kMillisecond)
   ->Repetitions(kRepetitions);
BENCHMARK(BM_FaultDom)->DenseRange(kComment, kAttribute)->Unit(benchmark::kMillisecond)
   ->Repetitions(kRepetitions);
BENCHMARK(BM_Libxml2Memory)->DenseRange(kComment, kAttribute)->Unit(benchmark::kMillisecond)
   ->Repetitions(kRepetitions);
BENCHMARK(BM_Libxml2Push)->DenseRange(kComment, kAttribute)->Unit(benchmark::kMillisecond)
   ->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
   xmlInitParser();
   Api::RegisterSoapApi();
   TrevaloBench::RecordingReporter reporter;
   if (!TrevaloBench::RunInterleavedBenchmarks(argc, argv, reporter)) {
      return 1;
   }
   for (int kind : {kComment, kInstruction, kAttribute}) {
      const std::string arg = "/" + std::to_string(kind) + "/repeats:" +
                              std::to_string(kRepetitions);
      const double reader = reporter.MedianReal("BM_ResponseReader" + arg);
      const double dom = reporter.MedianReal("BM_FaultDom" + arg);
      const double memory = reporter.MedianReal("BM_Libxml2Memory" + arg);
      const double push = reporter.MedianReal("BM_Libxml2Push" + arg);
      if (reader > 0 && dom > 0 && memory > 0 && push > 0) {
         std::printf("a %zu MiB %s: response reader %.1f ms, fault DOM %.1f ms (each well under "
                     "1000 ms wanted); libxml2 from memory %.1f ms: ratio to the reader %.2f, "
                     "to the DOM %.2f; libxml2 push parser %.1f ms: ratio to the reader %.2f\n",
                     kToken >> 20, kNames[kind], reader, dom, memory, memory / reader,
                     memory / dom, push, push / reader);
      }
   }
   xmlCleanupParser();
   return 0;
}
