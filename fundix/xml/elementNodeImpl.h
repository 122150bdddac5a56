#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fundix/xml/nodeImpl.h"
#include "fundix/xml/sharedString.h"

namespace Fundix::Xml {

class ElementNodeImpl : public ElementNode, public NodeImpl {
public:
   // Ordered by name, byte by byte; the serializer writes attributes in this
   // order.
   using AttributeMap = std::map<SharedString, std::string, SharedStringLess>;

   ElementNodeImpl(SharedString prefix, SharedString localName, int32_t line, int32_t column);
   // From a qualified name as written, split as SplitQualifiedName splits
   // it.
   ElementNodeImpl(std::string_view qualifiedName, int32_t line, int32_t column);

   // The prefix is what comes before the first ":" and the local name what
   // follows it; without a ":" the prefix is empty and the local name the
   // whole name. The parser reads every element name this way.
   static void SplitQualifiedName(std::string_view qualifiedName, std::string_view& prefix,
                                  std::string_view& localName);

   int32_t GetNodeType() const override { return ELEMENT_NODE; }
   void WriteTo(Writer* out, int32_t indent) const override;
   void CheckChild(Node* node) const override;

   const std::string& GetPrefix() const override { return _prefix.Str(); }
   void SetPrefix(const std::string& prefix) override { _prefix = SharedString(prefix); }
   const std::string& GetName() const override { return _localName.Str(); }
   void SetName(const std::string& name) override { _localName = SharedString(name); }
   std::string GetQualifiedName() const override;
   QName GetQName() const override;
   int32_t GetLine() const override { return _line; }
   int32_t GetColumn() const override { return _column; }
   bool GetAttribute(const std::string& name, std::string& value) const override;
   bool GetAttribute(const QName& name, std::string& value) const override;
   void GetAttributes(std::map<std::string, std::string>& attributes) const override;
   using ElementNode::SetAttribute;
   void SetAttribute(const std::string& name, const std::string& value) override;
   bool RemoveAttribute(const std::string& name) override;
   bool LookupNamespace(const std::string& prefix, std::string& uri) const override;

   // Keeps the parser's interned name.
   void SetAttribute(SharedString name, std::string_view value);
   // Null until the first attribute is set.
   const AttributeMap* GetAttributeMap() const { return _attributes.get(); }
   // A pointer to the value, or null.
   const std::string* FindAttribute(std::string_view name) const;

private:
   std::unique_ptr<AttributeMap> _attributes;
   SharedString _prefix;
   SharedString _localName;
   int32_t _line;
   int32_t _column;
};

}  // namespace Fundix::Xml
