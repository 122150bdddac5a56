// Light-weight accumulators: named value objects that take samples, absorb
// another accumulator of their class and report their state as counters.
// They do no locking; a stats builder owns them on one thread, and a
// published accumulator puts one behind a mutex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fundix/main/object.h"
#include "fundix/perfCounter/metadata.h"

namespace Fundix::PerfCounter {

// Sub-names of the reported counters: "<accumulator name>/<sub-name>".
inline constexpr std::string_view kTotalName = "total";
inline constexpr std::string_view kNumSamplesName = "numSamples";
inline constexpr std::string_view kMinName = "min";
inline constexpr std::string_view kMaxName = "max";
inline constexpr std::string_view kMeanName = "mean";
inline constexpr std::string_view kHistoryPrefix = "HIST_";

class LwAccumulator : public ObjectImpl {
public:
   virtual const std::string& GetName() const { return _name; }
   virtual void SetName(const std::string& name) { _name = name; }
   // Exchanges the stored name with the caller's string: a freshly built key
   // moves in without a copy.
   virtual void SwapName(std::string& name) { _name.swap(name); }

   virtual void Add(int64_t value) = 0;
   // Appends this accumulator's counters; never removes entries. Every call
   // makes new Metadata objects.
   virtual void GetCounterData(CounterDataList& out) const = 0;
   // Adds source (not null) into this one. A source of another class throws
   // TypeMismatchException and leaves this one unchanged.
   virtual void Merge(const LwAccumulator* source) = 0;

protected:
   // Appends "<name>/<subName>" with its type and value.
   void AppendEntry(CounterDataList& out, std::string_view subName, int32_t type,
                    int64_t value) const;

   std::string _name;
};

// Makes accumulators of one class for generic code that sees a name for the
// first time. Factories have no state; callers make them on the stack.
class FactoryBase {
public:
   // A new default-constructed accumulator with an empty name, stored into
   // out (releasing what it held).
   virtual void Create(Ref<LwAccumulator>& out) const = 0;

protected:
   ~FactoryBase() = default;
};

template <class T>
class Factory final : public FactoryBase {
public:
   void Create(Ref<LwAccumulator>& out) const override { out = new T(); }
};

}  // namespace Fundix::PerfCounter
