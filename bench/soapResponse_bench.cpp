// The streaming SOAP response reader against expat alone: one response of
// about 50 MB (ListSamples of the test API answering 200,000 data objects)
// read into object-model values by DeserializeResponseBody, and the same
// bytes tokenized by expat with empty callbacks, both fed in the reader's
// 8172-byte chunks. Prints the ratio of expat's time to the reader's: the
// reader, which also builds every value, should stay within twice expat's
// time (ratio at least 0.5).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/pieceReader.h"
#include "bench/recordingReporter.h"
#include "fundix/main/reader.h"
#include "morvik/ResponseDeserializer.h"
#include "public/morvik/array.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/soapApi.h"

namespace {

namespace Api = TrevaloTesting::SoapApi;

constexpr int kSamples = 200'000;

// Two shapes of the same size: compact objects of many short values (one
// element for every 15 bytes), and objects shaped like a host's inventory
// answers, with names, paths and identifiers of usual length (one element
// for every 25 bytes). Each is about 50 MB.
enum Shape { kCompact, kTypical };

const std::string& Response(Shape shape) {
   static const std::string texts[2] = {
      [] {
         std::string content;
         const char* const colors[] = {"red", "green", "blue"};
         for (int i = 0; i < kSamples; i++) {
            const std::string n = std::to_string(i);
            content += "<returnval><name>sample-" + n + "</name><count>" + n + "</count><color>" +
                       colors[i % 3] + "</color><colors>red</colors><colors>blue</colors>"
                       "<numbers>" + n + "</numbers><labels>alpha</labels><item><key>item-" + n +
                       "</key></item><widget type=\"Widget\">widget-" + n + "</widget>"
                       "<when>2024-01-02T03:04:05Z</when></returnval>\n";
         }
         return Api::ResponseDocument("ListSamplesResponse", content);
      }(),
      [] {
         std::string content;
         char id[16];
         for (int i = 0; i < kSamples; i++) {
            std::snprintf(id, sizeof(id), "%07d", i);
            content += std::string("<returnval><name>vm-") + id + ".west.example.com</name><count>" +
                       std::to_string(i % 64) + "</count><color>green</color><labels>[datastore-07] vm-" + id + "/vm-" +
                       id + ".vmx</labels><item><key>52" + id + "-6a1b-4c2d-8e3f-90a1b2c3d4e5"
                       "</key></item><widget type=\"Widget\">vm-" + id + "</widget>"
                       "<when>2024-01-02T03:04:05Z</when></returnval>\n";
         }
         return Api::ResponseDocument("ListSamplesResponse", content);
      }(),
   };
   return texts[shape];
}

void BM_DeserializeResponseBody(benchmark::State& state) {
   const std::string& text = Response(static_cast<Shape>(state.range(0)));
   for (auto _ : state) {
      // As the HTTP body reader hands the response out: a copy into the
      // caller's buffer, at most the length it asks for.
      Fundix::Ref<TrevaloBench::PieceReader> body = new TrevaloBench::PieceReader(text);
      // 50 MB of values, far past an answer's memory budget: charged as
      // every answer is, against no limit.
      Morvik::ResponseDeserializer deserializer(Morvik::kResponseMaxDepth,
                                                Morvik::kResponseMaxElementCount,
                                                Morvik::kResponseMaxTextLength, 0);
      Fundix::Ref<Morvik::Any> result;
      std::string error;
      if (!Morvik::DeserializeResponseBody(deserializer, body.Get(),
                                           Api::WidgetMethod(Api::kListSamples),
                                           Api::ChildVersion(), result, error) ||
          Morvik::Narrow<Morvik::DataArrayBase>(result.Get())->GetLength() != kSamples) {
         state.SkipWithError(error.c_str());
         break;
      }
      benchmark::DoNotOptimize(result.Get());
      // Releasing the values is no part of reading them.
      state.PauseTiming();
      result = nullptr;
      state.ResumeTiming();
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

void BM_RawExpat(benchmark::State& state) {
   const std::string& text = Response(static_cast<Shape>(state.range(0)));
   for (auto _ : state) {
      XML_Parser parser = XML_ParserCreate(nullptr);
      XML_SetElementHandler(parser, NoStart, NoEnd);
      XML_SetCharacterDataHandler(parser, NoText);
      bool ok = true;
      for (size_t offset = 0; ok && offset < text.size();) {
         const size_t count = std::min(text.size() - offset, size_t{Morvik::kResponseChunkSize});
         void* buffer = XML_GetBuffer(parser, Morvik::kResponseChunkSize);
         std::memcpy(buffer, text.data() + offset, count);
         offset += count;
         ok = XML_ParseBuffer(parser, static_cast<int>(count), XML_FALSE) == XML_STATUS_OK;
      }
      ok = ok && XML_ParseBuffer(parser, 0, XML_TRUE) == XML_STATUS_OK;
      XML_ParserFree(parser);
      if (!ok) {
         state.SkipWithError("expat refused the response");
         break;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_DeserializeResponseBody)->Arg(kCompact)->Arg(kTypical)
   ->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RawExpat)->Arg(kCompact)->Arg(kTypical)->Unit(benchmark::kMillisecond)
   ->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
   Api::RegisterSoapApi();
   TrevaloBench::RecordingReporter reporter;
   if (!TrevaloBench::RunInterleavedBenchmarks(argc, argv, reporter)) {
      return 1;
   }
   const char* const names[] = {"compact", "typical"};
   for (int shape : {kCompact, kTypical}) {
      const std::string arg = "/" + std::to_string(shape) + "/repeats:5";
      const double ours = reporter.MedianReal("BM_DeserializeResponseBody" + arg);
      const double expat = reporter.MedianReal("BM_RawExpat" + arg);
      if (ours > 0 && expat > 0) {
         std::printf("%s: %.1f MB, %d data objects: streaming reader %.1f ms, raw expat %.1f ms, "
                     "ratio %.2f (at least 0.5 wanted)\n",
                     names[shape], Response(static_cast<Shape>(shape)).size() / 1e6, kSamples,
                     ours, expat, expat / ours);
      }
   }
   return 0;
}
