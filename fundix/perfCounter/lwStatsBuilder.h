// Collecting statistics under hierarchical names. Reporting code pushes
// scope components ("ThreadPool/Fundix", or Name='m1') and accumulates
// values under a leaf name; the builder joins "/", the components of its
// current frame and the leaf into the accumulator's key, "/ThreadPool/
// Fundix/RunningThreads", and makes the accumulator on first use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Fundix::PerfCounter {

// Declared only: the runtime's lower folders report through these
// interfaces (the scoreboard, the thread pools, session objects) without
// depending on the accumulators (lwAccumulator.h) behind them.
class FactoryBase;
class LwAccumulator;

// Used by one thread. The returned accumulators belong to the builder: the
// pointers carry no reference and stay valid while the builder keeps them.
class LwStatsBuilder {
public:
   virtual void PushScope(std::string_view name) = 0;
   // Pushes the component key='value'.
   virtual void PushScope(std::string_view key, std::string_view value) = 0;
   // Pairs with a push in the current frame.
   virtual void PopScope() = 0;
   // Starts a fresh scope: the components of outer frames are not part of it.
   virtual void PushFrame() = 0;
   // Pairs with a PushFrame; the first frame is never popped.
   virtual void PopFrame() = 0;
   // "/" followed by each component of the current frame and "/".
   virtual std::string GetScope() const = 0;
   virtual LwAccumulator* Accumulate(std::string_view name, int64_t value,
                                     const FactoryBase& factory) = 0;
   // Adds to a plain counter (LwCounter).
   virtual LwAccumulator* Accumulate(std::string_view name, int64_t value) = 0;
   // Merges source into the accumulator of the key, made through the factory
   // on first use; source must be of the factory's class.
   virtual LwAccumulator* MergeAccumulator(std::string_view name, const LwAccumulator* source,
                                           const FactoryBase& factory) = 0;

protected:
   ~LwStatsBuilder() = default;
};

// An object that reports its statistics on request: it pushes its scope,
// accumulates its values and pops its scope again.
class LwStatsProvider {
public:
   virtual void CollectStats(LwStatsBuilder& builder) = 0;

protected:
   ~LwStatsProvider() = default;
};

}  // namespace Fundix::PerfCounter
