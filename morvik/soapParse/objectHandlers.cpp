/*
 * Builds data objects, faults and Any values from the elements of a SOAP message, charging a
 * shared budget for handlers, instances and arrays along the way. A factory picks a handler by the
 * kind of the declared type, and a handler in turn asks the factory for the handlers of its child
 * elements. For one element, xsi:type is taken first, then the context is started, children are
 * selected, and the end of the context completes the value. The finished value is then fetched or
 * stored into a property of the parent object. In array mode one handler serves all items in turn
 * and gathers them in one array.
 */
#include "morvik/soapParse/objectHandlers.h"

#include <cstring>
#include <type_traits>

#include "fundix/main/exception.h"
#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "idlex/core/types.h"
#include "morvik/dataType.h"
#include "morvik/soapParse/valueHandlers.h"
#include "morvik/version.h"

namespace Morvik::SoapParse {

using Fundix::HeapBytes::HeapBlock;

namespace {

// The pointer is borrowed: it is good only while something still holds the array.
DataArrayBase* Items(const Fundix::Ref<Any>& array) { return Narrow<DataArrayBase>(array.Get()); }

// An array object of data objects (every class of them has one vector of
// references).
constexpr size_t kDataArrayBytes = sizeof(DataArray<Any>);
// Passed to AppendBytes with the present length, to work out the charge for one more item before
// it is appended.
constexpr size_t kSlotBytes = sizeof(Fundix::Ref<Any>);

// The heap blocks of a value, for what a new data object holds.
const SizeFn& HeapBlocks() {
   // A size of zero is counted as no block at all, so empty members add nothing to the measured
   // size of an instance.
   static const SizeFn blocks = [](size_t size) { return size == 0 ? 0 : HeapBlock(size); };
   return blocks;
}

}  // namespace

// The factory.

template <class Handler>
std::unique_ptr<TypedContextHandler> TypedContextHandlerFactory::Make(
   Version* version, Type* type, bool arrayMode, AbsentPropertyList* absentProperties) {
   // The charge stands before the allocation and outside the try, so a throw from the charge
   // itself is not credited back.
   const size_t block = HeapBlock(sizeof(Handler));
   _budget->Charge(block);
   std::unique_ptr<TypedContextHandler> made;
   try {
      // Handlers that create children of their own take the factory and reach the budget through
      // it; the others take the budget directly. The choice follows from the constructor a handler
      // class offers, so a new class needs one of these two signatures.
      if constexpr (std::is_constructible_v<Handler, Version*, Type*, bool, AbsentPropertyList*,
                                            TypedContextHandlerFactory*>) {
         made = std::make_unique<Handler>(version, type, arrayMode, absentProperties, this);
      } else {
         made = std::make_unique<Handler>(version, type, arrayMode, absentProperties, *_budget);
      }
   } catch (...) {
      // A constructor that throws leaves no handler to carry the amount in _ownBytes, so it has to
      // be given back here.
      _budget->Credit(block);
      throw;
   }
   made->_ownBytes = block;
   return made;
}

// An array type is unwrapped once: for an array of KIND_INT elements, type becomes the element
// type, arrayMode becomes true and an IntContextHandler is made. The result is null for a kind
// without a case, and callers must check for that.
std::unique_ptr<TypedContextHandler> TypedContextHandlerFactory::CreateHandler(
   Version* version, Type* type, bool any, AbsentPropertyList* absentProperties) {
   // This overrides the kind: even an array type is passed on whole, with array mode off, and
   // AnyContextHandler deals with it.
   if (any) {
      return Make<AnyContextHandler>(version, type, false, absentProperties);
   }
   bool arrayMode = false;
   int32_t kind = type->GetKind();
   if (kind == KIND_ARRAY) {
      type = Narrow<ArrayType>(type)->GetElementType();
      kind = type->GetKind();
      arrayMode = true;
   }
   // KIND_ARRAY has no case here, so an array whose elements are arrays themselves ends in the
   // default and gives null.
   switch (kind) {
      case KIND_ANY:
         return Make<AnyContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_BOOLEAN:
         return Make<BoolContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_BYTE:
         return Make<ByteContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_SHORT:
         return Make<ShortContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_INT:
         return Make<IntContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_LONG:
         return Make<LongContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_FLOAT:
         return Make<FloatContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_DOUBLE:
         return Make<DoubleContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_STRING:
         return Make<StringContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_DATETIME:
         return Make<DateTimeContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_URI:
         return Make<UriContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_BINARY:
         return Make<BinaryContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_TYPENAME:
         return Make<TypeNameContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_METHODNAME:
         return Make<MethodNameContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_PROPERTYPATH:
         return Make<PropertyPathContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_ENUM:
         return Make<EnumContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_DATAOBJECT:
         return Make<DataObjectContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_FAULT:
         return Make<FaultContextHandler>(version, type, arrayMode, absentProperties);
      case KIND_MANAGEDOBJECT:
         return Make<MoRefContextHandler>(version, type, arrayMode, absentProperties);
      default:
         return nullptr;
   }
}

// Two names are answered before the version is asked, so they resolve the same way in every
// version. For an unknown name the result is null and a line is appended to error; text already in
// error is kept.
Type* TypedContextHandlerFactory::FindDynamicType(Version* version, std::string_view wsdlName,
                                                  std::string& error) {
   if (wsdlName == "LocalizedMethodFault") {
      return GetType<MethodFault>();
   }
   if (wsdlName == "anyURI") {
      return GetType<Uri>();
   }
   Type* type = version->FindWsdlType(wsdlName);
   if (type == nullptr) {
      error += Fundix::Format1("\nUnable to find specified dynamic type \"%1\"",
                               Fundix::QuotePeerText(wsdlName));
   }
   return type;
}

// Data objects.

DataObjectContextHandler::DataObjectContextHandler(Version* version, Type* type, bool arrayMode,
                                                   AbsentPropertyList* absentProperties,
                                                   TypedContextHandlerFactory* factory)
   : TypedContextHandler(version, type, arrayMode, absentProperties, factory->Budget()),
     _factory(factory), _staticType(Narrow<DataObjectType>(type)), _currentType(_staticType) {
   if (arrayMode) {
      NewArray();
   }
}

// _items is the narrowed view of _array and has to be renewed with it; otherwise StartContext
// would append to the previous array.
void DataObjectContextHandler::NewArray() {
   _budget.Charge(HeapBlock(kDataArrayBytes));
   _staticType->CreateArray(_array);
   _items = Items(_array);
}

// Passes the total for both vectors, taken from their capacity and not their size, so it has to be
// called again after either one may have grown.
void DataObjectContextHandler::HoldVectors() {
   Hold((_spares.capacity() == 0 ? 0 : HeapBlock(_spares.capacity() * sizeof(Spare))) +
        (_facts.capacity() == 0 ? 0 : HeapBlock(_facts.capacity() * sizeof(PropertyFacts))));
}

// Readies the handler for another value of the same property. _spares, _facts and the measured
// instance size are kept on purpose, since they spare work on the next value. A new array is made
// because the old one may already belong to the object it was stored into.
void DataObjectContextHandler::Restart() {
   _currentType = _staticType;
   _instance = nullptr;
   _child.reset();
   _index = 0;
   if (_arrayMode) {
      NewArray();
   }
}

// Has to run before StartContext, which creates an instance of whatever _currentType is by then.
// The declared type's own name is accepted without a lookup; another name must resolve to a data
// object or fault type that derives from the declared type. For an unknown name error gains two
// lines, one from FindDynamicType and one from here.
bool DataObjectContextHandler::SetXsiType(const char* value, std::string& error) {
   const char* localPart = LocalPartOf(value);
   if (_staticType->GetWsdlName() == localPart) {
      _currentType = _staticType;
      return true;
   }
   try {
      Type* type = _factory->FindDynamicType(_version, localPart, error);
      if (type == nullptr ||
          (type->GetKind() != KIND_DATAOBJECT && type->GetKind() != KIND_FAULT)) {
         error += Fundix::Format1("\nSpecified dynamic type %1 is not a DataObject type.",
                                  Fundix::QuotePeerText(localPart));
         return false;
      }
      _currentType = Narrow<DataObjectType>(type);
      if (!_currentType->IsA(_staticType)) {
         error += Fundix::Format2("\nSpecified dynamic type %1 is not a %2.",
                                  Fundix::QuotePeerText(localPart), _staticType->GetWsdlName());
         return false;
      }
      return true;
   } catch (...) {
      // An exception from the lookup or the narrowing is turned into an ordinary failure with a
      // message, so it does not leave this method.
      error += Fundix::Format1("\nUnable to find specified dynamic type %1",
                               Fundix::QuotePeerText(localPart));
      return false;
   }
}

bool DataObjectContextHandler::StartContext(std::string&) {
   _index = 0;
   // A type seen before is charged before its instance is created. With three array items of one
   // type, the first is created, measured and then charged, while the second and third are charged
   // the remembered _instanceBytes up front.
   if (_instanceType == _currentType) {
      _budget.Charge(_instanceBytes);
      _currentType->CreateInstance(_instance);
   } else {
      // What an instance of a type takes is known once one is made.
      _currentType->CreateInstance(_instance);
      _instanceBytes = _instance->GetMemSize(HeapBlocks());
      _instanceType = _currentType;
      _budget.Charge(_instanceBytes);
   }
   if (_arrayMode) {
      // The item joins the array before its properties are read.
      _budget.Charge(AppendBytes(static_cast<size_t>(_items->GetLength()), kSlotBytes));
      // The array and _instance refer to the same object, so properties set later through
      // _instance show up in the array item.
      _items->Append(_instance.Get());
   }
   return true;
}

// Closes the current property: stores its value, parks its handler for reuse and moves on. _child
// must be set and _index must still point at its property. With _index 2 and _spares empty, the
// vector grows to 3 slots, slot 2 takes the handler and _index becomes 3.
void DataObjectContextHandler::FinishChild() {
   DataProperty* property = _currentType->GetPropertyList()[_index].Get();
   _child->StoreInto(_instance.Get(), property);
   if (_spares.size() <= _index) {
      _spares.resize(_index + 1);
      HoldVectors();
   }
   // The value is stored above, before the handler is moved away. The property is kept beside the
   // handler because another dynamic type may have a different property at the same index.
   _spares[_index] = {property, std::move(_child)};
   _index++;
}

// Caches name and optional flag for each property of _currentType, at the same indexes as its
// property list. The cache is rebuilt when the type differs from the one it was made for, so
// callers must fetch it again after a change of type.
const std::vector<DataObjectContextHandler::PropertyFacts>& DataObjectContextHandler::Facts() {
   if (_factsType != _currentType) {
      _facts.clear();
      for (const auto& property : _currentType->GetPropertyList()) {
         _facts.push_back({property->GetName(), property->IsOptional()});
      }
      _factsType = _currentType;
      HoldVectors();
   }
   return _facts;
}

// Handles a required property that has no element. If the property exists in _version this is an
// error; if not, the pair of property and instance is recorded and parsing goes on.
bool DataObjectContextHandler::PassOver(std::string& error) {
   DataProperty* property = _currentType->GetPropertyList()[_index].Get();
   if (property->IsInVersion(_version)) {
      // The index moves on even in the failing case. EndContext relies on this to reach the
      // remaining properties and to finish its loop.
      _index++;
      error += Fundix::Format2("\nRequired property %1 is missing from data object of type %2",
                               property->GetName(), _currentType->GetName());
      return false;
   }
   // Newer than the response: the caller learns which objects lack it.
   _budget.Charge(Fundix::HeapBytes::ListEntry<AbsentPropertyList>());
   _index++;
   _absentProperties->push_back({property, _instance});
   return true;
}

// Elements must come in the order of the property list, as _index only moves forward within an
// object. Take properties a, optional b, and c: tag a opens a child at 0; tag c stores a, steps
// over b and opens c at 2. A tag b after that stores c, runs off the end of the list and is
// refused as unexpected.
ContextHandler* DataObjectContextHandler::SelectContextHandler(const char* rawTag,
                                                               const std::string&,
                                                               const char* localName,
                                                               std::string& error) {
   const DataPropertyList& properties = _currentType->GetPropertyList();
   if (_index >= properties.size()) {
      error += Fundix::Format1("Tag %1 seen with no more properties expected.",
                               Fundix::QuotePeerText(rawTag));
      return nullptr;
   }
   const std::vector<PropertyFacts>& facts = Facts();
   const std::string_view name(localName);
   if (_child != nullptr) {
      DataProperty* property = properties[_index].Get();
      // While a child is open, _index still points at its property. A repeated tag is therefore
      // another item if the property is an array, and an error otherwise.
      if (facts[_index].name == name) {
         if (property->IsArray()) {
            // One more item of the same array.
            return _child.get();
         }
         error += Fundix::Format1("\nSingle property %1 provided multiple times",
                                  property->GetName());
         return nullptr;
      }
      // A different tag shows that the open property has received its last item, so its value can
      // be stored now.
      FinishChild();
   }
   while (_index < properties.size()) {
      const PropertyFacts& fact = facts[_index];
      if (fact.name != name) {
         // Optional properties without an element are simply stepped over.
         if (fact.optional) {
            _index++;
         } else if (!PassOver(error)) {
            return nullptr;
         }
         continue;
      }
      DataProperty* property = properties[_index].Get();
      // A handler parked while reading an earlier object is used again if it served this very
      // property, as happens with the second item of an array of one type. Clearing the slot's
      // property keeps the emptied slot from matching before FinishChild refills it.
      if (_index < _spares.size() && _spares[_index].property == property) {
         _child = std::move(_spares[_index].handler);
         _spares[_index].property = nullptr;
         _child->Restart();
         return _child.get();
      }
      Type* type = property->GetType();
      _child = _factory->CreateHandler(_version, type, false, _absentProperties);
      if (_child == nullptr) {
         error += Fundix::Format3("\nNo handler found to parse field %1 of type %2, kind %3",
                                  property->GetName(), type->GetWsdlName(), type->GetKind());
         return nullptr;
      }
      return _child.get();
   }
   error += Fundix::Format1("\nUnexpected element tag \"%1\" seen", Fundix::QuotePeerText(rawTag));
   return nullptr;
}

// The last child has no following tag to close it, so that is done here. The properties after it
// are then walked: optional ones are skipped, the others go through PassOver. If two required
// properties of this version are missing, error gets a line for each before the method returns
// false.
bool DataObjectContextHandler::EndContext(std::string& error) {
   if (_child != nullptr) {
      FinishChild();
   }
   // Every missing required property is named, not only the first.
   bool complete = true;
   const std::vector<PropertyFacts>& facts = Facts();
   while (_index < facts.size()) {
      if (facts[_index].optional) {
         _index++;
      } else if (!PassOver(error)) {
         complete = false;
      }
   }
   if (!complete) {
      return false;
   }
   // Resetting the type keeps the xsi:type of one item from applying to the next. Outside array
   // mode both members stay, as the instance is still to be fetched or stored.
   if (_arrayMode) {
      // The instance stays in the array; the next item starts afresh.
      _instance = nullptr;
      _currentType = _staticType;
   }
   return true;
}

// With a child open, _index names the property being read, because FinishChild advances it only
// once the child's value has been stored.
void DataObjectContextHandler::AbortContext(std::string& error) {
   if (_child != nullptr) {
      DataProperty* property = _currentType->GetPropertyList()[_index].Get();
      error += Fundix::Format2("\nwhile parsing property \"%1\" of static type %2\n",
                               property->GetName(), property->GetType()->GetWsdlName());
   }
   error += Fundix::Format1("\nwhile parsing serialized DataObject of type %1",
                            _currentType->GetName());
}

// The pointer is borrowed from the handler. In array mode it is the array even if no item was
// read; otherwise it is null until StartContext has made an instance.
Any* DataObjectContextHandler::Value() const {
   return _arrayMode ? static_cast<Any*>(_array.Get()) : static_cast<Any*>(_instance.Get());
}

void DataObjectContextHandler::GetResult(Fundix::Ref<Any>& out) { out = Value(); }

void DataObjectContextHandler::StoreInto(DataObject* object, DataProperty* property) {
   // Handed over without a reference of its own: the handler holds the
   // value until the setter has taken one.
   property->SetObject(object, Value());
}

// Faults.

FaultContextHandler::FaultContextHandler(Version* version, Type* type, bool arrayMode,
                                         AbsentPropertyList* absentProperties,
                                         TypedContextHandlerFactory* factory)
   : TypedContextHandler(version, type, arrayMode, absentProperties, factory->Budget()),
     _factory(factory), _staticType(Narrow<DataObjectType>(type)) {
   if (arrayMode) {
      NewArray();
   }
}

void FaultContextHandler::NewArray() {
   _budget.Charge(HeapBlock(kDataArrayBytes));
   _staticType->CreateArray(_array);
}

// Accepts the two children in either order, each at most once per fault. The handlers stay in
// _fault and _localizedMessage after their elements end, which is how a second tag of the same
// name is noticed.
ContextHandler* FaultContextHandler::SelectContextHandler(const char* rawTag, const std::string&,
                                                          const char* localName,
                                                          std::string& error) {
   if (std::strcmp(localName, "fault") == 0) {
      if (_fault != nullptr) {
         error += "\nmultiple <fault> tags seen";
         return nullptr;
      }
      // Its xsi:type chooses the concrete fault.
      _fault = _factory->Make<DataObjectContextHandler>(_version, GetType<MethodFault>(), false,
                                                        _absentProperties);
      return _fault.get();
   }
   if (std::strcmp(localName, "localizedMessage") == 0) {
      if (_localizedMessage != nullptr) {
         error += "\nmultiple <localizedMessage> tags seen";
         return nullptr;
      }
      _localizedMessage = _factory->Make<StringContextHandler>(_version, GetType<std::string>(),
                                                               false, _absentProperties);
      return _localizedMessage.get();
   }
   error += Fundix::Format1("\nUnexpected element tag \"%1\" seen", Fundix::QuotePeerText(rawTag));
   return nullptr;
}

// Puts the fault together from its two children. <fault> is required; without <localizedMessage>
// the message of the fault is left as it was.
bool FaultContextHandler::EndContext(std::string& error) {
   if (_fault == nullptr) {
      error += "\nrequired <fault> tag not seen";
      return false;
   }
   Fundix::Ref<Any> fault;
   _fault->GetResult(fault);
   _value = Narrow<MethodFault>(fault.Get());
   // A fault of another family than the declared one would not fit the
   // declared property or array.
   if (!_value->GetDataType()->IsA(_staticType)) {
      error += Fundix::Format2("\nSpecified dynamic type %1 is not a %2.",
                               _value->GetDataType()->GetWsdlName(), _staticType->GetWsdlName());
      return false;
   }
   if (_localizedMessage != nullptr) {
      Fundix::Ref<Any> text;
      _localizedMessage->GetResult(text);
      _value->message = Narrow<Primitive<std::string>>(text.Get())->GetValue();
   }
   // Besides handing the item to the array, this drops both child handlers. If they stayed, the
   // tags of the next item would be refused as duplicates.
   if (_arrayMode) {
      DataArrayBase* items = Items(_array);
      _budget.Charge(AppendBytes(static_cast<size_t>(items->GetLength()), kSlotBytes));
      items->Append(_value.Get());
      _value = nullptr;
      _fault.reset();
      _localizedMessage.reset();
   }
   return true;
}

// Unlike the data object handler, this one keeps no child handlers for reuse; they are made again
// when their tags appear.
void FaultContextHandler::Restart() {
   _value = nullptr;
   _fault.reset();
   _localizedMessage.reset();
   if (_arrayMode) {
      NewArray();
   }
}

void FaultContextHandler::AbortContext(std::string& error) {
   error += "\nwhile processing MethodFault";
}

// Outside array mode this is null until EndContext has taken the fault from its child handler.
Any* FaultContextHandler::Value() const {
   return _arrayMode ? static_cast<Any*>(_array.Get()) : static_cast<Any*>(_value.Get());
}

void FaultContextHandler::GetResult(Fundix::Ref<Any>& out) { out = Value(); }

void FaultContextHandler::StoreInto(DataObject* object, DataProperty* property) {
   property->SetObject(object, Value());
}

// Any values.

AnyContextHandler::AnyContextHandler(Version* version, Type* type, bool arrayMode,
                                     AbsentPropertyList* absentProperties,
                                     TypedContextHandlerFactory* factory)
   : TypedContextHandler(version, type, arrayMode, absentProperties, factory->Budget()),
     _factory(factory) {
   if (arrayMode) {
      _budget.Charge(HeapBlock(sizeof(DataArray<Any>)));
      _array = new DataArray<Any>();
   }
}

// Only notes the type; the inner handler is chosen later by ResolveInner. This must happen before
// the first SetAttribute or StartContext of the element, because a handler once chosen is not
// chosen again.
bool AnyContextHandler::SetXsiType(const char* value, std::string& error) {
   const char* localPart = LocalPartOf(value);
   if (_type->GetWsdlName() == localPart) {
      _xsiType = _type;
   } else {
      _xsiType = _factory->FindDynamicType(_version, localPart, error);
   }
   return _xsiType != nullptr;
}

// Both SetAttribute and StartContext call this, whichever comes first, and later calls for the
// same element return at once. A declared Any with an xsi:type of KIND_INT gets an
// IntContextHandler, while without xsi:type it fails. A declared data object without xsi:type is
// read as its own type.
bool AnyContextHandler::ResolveInner(std::string& error) {
   if (_inner != nullptr) {
      return true;
   }
   const bool generic = _type == GetType<Any>();
   if (generic && _xsiType == nullptr) {
      error += "\nUnable to determine type of Any";
      return false;
   }
   // xsi:type decides for the generic type and chooses among data objects;
   // for any other static type it is ignored.
   if (generic || (_type->GetKind() == KIND_DATAOBJECT && _xsiType != nullptr)) {
      _chosenType = _xsiType;
   } else {
      _chosenType = _type;
   }
   // For an array type CreateHandler returns a handler for the items, not for the enclosing
   // element. The flag tells the other methods to keep the events of that element away from it.
   _innerIsArray = _chosenType->GetKind() == KIND_ARRAY;
   _inner = _factory->CreateHandler(_version, _chosenType, false, _absentProperties);
   if (_inner == nullptr) {
      error += Fundix::Format1("\nNo ContextHandler available for dynamic type %1",
                               _chosenType->GetWsdlName());
      return false;
   }
   return true;
}

bool AnyContextHandler::SetAttribute(const char* rawName, const std::string& uri,
                                     const char* localName, const char* value,
                                     std::string& error) {
   if (!ResolveInner(error)) {
      return false;
   }
   // Attributes on an array's enclosing element, or ones the inner handler does not want, are
   // accepted and dropped.
   if (_innerIsArray || !_inner->WantsAttributes()) {
      return true;
   }
   return _inner->SetAttribute(rawName, uri, localName, value, error);
}

bool AnyContextHandler::StartContext(std::string& error) {
   if (!ResolveInner(error)) {
      return false;
   }
   // An inner array handler is not started here: it is handed out for the child elements, and each
   // of those is a context of its own.
   return _innerIsArray || _inner->StartContext(error);
}

ContextHandler* AnyContextHandler::SelectContextHandler(const char* rawTag,
                                                        const std::string& uri,
                                                        const char* localName,
                                                        std::string& error) {
   if (_innerIsArray) {
      // Every child is an item, whatever its tag.
      return _inner.get();
   }
   return _inner->SelectContextHandler(rawTag, uri, localName, error);
}

bool AnyContextHandler::OnCharacters(const char* data, int32_t length, std::string& error) {
   // Text placed directly inside an array's enclosing element, such as white space between items,
   // is ignored.
   return _innerIsArray || _inner->OnCharacters(data, length, error);
}

bool AnyContextHandler::EndContext(std::string& error) {
   if (!_innerIsArray && !_inner->EndContext(error)) {
      return false;
   }
   // _value takes the result before the inner handler is destroyed below. For an array, the inner
   // handler gives the array it has gathered from the children.
   _inner->GetResult(_value);
   if (_arrayMode) {
      _budget.Charge(AppendBytes(static_cast<size_t>(_array->GetLength()), kSlotBytes));
      _array->Append(_value.Get());
      _value = nullptr;
   }
   // The next item resolves its type afresh.
   _inner.reset();
   _xsiType = nullptr;
   _chosenType = nullptr;
   _innerIsArray = false;
   return true;
}

// Also discards an inner handler left over from an element that did not reach its end; otherwise
// ResolveInner would take it for the next one.
void AnyContextHandler::Restart() {
   _value = nullptr;
   _inner.reset();
   _xsiType = nullptr;
   _chosenType = nullptr;
   _innerIsArray = false;
   if (_arrayMode) {
      _budget.Charge(HeapBlock(sizeof(DataArray<Any>)));
      _array = new DataArray<Any>();
   }
}

void AnyContextHandler::AbortContext(std::string& error) {
   // The inner handler may be missing if its type could not be resolved. An array's inner handler
   // is passed by, since it serves the items and not this element.
   if (!_innerIsArray && _inner != nullptr) {
      _inner->AbortContext(error);
   }
   if (_xsiType != nullptr) {
      error += Fundix::Format1("\nerror parsing Any with xsiType %1", _xsiType->GetWsdlName());
   } else {
      error += "\nerror parsing Any value";
   }
}

Any* AnyContextHandler::Value() const {
   return _arrayMode ? static_cast<Any*>(_array.Get()) : static_cast<Any*>(_value.Get());
}

void AnyContextHandler::GetResult(Fundix::Ref<Any>& out) { out = Value(); }

// The handler still holds the value while the setter runs, as Value() returns a bare pointer.
void AnyContextHandler::StoreInto(DataObject* object, DataProperty* property) {
   property->SetObject(object, Value());
}

}  // namespace Morvik::SoapParse
