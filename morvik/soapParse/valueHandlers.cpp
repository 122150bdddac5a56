/*
 * Converts the character data of SOAP elements into typed values and hands them on. Text gathers
 * in _text over the OnCharacters calls, EndContext converts or checks it, and the holder then
 * takes the value through GetResult or puts it straight into a property through StoreInto; Restart
 * readies the handler for another element. In array mode EndContext runs once an item and the
 * result is the whole array. Storage is charged to the shared budget before it is allocated, and
 * _heldBytes records the part the handler's own buffers account for. Text that does not convert
 * adds a message to error and returns false.
 */
#include "morvik/soapParse/valueHandlers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/main/numberParse.h"
#include "fundix/main/peerText.h"
#include "morvik/dataType.h"
#include "morvik/enumType.h"
#include "morvik/managedMethod.h"
#include "morvik/managedType.h"
#include "morvik/soapParse/typedHandlersTesting.h"
#include "morvik/soapUtil.h"
#include "morvik/version.h"

namespace Morvik::SoapParse {

using Fundix::HeapBytes::HeapBlock;
using Fundix::HeapBytes::StringHeap;

size_t TypedContextHandlerTestSeam_HeldBytes(const TypedContextHandler& handler) {
   return handler._heldBytes;
}

// Callers give the new total and the budget moves by the difference. With 100 bytes held,
// Rehold(160) charges 60 and Rehold(40) credits 60. The two branches keep the unsigned subtraction
// from wrapping.
void TypedContextHandler::Rehold(size_t bytes) {
   if (bytes > _heldBytes) {
      _budget.Charge(bytes - _heldBytes);
   } else {
      _budget.Credit(_heldBytes - bytes);
   }
   // Set after the budget call, so a Charge that throws leaves the old total standing.
   _heldBytes = bytes;
}

// Enlarges text for size characters and keeps _heldBytes in step. Replacing a 100-byte block by a
// 200-byte one charges 200, then credits 100, and _heldBytes rises by 100.
void TypedContextHandler::GrowText(std::string& text, size_t size) {
   const size_t capacity = Fundix::HeapBytes::StringGrowth(text.capacity(), size);
   // Read before reserve, after which capacity() describes the new block.
   const size_t old = StringHeap(text.capacity());
   const size_t grown = StringHeap(capacity);
   // The new block, while the old one still holds the text to copy.
   _budget.Charge(grown);
   text.reserve(capacity);
   _budget.Credit(old);
   _heldBytes += grown - old;
}

// Appends to what error already holds, so the failure's own text stays in front of this context.
void TypedContextHandler::AbortContext(std::string& error) {
   error += Fundix::Format1("\nwhile parsing serialized value of type %1", _type->GetName());
}

// Cuts at the last colon: "a:b:Folder" gives "Folder", "Folder" comes back whole and "a:" gives an
// empty string. The result points into value, so it lives no longer than that buffer. value must
// not be null.
const char* LocalPartOf(const char* value) {
   const char* colon = std::strrchr(value, ':');
   return colon != nullptr ? colon + 1 : value;
}

bool BoolContextHandler::Convert(std::string& error) {
   // No trimming: " true" is no Boolean.
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a bool value",
                        [&] { _value = ParseBoolText(_text); });
}

// StoreInto comes here only outside array mode, where _value is what the last successful
// EndContext left; an array goes to the property as an object instead. The same holds for the
// other Store methods of the simple kinds.
void BoolContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetBool(object, _value);
}

// Whatever ParseInt8 throws is caught in ConvertOrFail and becomes the message and a false return.
// The assignment then does not happen, so _value keeps its earlier content. The other numeric
// kinds work the same way.
bool ByteContextHandler::Convert(std::string& error) {
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a byte value",
                        [&] { _value = Fundix::ParseInt8(_text); });
}

void ByteContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetByte(object, _value);
}

bool ShortContextHandler::Convert(std::string& error) {
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a short value",
                        [&] { _value = Fundix::ParseInt16(_text); });
}

void ShortContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetShort(object, _value);
}

bool IntContextHandler::Convert(std::string& error) {
   return ConvertOrFail(error, "\nCannot parse \"%1\" as an int value",
                        [&] { _value = Fundix::ParseInt32(_text); });
}

void IntContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetInt(object, _value);
}

bool LongContextHandler::Convert(std::string& error) {
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a long value",
                        [&] { _value = Fundix::ParseInt64(_text); });
}

void LongContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetLong(object, _value);
}

