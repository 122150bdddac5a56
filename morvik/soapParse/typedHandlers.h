// Typed context handlers: the handler of an element that carries one value
// of a known static type of the object model. It gives the value out boxed
// (GetResult) or stores it straight into a property of a data object
// (StoreInto). In array mode one handler object reads every item of an
// array, one element per item, and appends each value to an array of its own.
//
// TypedContextHandlerFactory picks the handler class by the type's kind:
// the value handlers (morvik/soapParse/valueHandlers.h) for primitives,
// names, enumerations and references, and the data-object, fault and Any
// handlers (morvik/soapParse/objectHandlers.h) for the rest.
//
// A host's answer is outside input, and what it makes the handlers build
// is charged to the answer's memory budget as it is built, before each
// allocation where that can be done: the handlers themselves and what they
// keep, the values, the arrays' slots, the data objects and the
// absent-property list. A text is charged by what its string holds (its
// capacity, which doubles as it grows) before it grows, and a value that
// leaves a handler for the answer (moved or copied into an array, a data
// object, a box) stays charged as the answer's. A charge past the budget
// throws Fundix::MemoryBudgetException, which the parser reports as the
// refusal.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "fundix/main/heapBytes.h"
#include "fundix/main/memoryBudget.h"
#include "fundix/main/object.h"
#include "morvik/soapParse/SAXLiteParser.h"
#include "public/morvik/any.h"
#include "public/morvik/dataObject.h"

namespace Morvik {

class Any;
class DataField;
class DataObject;
class DataProperty;
class Type;
class Version;

namespace SoapParse {

// A required property that a response left unset because the property is
// newer than the response's version, and the data object that lacks it.
struct AbsentProperty {
   DataField* property;  // a static type's property
   Fundix::Ref<DataObject> object;
};

// One list per response, appended at its end, filled only by the
// data-object handler.
using AbsentPropertyList = std::list<AbsentProperty>;

// A text buffer a handler keeps for its next element at most; a larger one
// is let go once its value is made or handed out.
constexpr size_t kKeptTextBytes = 1024;

// What a full vector of capacity items of elementBytes each grows by when
// one more is appended: it doubles, from one item, as std::vector does when
// it is only appended to.
inline size_t DoublingBytes(size_t capacity, size_t elementBytes) {
   using Fundix::HeapBytes::HeapBlock;
   const size_t grown = HeapBlock((capacity == 0 ? 1 : 2 * capacity) * elementBytes);
   return capacity == 0 ? grown : grown - HeapBlock(capacity * elementBytes);
}

// The charge of the slot an append to a vector of length items may make:
// such a vector is full when empty and at every power of two.
inline size_t AppendBytes(size_t length, size_t elementBytes) {
   return (length & (length - 1)) == 0 ? DoublingBytes(length, elementBytes) : 0;
}

// The same for a vector whose capacity is known.
template <class Vector>
size_t GrowthBytes(const Vector& items) {
   return items.size() < items.capacity()
             ? 0
             : DoublingBytes(items.capacity(), sizeof(typename Vector::value_type));
}

class TypedContextHandler : public ContextHandler {
public:
   // type: the static type (for an array the element type). version,
   // absentProperties and budget belong to the response and outlive the
   // handler.
   TypedContextHandler(Version* version, Type* type, bool arrayMode,
                       AbsentPropertyList* absentProperties, Fundix::MemoryBudget& budget)
      : _version(version), _type(type), _arrayMode(arrayMode),
        _absentProperties(absentProperties), _budget(budget) {}
   // Gives back the handler's block and what it kept.
   ~TypedContextHandler() override { _budget.Credit(_ownBytes + _heldBytes); }

   // out becomes the parsed value, or in array mode the array.
   virtual void GetResult(Fundix::Ref<Any>& out) = 0;
   // Stores the parsed value, or in array mode the array, into property of
   // object through the property's setter.
   virtual void StoreInto(DataObject* object, DataProperty* property) = 0;
   // Makes the handler as it was when made, after its value has been given
   // out, so that a parent can read another element of the same property
   // with it instead of making a new one.
   virtual void Restart() = 0;

