// The schema loader every Kdb owns. Nothing in this system fills or reads
// it yet; it exists with its maps and counters empty.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fundix/main/lockableImpl.h"

namespace JexKdb {

class Kdb;

class KdbSchemaLoader : public Fundix::System::LockableObjectImpl {
public:
   explicit KdbSchemaLoader(Kdb* kdb) : _kdb(kdb) {}
   ~KdbSchemaLoader() override;

   Kdb* GetKdb() const { return _kdb; }
   bool IsEmpty() const { return _nameSets.empty() && _namePairs.empty(); }

private:
   Kdb* _kdb;
   std::unordered_map<std::string, std::set<std::string>> _nameSets;
   std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> _namePairs;
   [[maybe_unused]] bool _loaded = false;
   [[maybe_unused]] bool _checked = false;
   [[maybe_unused]] int32_t _tableCount = 0;
   [[maybe_unused]] int32_t _columnCount = 0;
};

}  // namespace JexKdb
