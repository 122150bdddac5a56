/*
 * Turns pushed scopes into keys and keeps one accumulator per key. The frames form a stack in
 * which _depth, not the vector's size, tells how many are in use, and count does the same for the
 * strings within a frame. Accumulate and MergeAccumulator first build the key in _compositeKey,
 * then let FindOrCreate look that key up, so the two steps must stay in this order. Strings that
 * go out of use are emptied but kept, and the next push relies on finding them empty.
 */
#include "fundix/perfCounter/lwStatsBuilderImpl.h"

#include <charconv>

#include "fundix/perfCounter/lwCounter.h"
#include "fundix/perfCounter/perfLog.h"

namespace Fundix::PerfCounter {

namespace {

// Room reserved up front, so that steady use does not allocate.
constexpr size_t kComponentRoom = 96;
// These are starting sizes, not limits: a fifth nested frame or component is added on demand and
// then kept for reuse.
constexpr size_t kPreparedFrames = 4;
constexpr size_t kPreparedComponents = 4;

std::string RoomyString() {
   std::string s;
   s.reserve(kComponentRoom);
   return s;
}

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// The strings exist from the start, but count stays 0 until NextComponent hands them out.
LwStatsBuilderImpl::Frame::Frame() : components(kPreparedComponents) {
   for (std::string& component : components) {
      component.reserve(kComponentRoom);
   }
}

LwStatsBuilderImpl::LwStatsBuilderImpl() : _frames(kPreparedFrames) {
   _compositeKey.reserve(2 * kComponentRoom);
   // Brings _depth to 1; CurrentFrame indexes with _depth - 1 and needs at least one frame in use.
   PushFrame();
}

// Callers append to the returned string, so it has to be empty here. PopScope, PopFrame and Reset
// see to that when they give strings back.
std::string& LwStatsBuilderImpl::NextComponent() {
   Frame& frame = CurrentFrame();
   ++frame.count;
   if (frame.components.size() < frame.count) {
      frame.components.push_back(RoomyString());
   }
   return frame.components[frame.count - 1];
}

// The name is one component even with a "/" inside: "ThreadPool/Fundix" is taken off by a single
// PopScope.
void LwStatsBuilderImpl::PushScope(std::string_view name) { NextComponent().append(name); }

void LwStatsBuilderImpl::PushScope(std::string_view key, std::string_view value) {
   NextComponent().append(key).append("='").append(value).append("'");
}

void LwStatsBuilderImpl::PopScope() {
   Frame& frame = CurrentFrame();
   FUNDIX_ASSERT(frame.count > 0);
   frame.components[frame.count - 1].clear();
   --frame.count;
}

void LwStatsBuilderImpl::PushFrame() {
   ++_depth;
   if (_frames.size() < _depth) {
      _frames.emplace_back();
   }
   // A popped frame was emptied already; a fresh one starts empty.
}

void LwStatsBuilderImpl::PopFrame() {
   FUNDIX_ASSERT(_depth > 1);
   Frame& frame = CurrentFrame();
   // Scopes still pushed in this frame are dropped with it, so a caller need not pop them first.
   for (size_t i = 0; i < frame.count; ++i) {
      frame.components[i].clear();
   }
   frame.count = 0;
   --_depth;
}

std::string LwStatsBuilderImpl::GetScope() const {
   std::string scope = RoomyString();
   scope.push_back('/');
   const Frame& frame = _frames[_depth - 1];
   for (size_t i = 0; i < frame.count; ++i) {
      scope.append(frame.components[i]).push_back('/');
   }
   return scope;
}

// With A and B pushed, the name "y" gives "/A/B/y". The result lives in shared scratch room and
// lasts only until the next call.
std::string& LwStatsBuilderImpl::BuildKey(std::string_view name) {
   _compositeKey.clear();
   _compositeKey.push_back('/');
   const Frame& frame = _frames[_depth - 1];
   for (size_t i = 0; i < frame.count; ++i) {
      _compositeKey.append(frame.components[i]).push_back('/');
   }
   _compositeKey.append(name);
   return _compositeKey;
}

// The factory matters only while the key has no accumulator; later calls get the existing one,
// whatever factory they pass.
Ref<LwAccumulator>& LwStatsBuilderImpl::FindOrCreate(const FactoryBase& factory) {
   const std::string& compositeKey = _compositeKey;
   FUNDIX_ASSERT(!compositeKey.empty());
   // Yields either the key itself or the place where it belongs, which then serves as the
   // insertion hint and spares a second search.
   auto it = _accumulators.lower_bound(compositeKey);
   if (it == _accumulators.end() || it->first != compositeKey) {
      it = _accumulators.emplace_hint(it, compositeKey, nullptr);
   }
   Ref<LwAccumulator>& entry = it->second;
   if (entry.IsNull()) {
      factory.Create(entry);
      // The accumulator gets a copy to swap with, since the map's own key must not change.
      std::string name(compositeKey);
      entry->SwapName(name);
   }
   return entry;
}

LwAccumulator* LwStatsBuilderImpl::Accumulate(std::string_view name, int64_t value,
                                              const FactoryBase& factory) {
   BuildKey(name);
   Ref<LwAccumulator>& entry = FindOrCreate(factory);
   entry->Add(value);
   return entry.Get();
}

LwAccumulator* LwStatsBuilderImpl::Accumulate(std::string_view name, int64_t value) {
   return Accumulate(name, value, Factory<LwCounter>());
}

LwAccumulator* LwStatsBuilderImpl::MergeAccumulator(std::string_view name,
                                                    const LwAccumulator* source,
                                                    const FactoryBase& factory) {
   BuildKey(name);
   Ref<LwAccumulator>& entry = FindOrCreate(factory);
   entry->Merge(source);
   return entry.Get();
}

void LwStatsBuilderImpl::Reset() {
   for (Frame& frame : _frames) {
      for (std::string& component : frame.components) {
         component.clear();
      }
      frame.count = 0;
   }
   // PushFrame raises this to 1 again and takes the first frame, emptied above, back into use.
   _depth = 0;
   _accumulators.clear();
   PushFrame();
}

// _compositeKey is left out because BuildKey rewrites it before each lookup.
void LwStatsBuilderImpl::Swap(LwStatsBuilderImpl& other) {
   _accumulators.swap(other._accumulators);
   _frames.swap(other._frames);
   std::swap(_depth, other._depth);
}

void LwStatsBuilderImpl::Write(Writer* writer) const {
   CounterDataList data;
   char value[128];
   for (const auto& [key, accumulator] : _accumulators) {
      data.clear();
      accumulator->GetCounterData(data);
      for (const CounterData& entry : data) {
         const std::string& name = entry.first->GetName();
         writer->Write(name.data(), static_cast<int32_t>(name.size()));
         // " <value>\n"
         value[0] = ' ';
         // The limit leaves one byte for the newline. The longest number, INT64_MIN, takes 20
         // characters, so the conversion always fits.
         char* end = std::to_chars(value + 1, value + sizeof value - 1, entry.second.value).ptr;
         *end++ = '\n';
         writer->Write(value, static_cast<int32_t>(end - value));
      }
   }
}

// Adds up whatever entries the accumulator reports, so the result equals the running total only
// for a plain counter. The key must be a zero-terminated string.
bool LwStatsBuilderImpl::GetTotal(const char* compositeKey, int64_t& total) const {
   total = 0;
   auto it = _accumulators.find(std::string_view(compositeKey));
   if (it == _accumulators.end() || it->second.IsNull()) {
      return false;
   }
   CounterDataList data;
   it->second->GetCounterData(data);
   for (const CounterData& entry : data) {
      if (entry.second.valid) {
         total += entry.second.value;
      }
   }
   return true;
}

bool LwStatsBuilderImpl::ValidateStatsScope(const std::string& text) {
   bool valid = !text.empty() && IsCapital(text.front()) && text.back() != '/' &&
                text.back() != '=';
   bool equalsInLevel = false;
   for (size_t i = 0; valid && i < text.size(); ++i) {
      // At the end of the text the zero is neither a capital nor a quote, so a "/" or "=" there
      // fails the tests below.
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (text[i] == '/') {
         // Also refuses "//": the next character is no capital.
         valid = IsCapital(next);
         equalsInLevel = false;
      } else if (text[i] == '=') {
         // In "A='x'='y'" the second "=" is refused although a quote follows it; in "A='x'/B='y'"
         // the "/" has cleared the flag in between.
         valid = next == '\'' && !equalsInLevel;
         equalsInLevel = true;
      }
   }
   if (!valid) {
      LogDefault(LogLevel::Error, "[ValidateStatsScope] Found an invalid key: " + text);
   }
   return valid;
}

}  // namespace Fundix::PerfCounter
