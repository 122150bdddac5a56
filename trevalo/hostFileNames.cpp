#include "trevalo/hostFileNames.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "lib/string/str.h"

namespace Trevalo {

namespace {

// One character of a name (StrCharacter) as a file name holds it: "%", "/"
// and a control character percent-encoded byte by byte, so the result holds
// no "/" and no control character (a terminal that lists the folder would
// act on it, and it passes unseen in a file name).
std::string EncodeCharacterForFileName(const char* character, const StrCharacter& read) {
   if (read.control < 0 && *character != '%' && *character != '/') {
      return std::string(character, read.length);
   }
   std::string out;
   for (size_t i = 0; i < read.length; i++) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(character[i]));
      out += escape;
   }
   return out;
}

// The encoded form of the longest start of text whose encoding fits in
// limit bytes, cut only between characters. Injective when nothing is cut,
// so distinct names stay distinct.
std::string EncodeStartForFileName(const std::string& text, size_t limit) {
   std::string out;
   for (size_t at = 0; at < text.size();) {
      const StrCharacter read = Str_FirstCharacter(text.data() + at, text.size() - at);
      const std::string piece = EncodeCharacterForFileName(text.data() + at, read);
      if (out.size() + piece.size() > limit) {
         break;
      }
      out += piece;
      at += read.length;
   }
   return out;
}

// The id form of a host's name: the name, "-" and the id, both encoded, and
// "-<n>" from the second candidate on, within kMaxHostFileNameBytes. The
// name gives way first, then the id; the counter always stays, so the
// candidates of one host differ from each other.
std::string IdFormName(const HostInfo& host, int n) {
   const std::string counter = n >= 2 ? "-" + std::to_string(n) : std::string();
   const size_t room = kMaxHostFileNameBytes - counter.size();
   const std::string id = "-" + EncodeStartForFileName(host.id, room - 1);
   return EncodeStartForFileName(host.name, room - id.size()) + id + counter;
}

}  // namespace

bool IsSafeFileName(const std::string& name) {
   return name != "." && name != ".." && name.find('/') == std::string::npos &&
          !Str_HoldsControlCharacter(name.data(), name.size());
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
      if (uses[host->name] == 1 && IsSafeFileName(host->name) &&
          host->name.size() <= kMaxHostFileNameBytes) {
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
      int n = 1;
      std::string candidate = IdFormName(*host, n);
      while (taken.count(candidate) != 0) {
         candidate = IdFormName(*host, ++n);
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
