/*
 * Turns a parsed SOAP document into the typed values that a deserialization walk asks for, one at
 * a time and in document order. A stack keeps one cursor for each open container, and a root
 * cursor serves while the stack is empty; reading a value takes the element under the current
 * cursor and moves that cursor to the next sibling. Begin calls that open a container push an
 * entry and the matching End call pops it, so the two must be paired in nesting order. Type names
 * are resolved through the version, which is given or found on the start element.
 */
#include "morvik/soapDeserializeVisitor.h"

#include <atomic>
#include <deque>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/main/narrow.h"
#include "fundix/main/numberParse.h"
#include "fundix/xml/elementHelpers.h"
#include "idlex/core/types.h"
#include "morvik/dataType.h"
#include "morvik/managedMethod.h"
#include "morvik/managedType.h"
#include "morvik/responseBounds.h"
#include "morvik/soapUtil.h"
#include "morvik/type.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"

namespace Morvik {

using Fundix::Ref;
using Fundix::Xml::ElementNode;
using Fundix::Xml::GetFirstChildElement;
using Fundix::Xml::GetNextSiblingElement;

namespace {

// Callers rely on this not returning: after a failed check they go on to use the checked value
// without a branch of their own.
[[noreturn]] void ThrowInvalidRequest(const std::string& message) {
   Ref<Fault::InvalidRequest> fault = new Fault::InvalidRequest();
   fault->message = message;
   throw Fault::InvalidRequest::Exception(fault.Get());
}

// The first child element of element named name (nil elements skipped).
ElementNode* FindChildElement(ElementNode* element, const std::string& name) {
   // The search goes by name alone and moves no cursor, so the order of the children doesn't
   // matter here; of several children with the name, the first is taken.
   for (ElementNode* child = GetFirstChildElement(element); child != nullptr;
        child = GetNextSiblingElement(child)) {
      if (child->GetName() == name) {
         return child;
      }
   }
   return nullptr;
}

// The part of an "xsi:type" value after its last ":".
std::string TypeNameOf(const std::string& value) {
   // "a:b:int" gives "int" and "int" stays as it is. The prefix is dropped without being resolved
   // to a namespace.
   size_t colon = value.rfind(':');
   return colon == std::string::npos ? value : value.substr(colon + 1);
}

// The reader goes forward only: a value that isn't under the cursor when its property is asked for
// counts as absent, even if it stands further on. Properties must therefore be asked for in the
// order the document holds them.
class SoapDeserializationVistorImpl : public SoapDeserializationVistor,
                                      public Fundix::ObjectImpl {
public:
   SoapDeserializationVistorImpl(Version* version, ElementNode* start, Type* expectedType,
                                 bool wrappedFaults)
      : _version(version), _wrappedFaults(wrappedFaults) {
      // Checked first because VersionOf reads attributes of start without a test of its own.
      FUNDIX_ASSERT(start != nullptr);
      Reset(start, expectedType);
      if (_version.IsNull()) {
         _version = VersionOf(start);
      }
   }

   void Reset(ElementNode* start, Type* expectedType) override {
      // All per-read state is dropped here, so a reader whose last walk was broken off by an
      // exception starts again with no entries or flags left open. The type is kept non-null
      // because ResolveElementType falls back on it for values without a field.
      _expectedRootType = expectedType != nullptr ? expectedType : GetType<Any>();
      _rootCursor = start;
      _stack.clear();
      _faultPushed.clear();
      _arrayPushed.clear();
   }

   Type* BeginDeserialize(Ref<Version>& version) override {
      version = _version;
      return _expectedRootType;
   }
   void EndDeserialize() override {}

   // The entry is pushed even when no element was found, so that EndDataObject has one to pop
   // whatever type was returned. NextValueElement moves the parent's cursor before the push;
   // afterwards the top of the stack is the new object.
   Type* BeginDataObject(const Field* field) override {
      ElementNode* element = NextValueElement(field);
      _stack.push_back({element, GetFirstChildElement(element)});
      Type* type = ResolveElementType(element, field);
      // For an item of a root array the fallback type is the array type itself: with
      // "soaptest.Item[]" expected, each repeated element resolves to that array and is narrowed
      // to soaptest.Item here.
      if (type != nullptr && type->GetKind() == KIND_ARRAY) {
         type = Fundix::Narrow<ArrayType>(type)->GetElementType();
      }
      return type;
   }
   void EndDataObject(const Field*) override { Pop(); }

   // Returns the number of items and has two layouts. Repeated elements are counted in place, with
   // no entry pushed, and each item read then moves the cursor. An array held as any gets an entry
   // over the children of its single element.
   int32_t BeginArray(const Field* field) override {
      const bool atRoot = field == nullptr && _stack.empty();
      ElementNode* first = nullptr;
      if (atRoot) {
         first = _rootCursor.Get();
      } else {
         ElementNode* current = Current();
         // An element of another name belongs to a later property, so first stays null and the
         // cursor isn't touched.
         if (current != nullptr &&
             (field == nullptr || field->_field == nullptr ||
              current->GetName() == field->_field->GetName())) {
            first = current;
         }
      }
      const bool wrapped =
         (field != nullptr && field->_field != nullptr &&
          field->_field->GetType()->GetKind() == KIND_ANY) ||
         (atRoot && _expectedRootType == GetType<Any>());
      // Recorded for both layouts, since EndArray takes one flag off for each array and pops an
      // entry only where one was pushed.
      _arrayPushed.push_back(wrapped);
      if (wrapped) {
         // The parent must move past the array's element before the push, while its entry is still
         // the top. Children left unread are then dropped with the popped entry: for int, int,
         // long the count is 2, and the long doesn't disturb the next property.
         if (first != nullptr && !_stack.empty()) {
            _stack.back().cursor = GetNextSiblingElement(first);
         }
         ElementNode* child = GetFirstChildElement(first);
         _stack.push_back({first, child});
         return CountRun(child);
      }
      return CountRun(first);
   }
   void EndArray(const Field*) override {
      FUNDIX_ASSERT(!_arrayPushed.empty());
      bool pushed = _arrayPushed.back();
      _arrayPushed.pop_back();
      if (pushed) Pop();
   }

   // Only looks at the element: the cursor stays, so the read chosen from the returned type can
   // still take it. Null means that there is no matching element.
   Type* BeginAny(const Field* field) override { return ResolveElementType(Current(), field); }
   void EndAny(const Field*) override {}

   // Tells the outcomes apart for EndFault through _faultPushed. An absent element or a missing
   // localizedMessage yields a null type with an entry to pop, so the value is simply absent; a
   // missing "fault" child pushes false and no entry, which EndFault turns into an InvalidRequest.
   Type* BeginFault(const Field* field, std::string& message) override {
      // Only a fault at the root can come unwrapped. Once any entry is open, the wrapped form is
      // expected whatever the flag says.
      if (!_wrappedFaults && _stack.empty()) {
         _faultPushed.push_back(true);
         return BeginDataObject(field);
      }
      ElementNode* element = NextValueElement(field);
      if (element == nullptr) {
         _stack.push_back({nullptr, nullptr});
         _faultPushed.push_back(true);
         return nullptr;
      }
      ElementNode* fault = FindChildElement(element, "fault");
      if (fault == nullptr) {
         _faultPushed.push_back(false);
         return nullptr;
      }
      _stack.push_back({fault, GetFirstChildElement(fault)});
      _faultPushed.push_back(true);
      // Looked up on the wrapper, not on the fault: the new entry's cursor runs over the
      // properties inside "fault", while the message is its sibling.
      ElementNode* localized = FindChildElement(element, "localizedMessage");
      if (localized == nullptr) {
         return nullptr;
      }
      message = GetElementText(localized);
      std::string typeName;
      if (!fault->GetAttribute("xsi:type", typeName)) {
         return nullptr;
      }
      return _version->GetWsdlType(TypeNameOf(typeName));
   }
   // The flag is taken off before the throw as well, so the flags stay in step with the faults
   // already ended.
   void EndFault(const Field*) override {
      if (_faultPushed.empty() || !_faultPushed.back() || _stack.empty()) {
         if (!_faultPushed.empty()) _faultPushed.pop_back();
         ThrowInvalidRequest("Message contained invalid fault field");
      }
      _faultPushed.pop_back();
      Pop();
   }

   // This and the other typed reads return false and leave the output as it was when the element
   // is absent. Text that can't be converted raises the parser's exception instead, after the
   // cursor has moved.
   bool ReadBool(const Field* f, bool& v) override {
      return ReadText(f, [&](const std::string& t) { v = ParseBoolText(t); });
   }
   bool ReadByte(const Field* f, int8_t& v) override {
      return ReadText(f, [&](const std::string& t) { v = Fundix::ParseInt8(t); });
   }
   bool ReadShort(const Field* f, int16_t& v) override {
      return ReadText(f, [&](const std::string& t) { v = Fundix::ParseInt16(t); });
   }
   bool ReadInt(const Field* f, int32_t& v) override {
      return ReadText(f, [&](const std::string& t) { v = Fundix::ParseInt32(t); });
   }
   bool ReadLong(const Field* f, int64_t& v) override {
      return ReadText(f, [&](const std::string& t) { v = Fundix::ParseInt64(t); });
   }
   bool ReadFloat(const Field* f, float& v) override {
      return ReadText(f, [&](const std::string& t) { v = Fundix::ParseFloat(t); });
   }
   bool ReadDouble(const Field* f, double& v) override {
      return ReadText(f, [&](const std::string& t) { v = Fundix::ParseDouble(t); });
   }
   bool ReadString(const Field* f, std::string& v) override { return ReadPlain(f, v); }
   bool ReadDateTime(const Field* f, Fundix::System::DateTime& v) override {
      return ReadText(f, [&](const std::string& t) { v.Parse(t); });
   }
   bool ReadUri(const Field* f, std::string& v) override { return ReadPlain(f, v); }
   bool ReadBinary(const Field* f, Binary& v) override {
      return ReadText(f, [&](const std::string& t) {
         v.clear();
         Fundix::Base64Decode(t, v);
      });
   }
   bool ReadMoRef(const Field* field, Ref<MoRef>& value) override {
      ElementNode* element = NextValueElement(field);
      if (element == nullptr) {
         return false;
      }
      std::string typeName;
      // Here the plain "type" attribute is read, not "xsi:type", and its value is looked up whole,
      // without cutting a prefix.
      if (!element->GetAttribute("type", typeName)) {
         ThrowInvalidRequest("type");
      }
      ManagedObjectType* type = nullptr;
      // Failures of the lookup or the narrowing come out as the same InvalidRequest as a missing
      // attribute; the null check below covers a result that is null without an exception.
      try {
         type = Fundix::Narrow<ManagedObjectType>(_version->GetWsdlType(typeName));
      } catch (const Fundix::Exception&) {
         ThrowInvalidRequest("type");
      }
      if (type == nullptr) {
         ThrowInvalidRequest("type");
      }
      std::string serverGuid;
      // An empty serverGuid is treated like a missing one, so both give a reference without a
      // server part.
      if (element->GetAttribute("serverGuid", serverGuid) && !serverGuid.empty()) {
         value = new MoRef(type, GetElementText(element), serverGuid);
      } else {
         value = new MoRef(type, GetElementText(element));
      }
      return true;
   }
   bool ReadLinkKey(const Field* f, std::string& v) override { return ReadPlain(f, v); }
   bool ReadEnum(const Field* f, std::string& v) override { return ReadPlain(f, v); }
   bool ReadPropertyPath(const Field* f, std::string& v) override { return ReadPlain(f, v); }
   bool ReadTypeName(const Field* f, std::string& v) override {
      if (!ReadPlain(f, v)) return false;
      // v holds the name as written in the document until this line replaces it with the name
      // mapped for the version.
      v = TypeNameFromWire(_version.Get(), v);
      return true;
   }
   bool ReadMethodName(const Field* f, std::string& v) override {
      if (!ReadPlain(f, v)) return false;
      v = MethodNameFromWire(_version.Get(), v);
      return true;
   }

private:
   struct Entry {
      ElementNode* container;
      ElementNode* cursor;
   };

   static Ref<Version> VersionOf(ElementNode* start) {
      std::string xmlns;
      if (!start->GetAttribute("xmlns", xmlns)) {
         throw Fundix::InvalidArgumentException("Expected version attribute; not found");
      }
      // compare limits the range to the length of the string, so a value shorter than four
      // characters is merely unequal. The substr(4) calls below run only when the prefix is there.
      const bool urn = xmlns.compare(0, 4, "urn:") == 0;
      std::string versionId;
      // With a versionId both parts must match a known version: "urn:jex25" with "9.9" fails as
      // "urn:jex25/9.9" and doesn't fall back to the namespace alone.
      if (start->GetAttribute("versionId", versionId)) {
         Version* version = urn ? FindVersionByWsdl(xmlns.substr(4), versionId) : nullptr;
         if (version == nullptr) {
            throw Fundix::InvalidArgumentException(xmlns + "/" + versionId);
         }
         return version;
      }
      Version* version = urn ? FindVersion(xmlns.substr(4)) : nullptr;
      if (version == nullptr) {
         throw Fundix::InvalidArgumentException(xmlns);
      }
      return version;
   }

   ElementNode* Current() const {
      return _stack.empty() ? _rootCursor.Get() : _stack.back().cursor;
   }

   void Pop() {
      FUNDIX_ASSERT(!_stack.empty());
      _stack.pop_back();
   }

   // Elements of an any container carry their type names as element names;
   // every other position holds elements named after its field.
   static bool ChecksNames(const Field* field) {
      // An any[] property still has its names checked, as its declared kind is array; only the
      // items of a single any value that holds an array go unchecked.
      if (field == nullptr || field->_field == nullptr) {
         return false;
      }
      return !(field->_arrayIndex >= 0 && field->_field->GetType()->GetKind() == KIND_ANY);
   }

   // Takes the next value and moves past it, or returns null and leaves the cursor. If the cursor
   // is on "labels" and "note" is asked for, the result is null and "labels" is still there for
   // its own property. At the root no name is compared.
   ElementNode* NextValueElement(const Field* field) {
      if (_stack.empty()) {
         ElementNode* element = _rootCursor.Get();
         if (element != nullptr) {
            _rootCursor = GetNextSiblingElement(element);
         }
         return element;
      }
      Entry& top = _stack.back();
      ElementNode* element = top.cursor;
      if (element == nullptr) {
         return nullptr;
      }
      if (ChecksNames(field) && element->GetName() != field->_field->GetName()) {
         return nullptr;
      }
      top.cursor = GetNextSiblingElement(element);
      return element;
   }

   // Picks the type in rising order of precedence: the expected root type or the property's
   // declared type, or the element's own name inside an any array; then "xsi:type", which
   // overrides them all.
   Type* ResolveElementType(ElementNode* element, const Field* field) {
      if (element == nullptr) {
         return nullptr;
      }
      Type* type = nullptr;
      // Whether the document itself named the type.
      bool named = false;
      if (field != nullptr && field->_field != nullptr) {
         if (!ChecksNames(field)) {
            type = _version->GetWsdlType(element->GetName());
            named = true;
         } else {
            if (element->GetName() != field->_field->GetName()) {
               return nullptr;
            }
            type = field->_field->GetType();
            if (field->_field->IsArray()) {
               type = Fundix::Narrow<ArrayType>(type)->GetElementType();
            }
         }
      } else {
         type = _expectedRootType;
      }
      std::string xsiType;
      if (element->GetAttribute("xsi:type", xsiType)) {
         std::string name = TypeNameOf(xsiType);
         // The wrapper's name only says that a fault follows, so the base type is enough;
         // BeginFault finds the actual type on the "fault" child.
         type = name == "LocalizedMethodFault" ? GetType<MethodFault>()
                                               : _version->GetWsdlType(name);
         named = true;
      }
      if (type == nullptr) {
         ThrowInvalidRequest("type");
      }
      // An array element that names an array type as its own would be an
      // array nested in an array, which no cursor rule reads.
      if (named && field != nullptr && field->_arrayIndex >= 0 &&
          type->GetKind() == KIND_ARRAY) {
         ThrowInvalidRequest("type");
      }
      return type;
   }

   // The number of consecutive elements from first that share its name.
   static int32_t CountRun(ElementNode* first) {
      // A null first gives 0, which is how an absent array and one without items both arrive at
      // the walk.
      int32_t count = 0;
      for (ElementNode* e = first; e != nullptr && e->GetName() == first->GetName();
           e = GetNextSiblingElement(e)) {
         count++;
      }
      return count;
   }

   template <class Convert>
   bool ReadText(const Field* field, Convert convert) {
      ElementNode* element = NextValueElement(field);
      if (element == nullptr) {
         return false;
      }
      convert(GetElementText(element));
      return true;
   }

   bool ReadPlain(const Field* field, std::string& value) {
      return ReadText(field, [&](const std::string& text) { value = text; });
   }

   // Set once in the constructor and kept across Reset, since the type lookups depend on it.
   Ref<Version> _version;
   std::deque<Entry> _stack;
   Type* _expectedRootType = nullptr;
   // Used only while _stack is empty; reading a root value moves it on, which lets the items of a
   // root array follow one another.
   Ref<ElementNode> _rootCursor;
   const bool _wrappedFaults;
   // Whether each open fault and array pushed an entry of its own.
   std::vector<bool> _faultPushed;
   std::vector<bool> _arrayPushed;
};

}  // namespace

void CreateSoapDeserializationVistor(Version* version, ElementNode* start,
                                     Ref<SoapDeserializationVistor>& out, Type* expectedType,
                                     bool wrappedFaults) {
   out = new SoapDeserializationVistorImpl(version, start, expectedType, wrappedFaults);
}

Fundix::Xml::XMLParserPool* GetSoapParserPool() {
   static std::atomic<Fundix::Xml::XMLParserPool*> sPool{nullptr};
   Fundix::Xml::XMLParserPool* pool = sPool.load(std::memory_order_acquire);
   if (pool != nullptr) {
      return pool;
   }
   // Hosts' documents (fault bodies, service-state documents) keep their
   // texts in the tree: one text is bounded as in a method's answer, and
   // the tree's memory as a whole.
   Ref<Fundix::Xml::XMLParserPool> made;
   Fundix::Xml::CreateXMLParserPool(
      {ResolveLimit(kMaxTextBytesKey, kDefaultMaxTextBytes), kMaxDocumentBytes}, made);
   Fundix::Xml::XMLParserPool* expected = nullptr;
   // Several threads may each build a pool on first use, but one exchange succeeds. A loser gets
   // the winner's pointer in expected and its own pool goes with made. The strong form is needed:
   // a spurious failure would leave expected null and return that.
   if (sPool.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      // The process-wide pointer keeps this reference for the process.
      made->IncRef();
      return made.Get();
   }
   return expected;
}

}  // namespace Morvik
