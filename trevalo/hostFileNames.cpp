#include "trevalo/hostFileNames.h"

#include <algorithm>
#include <set>

namespace Trevalo {

namespace {

// Injective, so distinct names stay distinct; the result holds no "/" or
// NUL.
std::string EncodeForFileName(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      switch (c) {
         case '%':
            out += "%25";
            break;
         case '/':
            out += "%2F";
            break;
         case '\0':
            out += "%00";
            break;
         default:
            out += c;
      }
   }
   return out;
}

}  // namespace

bool IsSafeFileName(const std::string& name) {
   return name != "." && name != ".." && name.find('/') == std::string::npos &&
          name.find('\0') == std::string::npos;
}

HostFileNameMap MakeHostFileNames(const std::vector<const HostInfo*>& hosts) {
   std::set<const HostInfo*> distinct(hosts.begin(), hosts.end());
   distinct.erase(nullptr);

   std::map<std::string, int> uses;
   for (const HostInfo* host : distinct) {
      uses[host->name]++;
   }

   HostFileNameMap names;
   std::set<std::string> taken;
   std::vector<const HostInfo*> renamed;
   for (const HostInfo* host : distinct) {
      if (uses[host->name] == 1 && IsSafeFileName(host->name)) {
         names[host] = host->name;
         taken.insert(host->name);
      } else {
         renamed.push_back(host);
      }
   }

   // By name and id, so the order of the given hosts does not matter; hosts
   // equal in both are exact twins and either may take either name.
   std::sort(renamed.begin(), renamed.end(), [](const HostInfo* a, const HostInfo* b) {
      return a->name != b->name ? a->name < b->name : a->id < b->id;
   });
   for (const HostInfo* host : renamed) {
      std::string base = EncodeForFileName(host->name) + "-" + EncodeForFileName(host->id);
      std::string candidate = base;
      for (int n = 2; taken.count(candidate) != 0; n++) {
         candidate = base + "-" + std::to_string(n);
      }
      taken.insert(candidate);
      names[host] = candidate;
   }
   return names;
}

HostFileNameMap MakeHostFileNames(const HostList& hosts) {
   std::vector<const HostInfo*> pointers;
   pointers.reserve(hosts.size());
   for (const Fundix::Ref<HostInfo>& host : hosts) {
      pointers.push_back(host.Get());
   }
   return MakeHostFileNames(pointers);
}

}  // namespace Trevalo