bool FloatContextHandler::Convert(std::string& error) {
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a float value",
                        [&] { _value = Fundix::ParseFloat(_text); });
}

void FloatContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetFloat(object, _value);
}

bool DoubleContextHandler::Convert(std::string& error) {
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a double value",
                        [&] { _value = Fundix::ParseDouble(_text); });
}

void DoubleContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetDouble(object, _value);
}

// The base class reads a string's value from _text through Result(), so _value stays empty and no
// second buffer is charged.
bool StringContextHandler::Convert(std::string&) {
   // The text is the value as it stands.
   return true;
}

void StringContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetString(object, _text);
}

bool DateTimeContextHandler::Convert(std::string& error) {
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a DateTime value", [&] {
      // Parsed into a local first, so a Parse that throws midway leaves _value untouched.
      Fundix::System::DateTime value;
      value.Parse(_text);
      _value = value;
   });
}

void DateTimeContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetDateTime(object, _value);
}

bool UriContextHandler::Convert(std::string& error) {
   // Only a copy, which fails only when memory is exhausted.
   Reserve(StringHeap(_text.size()));
   // The reservation stays outside the lambda: an exception from the budget reaches the caller
   // instead of being reported as an unparsable Uri.
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a Uri value", [&] { _value = _text; });
}

void UriContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetUri(object, _value);
}

// Dividing first rounds down and the added 3 covers the remainder: 10 characters give 10 / 4 * 3 +
// 3 = 9 bytes. The order also keeps the multiplication from overflowing on a huge size.
bool BinaryContextHandler::Convert(std::string& error) {
   // The decoder sizes its bytes for three in four characters of the text.
   Reserve(HeapBlock(_text.size() / 4 * 3 + 3));
   return ConvertOrFail(error, "\nCannot parse \"%1\" as a Binary value",
                        [&] { Fundix::Base64Decode(_text, _value); });
}

void BinaryContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetBinary(object, _value);
}

// The reservation is an estimate from the wire text; a name found for it may differ in length. The
// Keep in EndContext counts the real capacity afterwards, since Reserve marks the kept value as
// stale.
bool TypeNameContextHandler::Convert(std::string&) {
   // A name of no type stays as written: a copy.
   Reserve(StringHeap(_text.size()));
   _value = TypeNameFromWire(_version, _text);
   return true;
}

void TypeNameContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetString(object, _value);
}

bool MethodNameContextHandler::Convert(std::string&) {
   Reserve(StringHeap(_text.size()));
   _value = MethodNameFromWire(_version, _text);
   return true;
}

void MethodNameContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetString(object, _value);
}

// Cannot return false: the text is copied unchecked, and an exception from the copy passes to the
// caller.
bool PropertyPathContextHandler::Convert(std::string&) {
   Reserve(StringHeap(_text.size()));
   _value = _text;
   return true;
}

void PropertyPathContextHandler::Store(DataObject* object, DataProperty* property) {
   property->SetString(object, _value);
}

// _names exists only in array mode, so it may be touched only behind a test of _arrayMode.
EnumContextHandler::EnumContextHandler(Version* version, Type* type, bool arrayMode,
                                       AbsentPropertyList* absentProperties,
                                       Fundix::MemoryBudget& budget)
   : TypedContextHandler(version, type, arrayMode, absentProperties, budget),
     _enumType(Narrow<EnumType>(type)) {
   if (arrayMode) {
      _budget.Charge(HeapBlock(sizeof(Array<std::string>)));
      _names = new Array<std::string>();
   }
}

// Swapping with an empty string frees a large block, which clear() would keep. The text may be
// lost here, so callers must be done with it first.
void EnumContextHandler::Keep() {
   if (_text.capacity() > kKeptTextBytes) {
      std::string().swap(_text);
   }
   Hold(StringHeap(_text.capacity()));
}

// Appends because one text can arrive in several pieces, "gre" and "en" making "green". length
// must not be negative: the cast would turn it into a huge size.
bool EnumContextHandler::OnCharacters(const char* data, int32_t length, std::string&) {
   AppendText(_text, data, static_cast<size_t>(length));
   return true;
}

