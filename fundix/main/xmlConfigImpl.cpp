// The XML form: the root element (of any name) holds one element per key of
// the first level; an inner key holds the elements of its children; a value
// is its element's text; array elements carry their id in the attribute
// "id".
#include <atomic>
#include <cctype>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/fileConfig.h"
#include "fundix/xml/node.h"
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

void BuildChild(Node* parent, const Xml::Node* dom);

void BuildElement(Node* parent, const Xml::ElementNode* element) {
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
   Ref<Node> node = new Node(name, std::move(id));
   try {
      for (const Xml::Node* child = element->GetFirstChild(); child != nullptr;
           child = child->GetNextSibling()) {
         BuildChild(node.Get(), child);
      }
   } catch (...) {
      node->Clear();
      throw;
   }
   if (!node->_val.has_value() && node->_children.empty()) {
      node->_val = std::string();
   }
   parent->InsertChild(node.Get());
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

void BuildChild(Node* parent, const Xml::Node* dom) {
   switch (dom->GetNodeType()) {
      case Xml::Node::ELEMENT_NODE:
         BuildElement(parent, dynamic_cast<const Xml::ElementNode*>(dom));
         break;
      case Xml::Node::TEXT_NODE:
         BuildText(parent, dynamic_cast<const Xml::TextNode*>(dom));
         break;
      default:
         break;  // comments, processing instructions, CDATA sections
   }
}

bool IsBlank(char c) {
   unsigned char u = static_cast<unsigned char>(c);
   return u < 128 && std::isspace(u) != 0;
}

bool NeedsQuotes(const std::string& value) {
   return IsBlank(value.front()) || IsBlank(value.back()) ||
          (value.front() == '"' && value.back() == '"');
}

void BuildDomElement(const Node* node, const std::string& name, Ref<Xml::ElementNode>& out) {
   Xml::CreateElementNode("", name, out);
   if (node->_id.has_value()) {
      out->SetAttribute("id", *node->_id);
   }
   if (node->_val.has_value()) {
      const std::string& value = *node->_val;
      if (!value.empty()) {
         Ref<Xml::TextNode> text;
         Xml::CreateTextNode(text);
         text->SetText(NeedsQuotes(value) ? "\"" + value + "\"" : value);
         out->AppendChild(text.Get());
      }
      return;
   }
   for (const Ref<Node>& child : node->_children) {
      Ref<Xml::ElementNode> element;
      BuildDomElement(child.Get(), child->_name, element);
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
   {
      Ref<Xml::XMLParserPool::ParserLease> lease;
      GetParserPool()->GetParser(lease);
      lease->parser->Parse(reader.Get(), doc);
   }
   FUNDIX_ASSERT(doc != __null);
   Xml::ElementNode* root = doc->GetRoot();
   FUNDIX_ASSERT(root != __null);
   _rootElementName = root->GetQualifiedName();
   Node* mainRoot = _rootView->GetNode();
   for (const Xml::Node* child = root->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      BuildChild(mainRoot, child);
   }
}

void XmlConfigImpl::Save() {
   if (!_backend) {
      throw NotSupportedException();
   }
   Ref<Writer> writer;
   _backend->OpenWriter(writer);
   ConfigBackendCloser close{_backend.Get()};
   Ref<Xml::Document> doc;
   Xml::CreateDocument(doc);
   Ref<Xml::ElementNode> root;
   BuildDomElement(_rootView->GetNode(), _rootElementName, root);
   doc->AppendChild(root.Get());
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
