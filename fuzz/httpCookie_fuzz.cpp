// Fuzzes the cookie header parser on both sides and the texts of the
// cookies it makes. A client-side cookie's text never holds CR, LF or NUL,
// and a store's Cookie field neither.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fundix/http/cookie.h"

namespace {

bool HoldsLineBreakOrNul(const std::string& text) {
   return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   for (bool clientSide : {true, false}) {
      size_t count = 0;
      Fundix::Http::ParseCookieHeader(
         text, clientSide, Fundix::Functor<void, Fundix::Http::Cookie*>([&](Fundix::Http::Cookie* c) {
            count++;
            std::string written = c->ToString();
            if (clientSide && HoldsLineBreakOrNul(written)) {
               abort();
            }
            // The text starts with the name and the quoted value.
            if (written.compare(0, c->GetName().size() + 2, c->GetName() + "=\"") != 0) {
               abort();
            }
         }));
      // A cookie is made of at least one non-blank piece.
      if (count > size) {
         abort();
      }
   }
   Fundix::Ref<Fundix::Http::CookieStore> store;
   Fundix::Http::CreateCookieStore(text, store);
   if (HoldsLineBreakOrNul(store->GetCookieHeader())) {
      abort();
   }
   return 0;
}