   // "while parsing serialized value of type <static type>".
   void AbortContext(std::string& error) override;

protected:
   // Sets what the handler keeps of its own beyond its block (text buffers,
   // the storage of its vectors) to bytes, charging or giving back the
   // difference.
   void Hold(size_t bytes) {
      if (bytes != _heldBytes) {
         Rehold(bytes);
      }
   }
   size_t HeldBytes() const { return _heldBytes; }
   // A buffer of bytes that the handler held has left it with a value of
   // the answer, whose charge it stays.
   void Release(size_t bytes) { _heldBytes -= bytes < _heldBytes ? bytes : _heldBytes; }
   // Appends a piece of an element's text to text, a buffer the handler
   // holds: a growth of its capacity is charged before it is made.
   void AppendText(std::string& text, const char* data, size_t length) {
      if (text.size() + length > text.capacity()) {
         GrowText(text, text.size() + length);
      }
      text.append(data, length);
   }
   // The same for a text that replaces what text held.
   void AssignText(std::string& text, std::string_view value) {
      if (value.size() > text.capacity()) {
         GrowText(text, value.size());
      }
      text.assign(value);
   }

   Version* const _version;
   Type* const _type;
   const bool _arrayMode;
   AbsentPropertyList* const _absentProperties;
   // The answer's account.
   Fundix::MemoryBudget& _budget;

private:
   friend class TypedContextHandlerFactory;
   friend size_t TypedContextHandlerTestSeam_HeldBytes(const TypedContextHandler& handler);

   void Rehold(size_t bytes);
   // Reserves room for size bytes in text, the new block charged while the
   // old one is still held.
   void GrowText(std::string& text, size_t size);

   // The handler's own block, charged by the factory that made it.
   size_t _ownBytes = 0;
   size_t _heldBytes = 0;
};

class TypedContextHandlerFactory {
public:
   // What it makes is charged to budget; without one, to an account of its
   // own without a limit.
   explicit TypedContextHandlerFactory(Fundix::MemoryBudget* budget = nullptr)
      : _budget(budget != nullptr ? budget : &_unbounded) {}
   TypedContextHandlerFactory(const TypedContextHandlerFactory&) = delete;
   TypedContextHandlerFactory& operator=(const TypedContextHandlerFactory&) = delete;
   virtual ~TypedContextHandlerFactory() = default;

   Fundix::MemoryBudget& Budget() { return *_budget; }

   // A new handler of class Handler, its block charged first: the factory
   // makes every typed handler, through CreateHandler or, for a class the
   // kind does not choose (a fault's parts), directly.
   template <class Handler>
   std::unique_ptr<TypedContextHandler> Make(Version* version, Type* type, bool arrayMode,
                                             AbsentPropertyList* absentProperties);

   // A new handler for values of type, or null for a kind without one. With
   // any, an Any handler whose static type is type; otherwise by kind, an
   // array type giving its element type's handler in array mode.
   virtual std::unique_ptr<TypedContextHandler> CreateHandler(
      Version* version, Type* type, bool any, AbsentPropertyList* absentProperties);

   // The type an xsi:type names: "LocalizedMethodFault" the root fault,
   // "anyURI" the URI type, any other wire name through the version. An
   // unknown name appends its text and answers null. The name is looked up
   // where it stands, never copied: it is a peer's, of any length.
   virtual Type* FindDynamicType(Version* version, std::string_view wsdlName, std::string& error);

private:
   Fundix::MemoryBudget _unbounded{"SOAP response", Fundix::MemoryBudget::kNoLimit};
   Fundix::MemoryBudget* const _budget;
};

// The part of an xsi:type value after its last colon (the prefix is not
// resolved): "xsd:int" gives "int".
const char* LocalPartOf(const char* value);

}  // namespace SoapParse
}  // namespace Morvik
