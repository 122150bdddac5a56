// The stats builder. Component strings and frames are kept and reused, so
// pushing and popping scopes and accumulating into known keys allocate
// nothing once the builder has warmed up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/main/writer.h"
#include "fundix/perfCounter/lwAccumulator.h"
#include "fundix/perfCounter/lwStatsBuilder.h"

namespace Fundix::PerfCounter {

class LwStatsBuilderImpl final : public LwStatsBuilder {
public:
   // Ordered byte-wise by key; looked up with string views.
   using AccumulatorMap = RefMap<std::string, LwAccumulator, std::less<>>;

   // A builder at depth 1 with an empty current frame and no accumulators.
   LwStatsBuilderImpl();
   LwStatsBuilderImpl(const LwStatsBuilderImpl&) = default;
   LwStatsBuilderImpl& operator=(const LwStatsBuilderImpl&) = default;
   LwStatsBuilderImpl(LwStatsBuilderImpl&&) = default;
   LwStatsBuilderImpl& operator=(LwStatsBuilderImpl&&) = default;
   ~LwStatsBuilderImpl() = default;

   void PushScope(std::string_view name) override;
   void PushScope(std::string_view key, std::string_view value) override;
   void PopScope() override;
   void PushFrame() override;
   void PopFrame() override;
   std::string GetScope() const override;
   LwAccumulator* Accumulate(std::string_view name, int64_t value,
                             const FactoryBase& factory) override;
   LwAccumulator* Accumulate(std::string_view name, int64_t value) override;
   LwAccumulator* MergeAccumulator(std::string_view name, const LwAccumulator* source,
                                   const FactoryBase& factory) override;

   // Releases every accumulator and empties every frame (keeping their
   // storage); the builder is at depth 1 again.
   void Reset();
   void Swap(LwStatsBuilderImpl& other);

   // Each counter of each accumulator, in key order, as "<name> <value>\n".
   void Write(Writer* writer) const;
   // The sum of the valid values of the accumulator with exactly this key
   // (no scope applied); false, with total 0, when there is none.
   bool GetTotal(const char* compositeKey, int64_t& total) const;

   const AccumulatorMap& GetAccumulators() const { return _accumulators; }
   size_t GetDepth() const { return _depth; }

   // Whether text is a well-formed scope: capital letters start the text and
   // every level, no empty level, no "/" or "=" at the end, and each level
   // holds at most one "=" followed by a quote. A bad one is logged.
   static bool ValidateStatsScope(const std::string& text);

private:
   struct Frame {
      Frame();
      std::vector<std::string> components;
      size_t count = 0;  // components in use
   };

   Frame& CurrentFrame() { return _frames[_depth - 1]; }
   // The next component string of the current frame, made when needed.
   std::string& NextComponent();
   // GetScope() followed by name, built in _compositeKey.
   std::string& BuildKey(std::string_view name);
   // The entry of the key in _compositeKey, made on first use.
   Ref<LwAccumulator>& FindOrCreate(const FactoryBase& factory);

   AccumulatorMap _accumulators;
   std::vector<Frame> _frames;
   size_t _depth = 0;
   // Scratch room for composite keys, kept between calls.
   std::string _compositeKey;
};

}  // namespace Fundix::PerfCounter
