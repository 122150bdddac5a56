// Two Ardb messages of 16 MiB composed side by side, 200-byte string by
// string, as two connections of one service compose theirs: once with the
// pipe buffer's own growth (at least doubling), once with every append
// growing the area to exactly what it needs (powers of two up to 64 KiB,
// 64 KiB steps above, through ArdbPipeBuf_Grow). With two areas growing at
// once neither stays at the top of the heap, so a step that cannot extend
// in place copies the whole message: the exact steps copy a quadratic
// amount. Prints the ratio of the steps' time to the doubling's at the end
// and the bytes each way copied (the bytes held whenever an area moved).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/recordingReporter.h"
#include "lib/ardb/ardbPipeBuf.h"
#include "lib/ardb/ardbResult.h"

namespace {

constexpr uint64_t kMessage = 16u << 20;
const std::string kText(200, 'v');

struct Moves {
   uint8_t* last = nullptr;
   uint64_t copied = 0;
   void Seen(const ArdbPipeBuf* buffer, uint64_t held) {
      if (buffer->data != last) {
         copied += held;
         last = buffer->data;
      }
   }
};

// One string as ArdbPipeBuf_WriteStr frames it, the area first grown to
// exactly what each append needs.
void AppendExactly(ArdbPipeBuf* buffer, const uint8_t* bytes, uint32_t count, Moves* moves) {
   if (buffer->capacity - buffer->length < count) {
      uint64_t held = buffer->length;
      ArdbPipeBuf_Grow(buffer, buffer->length + count);
      moves->Seen(buffer, held);
   }
   ArdbPipeBuf_Append(buffer, bytes, count, false);
}

void WriteExactly(ArdbPipeBuf* buffer, Moves* moves) {
   char header[10];
   int length = snprintf(header, sizeof header, "%x ", static_cast<unsigned>(kText.size()));
   AppendExactly(buffer, reinterpret_cast<const uint8_t*>(header), length, moves);
   AppendExactly(buffer, reinterpret_cast<const uint8_t*>(kText.data()),
                 static_cast<uint32_t>(kText.size()), moves);
}

uint64_t gCopied[2];

template <bool kExact>
void Compose(benchmark::State& state) {
   uint64_t copied = 0;
   for (auto _ : state) {
      ArdbPipeBuf* buffers[2] = {ArdbPipeBuf_New(true, false), ArdbPipeBuf_New(true, false)};
      Moves moves[2];
      for (int i = 0; i < 2; i++) {
         moves[i].last = buffers[i]->data;
      }
      while (buffers[1]->length < kMessage) {
         for (int i = 0; i < 2; i++) {
            if (kExact) {
               WriteExactly(buffers[i], &moves[i]);
            } else {
               uint64_t held = buffers[i]->length;
               ArdbPipeBuf_WriteStr(buffers[i], kText.c_str());
               moves[i].Seen(buffers[i], held);
            }
         }
      }
      for (int i = 0; i < 2; i++) {
         ArdbPipeBuf_EndMessage(buffers[i]);
         ArdbPipeBuf_Free(buffers[i]);
      }
      copied = moves[0].copied + moves[1].copied;
   }
   gCopied[kExact] = copied;
   state.SetBytesProcessed(state.iterations() * 2 * kMessage);
}

void BM_PipeBufDoubling(benchmark::State& state) { Compose<false>(state); }
void BM_PipeBufExactSteps(benchmark::State& state) { Compose<true>(state); }
BENCHMARK(BM_PipeBufDoubling)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PipeBufExactSteps)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
   return TrevaloBench::CompareMedians(
      argc, argv, "BM_PipeBufExactSteps/repeats:5", "BM_PipeBufDoubling/repeats:5",
      [](double steps, double doubling) {
         std::printf("exact steps time / doubling time = %.2f (%.1f ms / %.1f ms); copied %.0f "
                     "MiB / %.0f MiB\n",
                     steps / doubling, steps, doubling, gCopied[1] / 1048576.0,
                     gCopied[0] / 1048576.0);
      });
}