// The name is checked as received, without trimming. Outside array mode Keep is not called, since
// it could discard the text that is still the value.
bool EnumContextHandler::EndContext(std::string& error) {
   if (!_enumType->IsValidName(_text)) {
      error += Fundix::Format2("\nError parsing string %1 as enum type %2",
                               Fundix::QuotePeerText(_text), _enumType->GetName());
      return false;
   }
   // Checked now, boxed or converted only when asked for: a value stored
   // into a property is never boxed. Outside array mode the text is the
   // value.
   if (_arrayMode) {
      // The charge comes before push_back and covers both the vector's growth and the copy of the
      // name. Copying rather than moving leaves the buffer for the next item.
      std::vector<std::string>& names = _names->GetVector();
      _budget.Charge(GrowthBytes(names) + StringHeap(_text.size()));
      names.push_back(_text);
      _text.clear();
      Keep();
   }
   return true;
}

// Builds a new object on each call and leaves _text and _names as they are; Restart clears them.
void EnumContextHandler::GetResult(Fundix::Ref<Any>& out) {
   if (!_arrayMode) {
      _budget.Charge(HeapBlock(sizeof(Primitive<int32_t>)));
      _enumType->NameToValue(_text, out);
      return;
   }
   // The values: one index a name.
   _budget.Charge(HeapBlock(sizeof(Array<int32_t>)) +
                  HeapBlock(_names->GetVector().size() * sizeof(int32_t)));
   // The charge above stands outside the try, so an exception from the budget goes to the caller
   // and does not end in the assertion.
   try {
      _enumType->NamesToValues(_names.Get(), out);
   } catch (...) {
      // Every name was converted once already.
      FUNDIX_NOT_REACHED();
   }
}

void EnumContextHandler::Restart() {
   // The buffer keeps its capacity, which the last Keep counted.
   _text.clear();
   if (_arrayMode) {
      // The names never leave the handler (GetResult converts them into a
      // new array), so the one array serves every element.
      _names->Clear();
   }
}

// A single value is stored by name, with no boxed integer made. In array mode _names stays filled,
// so Restart must run before another element or its names would join the old ones.
void EnumContextHandler::StoreInto(DataObject* object, DataProperty* property) {
   if (!_arrayMode) {
      property->SetEnum(object, _text);
      _text.clear();
      Keep();
      return;
   }
   Fundix::Ref<Any> values;
   GetResult(values);
   property->SetObject(object, values.Get());
}

namespace {

// The generic reference type stands for the root managed type.
ManagedObjectType* StaticManagedType(Type* type) {
   if (type == GetType<MoRef>()) {
      type = GetType<ManagedObject>();
   }
   return Narrow<ManagedObjectType>(type);
}

}  // namespace

// _currentType is initialized from _staticType, which works because the class declares _staticType
// first.
MoRefContextHandler::MoRefContextHandler(Version* version, Type* type, bool arrayMode,
                                         AbsentPropertyList* absentProperties,
                                         Fundix::MemoryBudget& budget)
   : TypedContextHandler(version, type, arrayMode, absentProperties, budget),
     _staticType(StaticManagedType(type)), _currentType(_staticType) {
   if (arrayMode) {
      NewArray();
   }
}

// Restart calls this instead of emptying the old array, because GetResult and StoreInto hand out
// the array itself and its receiver may still hold it.
void MoRefContextHandler::NewArray() {
   _budget.Charge(HeapBlock(sizeof(DataArray<MoRef>)));
   _array = new DataArray<MoRef>();
}

// May discard the contents of a large buffer, so it runs only after the reference has been made
// from them.
void MoRefContextHandler::Keep() {
   // Most elements change no buffer.
   if (_text.capacity() == _keptCapacities[0] && _serverGuid.capacity() == _keptCapacities[1] &&
       _lastTypeName.capacity() == _keptCapacities[2]) {
      return;
   }
   for (std::string* buffer : {&_text, &_serverGuid, &_lastTypeName}) {
      if (buffer->capacity() > kKeptTextBytes) {
         std::string().swap(*buffer);
      }
   }
   // Taken after large buffers were let go, so a buffer that later outgrows the limit differs from
   // its record and gets past the early return.
   _keptCapacities[0] = _text.capacity();
   _keptCapacities[1] = _serverGuid.capacity();
   _keptCapacities[2] = _lastTypeName.capacity();
   Hold(StringHeap(_keptCapacities[0]) + StringHeap(_keptCapacities[1]) +
        StringHeap(_keptCapacities[2]));
}

