/*
 * Keeps one process-wide set of debug options and fills it from the "fundix/debug" section of a
 * configuration. ReadDebugOptions seeds its locals from the current record, lets the view
 * overwrite them and stores them back, so a key the view leaves alone keeps its earlier value.
 * When backtraces are to be logged, two sample exceptions are compared to learn the frames of
 * exception construction.
 */
#include "fundix/main/debugOptions.h"

#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/posix/debugSymbolsPosix.h"

namespace Fundix::Service {

namespace {

// The frames two exceptions made at different places share, innermost
// first: the frames of exception construction itself.
std::vector<void*> LearnExceptionFrames() {
   // The two constructions are separate calls, so their return addresses into this function differ
   // and end the common run here.
   Exception one("one");
   Exception two("two");
   std::vector<void*> shared;
   const Ref<System::Backtrace>& first = one.GetBacktrace();
   const Ref<System::Backtrace>& second = two.GetBacktrace();
   if (first.IsNull() || second.IsNull()) {
      // An empty result leaves exceptionFrames empty, so a later read of the options tries again.
      return shared;
   }
   void* const* framesOne = nullptr;
   void* const* framesTwo = nullptr;
   int countOne = 0;
   int countTwo = 0;
   first->GetFrames(framesOne, countOne);
   second->GetFrames(framesTwo, countTwo);
   // Backtraces A B C X and A B C Y give A B C; the shorter count bounds the walk.
   for (int i = 0; i < countOne && i < countTwo && framesOne[i] == framesTwo[i]; ++i) {
      shared.push_back(framesOne[i]);
   }
   return shared;
}

}  // namespace

DebugOptions::DebugOptions(bool prefetchSymbolsValue, bool prefetchCoreDumpLibsValue,
                           bool resolveSymbolsValue, int32_t backtraceLogSize)
   : prefetchSymbols(prefetchSymbolsValue),
     prefetchCoreDumpLibs(prefetchCoreDumpLibsValue),
     resolveSymbols(resolveSymbolsValue),
     exceptionBacktraceLogSize(backtraceLogSize) {}

DebugOptions& GetDebugOptions() {
   static NoDestructor<DebugOptions> options(false, false, false, 0);
   return *options;
}

void ReadDebugOptions(Config* config) {
   Ref<Config::View> view;
   if (!config->GetView("fundix/debug", view)) {
      return;
   }
   DebugOptions& options = GetDebugOptions();
   bool prefetchSymbols = options.prefetchSymbols.load();
   bool prefetchCoreDumpLibs = options.prefetchCoreDumpLibs.load();
   bool resolveSymbols = options.resolveSymbols.load();
   int32_t backtraceLogSize = options.exceptionBacktraceLogSize.load();
   view->Get("prefetchSymbols", prefetchSymbols);
   options.prefetchSymbols.store(prefetchSymbols);
   view->Get("prefetchCoreDumpLibs", prefetchCoreDumpLibs);
   options.prefetchCoreDumpLibs.store(prefetchCoreDumpLibs);
   view->Get("resolveSymbols", resolveSymbols);
   options.resolveSymbols.store(resolveSymbols);
   view->Get("exceptionBacktraceLogSize", backtraceLogSize);
   if (prefetchSymbols) {
      System::GetDebugSymbols()->PrefetchSymbols();
   }
   // Frames already learned are kept, so a second read does not rewrite the vector while another
   // thread walks it.
   if (backtraceLogSize > 0 && options.exceptionFrames.empty()) {
      options.exceptionFrames = LearnExceptionFrames();
   }
   options.exceptionBacktraceLogSize.store(backtraceLogSize, std::memory_order_release);
}

}  // namespace Fundix::Service
