// The XML form: the root element (of any name) holds one element per key of
// the first level; an inner key holds the elements of its children; a value
// is its element's text; array elements carry their id in the attribute
// "id".
#include <atomic>
#include <cctype>
#include <cstdint>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/fileConfig.h"
#include "fundix/xml/node.h"
#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlParserPool.h"

namespace Fundix::Service {

namespace {

using Node = ConfigBase::Node;

// One pool for every XML configuration of the process; threads that race
// install one and the losers drop theirs.
Xml::XMLParserPool* GetParserPool() {
   static std::atomic<Xml::XMLParserPool*> pool{nullptr};
   Xml::XMLParserPool* current = pool.load(std::memory_order_acquire);
   if (current != nullptr) {
      return current;
   }
   Ref<Xml::XMLParserPool> made;
   Xml::CreateXMLParserPool(made);
   if (pool.compare_exchange_strong(current, made.Get(), std::memory_order_acq_rel)) {
      return made.Detach();  // kept until the process ends
   }
   return current;
}

void BuildText(Node* parent, const Xml::TextNode* textNode) {
   std::string text = TrimConfigSpace(textNode->GetText());
   if (text.empty()) {
      return;
   }
   if (!parent->_children.empty()) {
      throw FileFormatException("Node has both value and children");
   }
   // Quotes keep blanks at either end, and a value that is itself quoted.
   if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
   }
   parent->_val = std::move(text);
}

// One element whose DOM children are being built into its node.
struct OpenElement {
   Node* node;
   Ref<Node> made;  // null for the main root, which is never inserted
   Node* parent;
   const Xml::Node* next;  // the next DOM child to build
};

// Builds the DOM children of the root element into the main root, in
// document order, without one nested call per level: a file nested
// thousands deep must fail like any malformed file, not overflow the stack.
// Elements deeper than maxDepth below the root are refused. On a failure
// every element still open is cleared and the main root keeps the children
// built before the faulty one.
void BuildTree(Node* mainRoot, const Xml::ElementNode* rootElement, int64_t maxDepth) {
   std::vector<OpenElement> open;
   open.push_back(OpenElement{mainRoot, nullptr, nullptr, rootElement->GetFirstChild()});
   try {
      while (!open.empty()) {
         OpenElement& top = open.back();
         const Xml::Node* dom = top.next;
         if (dom == nullptr) {
            Ref<Node> made = top.made;
            Node* parent = top.parent;
            open.pop_back();
            if (made) {
               if (!made->_val.has_value() && made->_children.empty()) {
                  made->_val = std::string();
               }
               parent->InsertChild(made.Get());
            }
            continue;
         }
         top.next = dom->GetNextSibling();
         if (dom->GetNodeType() == Xml::Node::TEXT_NODE) {
            BuildText(top.node, dynamic_cast<const Xml::TextNode*>(dom));
            continue;
         }
         if (dom->GetNodeType() != Xml::Node::ELEMENT_NODE) {
            continue;  // comments, processing instructions, CDATA sections
         }
         const auto* element = dynamic_cast<const Xml::ElementNode*>(dom);
         Node* parent = top.node;
         if (parent->_val.has_value()) {
            throw FileFormatException("Node has both value and children");
         }
         std::string name = element->GetQualifiedName();
         std::optional<std::string> id;
         std::string idText;
         if (element->GetAttribute("id", idText)) {
            id = std::move(idText);
         }
         std::optional<std::string_view> idView;
         if (id.has_value()) {
            idView = std::string_view(*id);
         }
         if (parent->FindChild(name, idView) != nullptr) {
            throw FileFormatException("Duplicate child: " + name);
         }
         if (static_cast<int64_t>(open.size()) > maxDepth) {
            throw FileFormatException("Elements nested deeper than " + std::to_string(maxDepth) +
                                      " levels");
         }
         Ref<Node> made = new Node(name, std::move(id));
         open.push_back(OpenElement{made.Get(), made, parent, element->GetFirstChild()});
      }
   } catch (...) {
      for (const OpenElement& element : open) {
         if (element.made) {
            element.made->Clear();
         }
      }
      throw;
   }
}

// The depth limit of the parser that read the file.
int64_t MaxDepthOf(Xml::XMLParser* parser) {
   auto* handler = dynamic_cast<Xml::XMLDocHandlerImpl*>(parser->GetHandler());
   return handler != nullptr ? handler->GetLimits().maxDepth : Xml::XMLLimits().maxDepth;
}

bool IsBlank(char c) {
   unsigned char u = static_cast<unsigned char>(c);
   return u < 128 && std::isspace(u) != 0;
}

bool NeedsQuotes(const std::string& value) {
   return IsBlank(value.front()) || IsBlank(value.back()) ||
          (value.front() == '"' && value.back() == '"');
}

bool IsAsciiNameStart(unsigned char c) { return std::isalpha(c) != 0 || c == '_' || c == ':'; }

bool IsAsciiNameChar(unsigned char c) {
   return IsAsciiNameStart(c) || std::isdigit(c) != 0 || c == '-' || c == '.';
}

// Whether a key can be an element name: an XML name as far as its ASCII
// characters go (a letter, "_" or ":" first, then also digits, "-" and
// "."), any other character valid UTF-8.
bool IsElementName(const std::string& name) {
   if (name.empty()) {
      return false;
   }
   for (size_t i = 0; i < name.size(); i++) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c < 0x80) {
         if (!(i == 0 ? IsAsciiNameStart(c) : IsAsciiNameChar(c))) {
            return false;
         }
         continue;
      }
      size_t length = c > 0xF4 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (length == 0 || i + length > name.size()) {
         return false;
      }
      for (size_t k = 1; k < length; k++) {
         if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) {
            return false;
         }
      }
      i += length - 1;
   }
   return true;
}

