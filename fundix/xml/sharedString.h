// An immutable string whose storage equal copies share. The parser interns
// the names of one document through a table of these so that a document
// with many repeated names holds one copy of each.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Fundix::Xml {

class SharedString {
public:
   SharedString() = default;
   explicit SharedString(std::string_view text)
       : _owned(text.empty() ? nullptr : std::make_shared<std::string>(text)), _p(_owned.get()) {}
   // A string that something else keeps alive for as long as every holder
   // of this handle: a document's arena keeps the names of its parsed
   // elements for as long as any of those elements lives. Copies of such a
   // handle count nothing.
   static SharedString Kept(const std::string* text) {
      SharedString kept;
      kept._p = text != nullptr && !text->empty() ? text : nullptr;
      return kept;
   }

   const std::string& Str() const { return _p != nullptr ? *_p : Empty(); }
   std::string_view View() const { return _p != nullptr ? std::string_view(*_p) : std::string_view(); }

private:
   static const std::string& Empty() {
      static const std::string empty;
      return empty;
   }

   std::shared_ptr<std::string> _owned;
   const std::string* _p = nullptr;  // the text: _owned's, or a kept one
};

// Byte-wise ordering that also takes plain texts, so that maps of shared
// strings can be searched without making one.
struct SharedStringLess {
   using is_transparent = void;
   static std::string_view V(const SharedString& s) { return s.View(); }
   static std::string_view V(std::string_view s) { return s; }
   template <class A, class B>
   bool operator()(const A& a, const B& b) const {
      return V(a) < V(b);
   }
};

}  // namespace Fundix::Xml
