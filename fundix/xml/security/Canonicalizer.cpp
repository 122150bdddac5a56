#include "fundix/xml/security/Canonicalizer.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "fundix/main/assert.h"
#include "fundix/main/narrow.h"

namespace Fundix::Xml::Security {

namespace {

// The namespace the prefix "xml" is bound to without a declaration; its
// attributes (xml:lang, xml:space) sort by it.
constexpr std::string_view xmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Output is gathered into pieces of about this size before it reaches the
// writer.
constexpr size_t kPieceSize = 64 * 1024;

class Output {
public:
   explicit Output(Writer* writer) : _writer(writer) { _buffer.reserve(kPieceSize); }

   void Put(std::string_view text) {
      if (_buffer.size() + text.size() > kPieceSize) {
         Flush();
         if (text.size() >= kPieceSize) {
            WriteDirect(text);
            return;
         }
      }
      _buffer.append(text);
   }

   // Text content: "&", "<", ">" and carriage return become references.
   // Attribute values: "&", "<", the double quote, tab, line feed and
   // carriage return do; ">" stays as it is there.
   void PutEscaped(std::string_view text, bool attribute) {
      size_t run = 0;
      for (size_t i = 0; i < text.size(); ++i) {
         std::string_view replacement = Replacement(text[i], attribute);
         if (replacement.empty()) {
            continue;
         }
         Put(text.substr(run, i - run));
         Put(replacement);
         run = i + 1;
      }
      Put(text.substr(run));
   }

   void Flush() {
      if (!_buffer.empty()) {
         WriteDirect(_buffer);
         _buffer.clear();
      }
   }

private:
   static std::string_view Replacement(char c, bool attribute) {
      switch (c) {
         case '&':
            return "&amp;";
         case '<':
            return "&lt;";
         case '>':
            return attribute ? std::string_view() : "&gt;";
         case '"':
            return attribute ? "&quot;" : std::string_view();
         case '\t':
            return attribute ? "&#x9;" : std::string_view();
         case '\n':
            return attribute ? "&#xA;" : std::string_view();
         case '\r':
            return "&#xD;";
         default:
            return {};
      }
   }

   void WriteDirect(std::string_view text) {
      while (!text.empty()) {
         size_t n = std::min(text.size(), kPieceSize);
         _writer->Write(text.data(), static_cast<int32_t>(n));
         text.remove_prefix(n);
      }
   }

   Writer* _writer;
   std::string _buffer;
};

// A name split at its first ':'.
struct SplitName {
   std::string prefix;
   std::string local;
};

SplitName Split(const std::string& name) {
   size_t colon = name.find(':');
   if (colon == std::string::npos) {
      return {std::string(), name};
   }
   return {name.substr(0, colon), name.substr(colon + 1)};
}

// A declaration names the prefix it declares ("" for the default namespace).
bool IsDeclaration(const SplitName& name, std::string& declared) {
   if (name.prefix == "xmlns") {
      declared = name.local;
      return true;
   }
   if (name.prefix.empty() && name.local == "xmlns") {
      declared.clear();
      return true;
   }
   return false;
}

bool IsDefaultDeclaration(const CanonicalAttribute& a) {
   return a.prefix.empty() && a.localName == "xmlns";
}

bool IsPrefixDeclaration(const CanonicalAttribute& a) { return a.prefix == "xmlns"; }

// Writes the declaration of one prefix when it is in scope and no output
// ancestor wrote it with the same URI. An empty default namespace is written
// only to undo a default namespace an output ancestor wrote.
void RenderPrefix(const std::string& prefix, const NamespaceMap& inScope, NamespaceMap& rendered,
                  std::vector<CanonicalAttribute>& out) {
   auto declared = inScope.find(prefix);
   if (declared == inScope.end()) {
      return;
   }
   const std::string& uri = declared->second;
   auto written = rendered.find(prefix);
   if (written != rendered.end() && written->second == uri) {
      return;
   }
   if (!prefix.empty()) {
      out.push_back({"xmlns", prefix, uri});
   } else {
      if (uri.empty() && written == rendered.end()) {
         return;
      }
      out.push_back({std::string(), "xmlns", uri});
   }
   rendered[prefix] = uri;
}

// The canonical order: the default declaration, the other declarations by
// prefix, attributes without a namespace by local name, then namespaced
// attributes by namespace URI and local name.
using SortKey = std::tuple<int, std::string_view, std::string_view>;

SortKey KeyOf(const CanonicalAttribute& a, const NamespaceMap& inScope) {
   if (IsDefaultDeclaration(a)) {
      return {0, {}, {}};
   }
   if (IsPrefixDeclaration(a)) {
      return {1, a.localName, {}};
   }
   if (!a.prefix.empty()) {
      auto it = inScope.find(a.prefix);
      if (it != inScope.end()) {
         return {3, it->second, a.localName};
      }
      if (a.prefix == "xml") {
         return {3, xmlNamespace, a.localName};
      }
   }
   return {2, a.localName, {}};
}

// The in-scope and rendered maps are shared by the whole walk: what an
// element changes is logged and undone when the element ends, so that a
// child's declarations are seen by its own descendants only. Memory stays in
// proportion to the declarations, however deep or wide the tree.
struct MapChange {
   NamespaceMap* map;
   std::string key;
   bool had;
   std::string old;
};

class ChangeLog {
public:
   void Remember(NamespaceMap& map, const std::string& key) {
      auto it = map.find(key);
      bool had = it != map.end();
      _changes.push_back({&map, key, had, had ? it->second : std::string()});
   }