// Attributes are matched by local name alone and unknown ones are accepted without effect. A
// refused "type" leaves _currentType as it was.
bool MoRefContextHandler::SetAttribute(const char* rawName, const std::string&,
                                       const char* localName, const char* value,
                                       std::string& error) {
   if (std::strcmp(localName, "type") == 0) {
      const std::string_view wsdlName = LocalPartOf(value);
      // Until a first lookup succeeds _lastTypeName is empty and would match an empty name, hence
      // the test of _lastType. Only names that passed both checks below are remembered.
      if (_lastType != nullptr && _lastTypeName == wsdlName) {
         _currentType = _lastType;
         return true;
      }
      // Whether the named type derives from the static type is not examined.
      // The name is a peer's, looked up where it stands.
      Type* type = _version->FindWsdlType(wsdlName);
      if (type == nullptr) {
         error += Fundix::Format2("\nError processing attribute \"%1\" with value \"%2\"",
                                  Fundix::QuotePeerText(rawName), Fundix::QuotePeerText(value));
         return false;
      }
      // The lookup also finds types of other kinds; they must stop here, before Narrow treats the
      // result as a ManagedObjectType.
      if (type->GetKind() != KIND_MANAGEDOBJECT) {
         error += Fundix::Format2(
            "\nAttribute \"%1\" with value \"%2\" does not refer to a ManagedObjectType",
            Fundix::QuotePeerText(rawName), Fundix::QuotePeerText(value));
         return false;
      }
      _currentType = Narrow<ManagedObjectType>(type);
      // A type's name is short: the buffer stays the handler's.
      AssignText(_lastTypeName, wsdlName);
      _lastType = _currentType;
   } else if (std::strcmp(localName, "serverGuid") == 0) {
      // Kept whole until the reference is made, however long.
      AssignText(_serverGuid, value);
      // A flag rather than a test for an empty string, so that serverGuid="" still differs from an
      // absent attribute.
      _hasServerGuid = true;
   }
   return true;
}

bool MoRefContextHandler::OnCharacters(const char* data, int32_t length, std::string&) {
   AppendText(_text, data, static_cast<size_t>(length));
   return true;
}

// Needs the attributes and the whole text to have arrived. On failure it returns before the array
// or the buffers change.
bool MoRefContextHandler::EndContext(std::string& error) {
   // The reference holds copies of the identifier and the server's.
   _budget.Charge(HeapBlock(sizeof(MoRef)) + StringHeap(_text.size()) +
                  (_hasServerGuid ? StringHeap(_serverGuid.size()) : 0));
   if (_arrayMode) {
      _budget.Charge(
         AppendBytes(static_cast<size_t>(_array->GetLength()), sizeof(Fundix::Ref<MoRef>)));
   }
   // Only the construction is guarded: a budget exception from the charges above is not reported
   // as a bad identifier.
   try {
      _value = _hasServerGuid ? new MoRef(_currentType, _text, _serverGuid)
                              : new MoRef(_currentType, _text);
   } catch (...) {
      error += Fundix::Format2("\nError parsing string \"%1\" as MoId for type %2",
                               Fundix::QuotePeerText(_text), _currentType->GetName());
      return false;
   }
   if (_arrayMode) {
      // The attributes of one item do not carry over to the next.
      _array->Append(_value.Get());
      _currentType = _staticType;
      _serverGuid.clear();
      _hasServerGuid = false;
      _text.clear();
   }
   Keep();
   return true;
}

// Names the type chosen by the "type" attribute if there was one, otherwise the static type.
void MoRefContextHandler::AbortContext(std::string& error) {
   error += Fundix::Format1("\nwhile parsing MoRef for ManagedObject of type %1",
                            _currentType->GetName());
}

// Shares the object EndContext made, already charged there, so repeated calls give the same one.
void MoRefContextHandler::GetResult(Fundix::Ref<Any>& out) {
   if (_arrayMode) {
      out = _array;
   } else {
      out = _value;
   }
}

// Must run between elements: _hasServerGuid alone decides whether EndContext passes a server
// identifier, and a leftover true would give one to the next reference. The remembered _lastType
// survives, so later elements still skip the lookup.
void MoRefContextHandler::Restart() {
   // The buffers keep their capacity, which the last Keep counted.
   _currentType = _staticType;
   _text.clear();
   _value = nullptr;
   _serverGuid.clear();
   _hasServerGuid = false;
   if (_arrayMode) {
      NewArray();
   }
}

// Passes on the existing object and charges nothing; the handler keeps its own reference until
// Restart.
void MoRefContextHandler::StoreInto(DataObject* object, DataProperty* property) {
   if (_arrayMode) {
      property->SetObject(object, _array.Get());
   } else {
      property->SetObject(object, _value.Get());
   }
}

}  // namespace Morvik::SoapParse