// The element written for a key. Reading splits an element's name at its
// first ":" into prefix and local name and joins them again without the
// colon when the prefix is empty, so a key that begins with ":" is written
// with one more in front; a key that cannot be an element name is refused
// rather than written into a file that would not load.
std::string ElementNameOf(const std::string& key) {
   if (!IsElementName(key)) {
      throw InvalidArgumentException("Cannot save the key '" + key +
                                     "' in an XML configuration: it is not an XML name");
   }
   return key.front() == ':' ? ":" + key : key;
}

void BuildDomElement(const Node* node, const std::string& name, bool isRoot,
                     Ref<Xml::ElementNode>& out) {
   Xml::CreateElementNode("", ElementNameOf(name), out);
   if (node->_id.has_value()) {
      out->SetAttribute("id", *node->_id);
   }
   if (node->_val.has_value()) {
      const std::string& value = *node->_val;
      // An empty element reads back as the empty value, except the root,
      // which is read as a value only from its text.
      if (!value.empty() || isRoot) {
         Ref<Xml::TextNode> text;
         Xml::CreateTextNode(text);
         text->SetText(value.empty() || NeedsQuotes(value) ? "\"" + value + "\"" : value);
         out->AppendChild(text.Get());
      }
      return;
   }
   for (const Ref<Node>& child : node->_children) {
      Ref<Xml::ElementNode> element;
      BuildDomElement(child.Get(), child->_name, false, element);
      out->AppendChild(element.Get());
   }
}

}  // namespace

XmlConfigImpl::XmlConfigImpl(ConfigBackend* backend, bool indent)
   : ConfigBase(backend), _indent(indent) {}

void XmlConfigImpl::Load() {
   Ref<Reader> reader;
   if (!OpenReaderForLoad(reader)) {
      return;
   }
   ConfigBackendCloser close{_backend.Get()};
   Ref<Xml::Document> doc;
   int64_t maxDepth;
   {
      Ref<Xml::XMLParserPool::ParserLease> lease;
      GetParserPool()->GetParser(lease);
      lease->parser->Parse(reader.Get(), doc);
      maxDepth = MaxDepthOf(lease->parser.Get());
   }
   FUNDIX_ASSERT(doc != __null);
   Xml::ElementNode* root = doc->GetRoot();
   FUNDIX_ASSERT(root != __null);
   _rootElementName = root->GetQualifiedName();
   BuildTree(_rootView->GetNode(), root, maxDepth);
}

void XmlConfigImpl::Save() {
   if (!_backend) {
      throw NotSupportedException();
   }
   // The document first: a key that cannot be saved stops the save before
   // the target is touched.
   Ref<Xml::Document> doc;
   Xml::CreateDocument(doc);
   Ref<Xml::ElementNode> root;
   BuildDomElement(_rootView->GetNode(), _rootElementName, true, root);
   doc->AppendChild(root.Get());
   Ref<Writer> writer;
   _backend->OpenWriter(writer);
   ConfigBackendCloser close{_backend.Get()};
   if (_indent) {
      doc->WriteIndented(writer.Get());
   } else {
      doc->Write(writer.Get());
   }
   _backend->CommitWriter();
}

void CreateXmlConfig(const std::string& fileName, int32_t bufferSize, int32_t flags,
                     Ref<Config>& out) {
   Ref<ConfigBackend> backend = new FileConfigBackend(fileName, bufferSize, flags);
   out = new XmlConfigImpl(backend.Get(), (flags & 1) == 0);
}

void CreateXmlConfigFromString(std::string* content, Ref<Config>& out) {
   Ref<ConfigBackend> backend = new StringConfigBackend(content);
   out = new XmlConfigImpl(backend.Get(), true);
}

}  // namespace Fundix::Service