   size_t Mark() const { return _changes.size(); }

   void Rewind(size_t mark) {
      while (_changes.size() > mark) {
         MapChange& change = _changes.back();
         if (change.had) {
            (*change.map)[change.key] = std::move(change.old);
         } else {
            change.map->erase(change.key);
         }
         _changes.pop_back();
      }
   }

private:
   std::vector<MapChange> _changes;
};

struct Frame {
   FilteredNodeIterator children;
   std::string qualifiedName;
   size_t mark;
};

class Walk {
public:
   Walk(const C14NCanonicalizerExclusive& owner, Writer* writer) : _owner(owner), _out(writer) {}

   void Run(ElementNode* top, const FilteredNodeIterator& start) {
      // The declarations in force at the top element, the nearest winning.
      for (Node* n = top; n != nullptr && n->GetNodeType() == Node::ELEMENT_NODE;
           n = n->GetParent()) {
         std::map<std::string, std::string> attributes;
         Narrow<ElementNode>(n)->GetAttributes(attributes);
         std::string declared;
         for (const auto& [name, value] : attributes) {
            if (IsDeclaration(Split(name), declared)) {
               _inScope.emplace(declared, value);
            }
         }
      }
      Open(top, start);
      while (!_stack.empty()) {
         Frame& frame = _stack.back();
         Node* child = frame.children.node;
         if (child == nullptr) {
            _out.Put("</");
            _out.Put(frame.qualifiedName);
            _out.Put(">");
            _log.Rewind(frame.mark);
            _stack.pop_back();
            continue;
         }
         frame.children.Next();
         switch (child->GetNodeType()) {
            case Node::TEXT_NODE:
               _out.PutEscaped(Narrow<TextNode>(child)->GetText(), false);
               break;
            case Node::ELEMENT_NODE: {
               FilteredNodeIterator at(child, frame.children.filter);
               Open(Narrow<ElementNode>(child), at);  // may move frame
               break;
            }
            case Node::CDATA_SECTION_NODE:
               // As its text: the section's markers are no part of the content.
               for (Node* t = child->GetFirstChild(); t != nullptr; t = t->GetNextSibling()) {
                  if (t->GetNodeType() == Node::TEXT_NODE) {
                     _out.PutEscaped(Narrow<TextNode>(t)->GetText(), false);
                  }
               }
               break;
            case Node::PROCESSING_INSTRUCTION_NODE:
               PutProcessingInstruction(dynamic_cast<ProcessingInstructionNode*>(child));
               break;
            default:
               // Comments are not part of the form without comments.
               break;
         }
      }
      _out.Flush();
   }

private:
   void Open(ElementNode* element, const FilteredNodeIterator& at) {
      size_t mark = _log.Mark();
      std::string qualifiedName = element->GetQualifiedName();
      _out.Put("<");
      _out.Put(qualifiedName);

      std::map<std::string, std::string> attributes;
      element->GetAttributes(attributes);
      std::vector<CanonicalAttribute> regular;
      std::string declared;
      for (const auto& [name, value] : attributes) {
         SplitName split = Split(name);
         if (IsDeclaration(split, declared)) {
            _log.Remember(_inScope, declared);
            _inScope[declared] = value;
         } else {
            regular.push_back({std::move(split.prefix), std::move(split.local), value});
         }
      }

      // Every prefix the hooks may enter in the rendered map.
      _log.Remember(_rendered, element->GetPrefix());
      for (const CanonicalAttribute& a : regular) {
         if (!a.prefix.empty()) {
            _log.Remember(_rendered, a.prefix);
         }
      }
      std::vector<CanonicalAttribute> output = regular;
      if (_first) {
         for (const std::string& prefix : _owner.GetInclusivePrefixes()) {
            _log.Remember(_rendered, prefix);
         }
         _owner.AddInclusiveNamespaces(_inScope, _rendered, output);
         _first = false;
      }
      _owner.AddVisiblyUtilizedNamespaces(element, _inScope, _rendered, regular, output);

      std::vector<std::pair<SortKey, const CanonicalAttribute*>> sorted;
      sorted.reserve(output.size());
      for (const CanonicalAttribute& a : output) {
         sorted.emplace_back(KeyOf(a, _inScope), &a);
      }
      std::sort(sorted.begin(), sorted.end(),
                [](const auto& x, const auto& y) { return x.first < y.first; });
      for (const auto& [key, a] : sorted) {
         _out.Put(" ");
         if (!a->prefix.empty()) {
            _out.Put(a->prefix);
            _out.Put(":");
         }
         _out.Put(a->localName);
         _out.Put("=\"");
         _out.PutEscaped(a->value, true);
         _out.Put("\"");
      }
      _out.Put(">");
      _stack.push_back(Frame{FilteredNodeIterator(FilteredNodeIterator::childrenOf, at),
                             std::move(qualifiedName), mark});
   }

