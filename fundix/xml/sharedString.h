// An immutable-looking string whose storage equal copies share. The parser
// interns the names and values of one document through a table of these so
// that a document with many repeated names holds one copy of each.
#pragma once

#include <cstddef>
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

   // Appends in place while this handle is the only owner, else copies first,
   // so that other holders never see the change.
   void Append(const char* data, size_t length) {
      if (length == 0) {
         return;
      }
      if (_p == nullptr) {
         _owned = std::make_shared<std::string>(data, length);
      } else if (_owned && _owned.use_count() == 1) {
         _owned->append(data, length);
      } else {
         auto copy = std::make_shared<std::string>();
         copy->reserve(_p->size() + length);
         copy->append(*_p).append(data, length);
         _owned = std::move(copy);
      }
      _p = _owned.get();
   }

   // True when both handles share one storage (or both are empty).
   bool SharesWith(const SharedString& other) const { return _p == other._p; }

private:
   static const std::string& Empty() {
      static const std::string empty;
      return empty;
   }

   std::shared_ptr<std::string> _owned;
   const std::string* _p = nullptr;  // the text: _owned's, or a kept one
};

// Byte-wise ordering and equality that also take plain texts, so that maps
// and sets of shared strings can be searched without making one.
struct SharedStringLess {
   using is_transparent = void;
   static std::string_view V(const SharedString& s) { return s.View(); }
   static std::string_view V(std::string_view s) { return s; }
   template <class A, class B>
   bool operator()(const A& a, const B& b) const {
      return V(a) < V(b);
   }
};

struct SharedStringEqual {
   using is_transparent = void;
   template <class A, class B>
   bool operator()(const A& a, const B& b) const {
      return SharedStringLess::V(a) == SharedStringLess::V(b);
   }
};

struct SharedStringHash {
   using is_transparent = void;
   template <class A>
   size_t operator()(const A& a) const {
      return std::hash<std::string_view>()(SharedStringLess::V(a));
   }
};

}  // namespace Fundix::Xml