   void PutProcessingInstruction(ProcessingInstructionNode* pi) {
      if (pi == nullptr) {
         return;
      }
      _out.Put("<?");
      _out.Put(pi->GetTarget());
      if (!pi->GetData().empty()) {
         _out.Put(" ");
         _out.Put(pi->GetData());
      }
      _out.Put("?>");
   }

   const C14NCanonicalizerExclusive& _owner;
   Output _out;
   NamespaceMap _inScope;
   NamespaceMap _rendered;
   ChangeLog _log;
   std::vector<Frame> _stack;
   bool _first = true;
};

}  // namespace

void C14NCanonicalizerExclusive::Canonicalize(const FilteredNodeIterator& start,
                                              Writer* out) const {
   FUNDIX_ASSERT(start.node != __null);
   ElementNode* top = Narrow<ElementNode>(start.node);
   Walk walk(*this, out);
   walk.Run(top, start);
}

void C14NCanonicalizerExclusive::AddVisiblyUtilizedNamespaces(
    ElementNode* element, const NamespaceMap& inScope, NamespaceMap& rendered,
    const std::vector<CanonicalAttribute>& attributes, std::vector<CanonicalAttribute>& out) const {
   RenderPrefix(element->GetPrefix(), inScope, rendered, out);
   for (const CanonicalAttribute& a : attributes) {
      if (!a.prefix.empty()) {
         RenderPrefix(a.prefix, inScope, rendered, out);
      }
   }
}

void C14NCanonicalizerExclusive::AddInclusiveNamespaces(
    const NamespaceMap& inScope, NamespaceMap& rendered,
    std::vector<CanonicalAttribute>& out) const {
   for (const std::string& prefix : _inclusivePrefixes) {
      RenderPrefix(prefix, inScope, rendered, out);
   }
}

}  // namespace Fundix::Xml::Security
