#include "morvik/stringSerialize.h"

#include <algorithm>
#include <cstdint>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/stringUtil.h"
#include "idlex/core/types.h"
#include "morvik/managedType.h"
#include "morvik/dataType.h"
#include "morvik/type.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/collection.h"
#include "public/morvik/dataObject.h"

namespace Morvik {

namespace {

constexpr const char* kNotShown = "(not shown)";
constexpr int32_t kBytesPerLine = 16;

// The option word that tells the dump formatter nothing (all ones).
const char* const kNoOptions = reinterpret_cast<const char*>(~uintptr_t{0});

bool HasField(const SerializationVisitor::Field* field) {
   return field != nullptr && !field->_isRoot && field->_field != nullptr;
}

bool IsElement(const SerializationVisitor::Field* field) {
   return field != nullptr && !field->_isRoot && field->_arrayIndex >= 0;
}

bool IsStructureKind(int32_t kind) { return kind == KIND_DATAOBJECT || kind == KIND_FAULT; }

// Whether a text names a password (any case).
bool NamesSecret(const std::string& text) {
   std::string lowered = Fundix::ToLower(text);
   return lowered.find("password") != std::string::npos ||
          lowered.find("chapsecret") != std::string::npos;
}

// The type a link names: the field's link type for a key-text link, the
// declared type for an object link; the element type for arrays.
Type* LinkedType(const DataField* field) {
   Type* type = field->IsLink() ? field->GetLinkType() : field->GetType();
   if (type->GetKind() == KIND_ARRAY) {
      type = Narrow<ArrayType>(type)->GetElementType();
   }
   return type;
}

}  // namespace

void SerializeFormatter::Format(Fundix::Writer* writer, const Fundix::FormatValue& value,
                                const char* /*options*/) {
   Any* any = const_cast<Any*>(static_cast<const Any*>(value.value.p));
   if (any == nullptr) {
      writer->Write("(null)", 6);
      return;
   }
   Fundix::Ref<SimpleTextVisitor> visitor = new SimpleTextVisitor(SimpleTextVisitor::kMaskSecrets,
                                                                  writer);
   try {
      SerializeWithVisitor(any, visitor.Get(), SERIALIZE_FAULT_MESSAGE | SERIALIZE_REQUIRED_ARRAYS);
   } catch (const Fundix::Exception& e) {
      Fundix::Print1(writer, "\nFormat Fault %1", Fundix::FormatValue(e));
   }
}

void ByteArrayFormatter::Format(Fundix::Writer* writer, const Fundix::FormatValue& value,
                                const char* options) {
   const uint8_t* bytes = static_cast<const uint8_t*>(value.value.p);
   size_t count = reinterpret_cast<uintptr_t>(options);
   for (size_t i = 0; i < count; i++) {
      Fundix::PrintFormatter::FormatInt(writer, Fundix::FormatValue(static_cast<int>(bytes[i])),
                                        "%02x");
      if (i % 4 == 3 && i + 1 < count) {
         writer->Write(" ", 1);
      }
   }
}

Fundix::FormatValue DumpArg(const Any* value) {
   Fundix::FormatValue::Value v;
   v.p = value;
   return Fundix::FormatValue(v, kNoOptions, SerializeFormatter::Format);
}

std::string DumpToString(const Any* value) { return DumpArg(value).ToString(); }

SimpleTextVisitor::SimpleTextVisitor(uint32_t flags, Fundix::Writer* writer)
   : _writer(writer), _flags(flags) {
   FUNDIX_ASSERT(writer != __null);
   PushLevel(0, nullptr, Secrecy{});
}

// --- Writing primitives --------------------------------------------------

void SimpleTextVisitor::Write(const std::string& text) {
   _writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

void SimpleTextVisitor::WriteIndent() {
   for (int32_t i = 0; i < Depth(); i++) {
      _writer->Write("   ", 3);
   }
}

void SimpleTextVisitor::WritePrefix(const Field* field) {
   if (field == nullptr || field->_isRoot) {
      return;
   }
   if (field->_arrayIndex >= 0) {
      WriteIndent();
      return;
   }
   if (field->_field == nullptr) {
      return;
   }
   WriteIndent();
   const std::string& name = field->_field->GetName();
   if (!name.empty()) {
      Write(name);
      _writer->Write(" = ", 3);
   }
}

void SimpleTextVisitor::WriteTypeLabel(const Type* type) {
   Write("(" + type->GetName() + ") ");
}

void SimpleTextVisitor::WriteSeparator(const Field* field) {
   if (field == nullptr || field->_isRoot ||
       (field->_field == nullptr && field->_arrayIndex < 0)) {
      return;
   }
   int32_t n = _objectLength.back();
   int32_t i = _dataObjectCount.back()++;
   // The comma ends its line: no blank is left before the newline.
   if (n > 1 && i < n - 1) {
      _writer->Write(",", 1);
   }
   _writer->Write("\n", 1);
}

bool SimpleTextVisitor::HasSecretName(const Field* field) const {
   if (!HasField(field)) {
      return false;
   }
   return NamesSecret(field->_field->GetName());
}

bool SimpleTextVisitor::IsHidden(const Field* field) const {
   if ((_flags & kMaskSecrets) == 0) {
      return false;
   }
   const Secrecy& level = _secrecy.back();
   if (level.all) {
      return true;
   }
   if (!HasField(field)) {
      return false;
   }
   return field->_field->IsSecret() || field->_field == level.valueField;
}

bool SimpleTextVisitor::IsMasked(const Field* field) const {
   return (_flags & kMaskSecrets) != 0 && (HasSecretName(field) || IsHidden(field));
}

void SimpleTextVisitor::WriteScalar(const Field* field, const std::string& text) {
   WritePrefix(field);
   Write(IsMasked(field) ? kNotShown : text);
   WriteSeparator(field);
}

void SimpleTextVisitor::WriteLink(const Field* field, const std::string& key) {
   if (!HasField(field) || key.empty()) {
      return;
   }
   WriteScalar(field, "<" + LinkedType(field->_field)->GetName() + ":" + key + ">");
}

void SimpleTextVisitor::PushLevel(int32_t length, Type* itemType, Secrecy secrecy) {
   _objectLength.push_back(length);
   _dataObjectCount.push_back(0);
   _itemTypes.push_back(itemType);
   _secrecy.push_back(secrecy);
}

void SimpleTextVisitor::PopLevel() {
   FUNDIX_ASSERT(_objectLength.size() > 1);
   _objectLength.pop_back();
   _dataObjectCount.pop_back();
   _itemTypes.pop_back();
   _secrecy.pop_back();
}

// --- Walk events ---------------------------------------------------------

Version* SimpleTextVisitor::BeginSerialize(const Field* /*field*/, Any* /*value*/) {
   FUNDIX_ASSERT(_objectLength.size() == 1);
   FUNDIX_ASSERT(_dataObjectCount.size() == 1);
   FUNDIX_ASSERT(_itemTypes.size() == 1);
   return nullptr;
}

void SimpleTextVisitor::EndSerialize(const Field* /*field*/) {
   FUNDIX_ASSERT(_objectLength.size() == 1);
   FUNDIX_ASSERT(_dataObjectCount.size() == 1);
   FUNDIX_ASSERT(_itemTypes.size() == 1);
}

void SimpleTextVisitor::BeginStructure(const Field* field, DataObject* object) {
   DataObjectType* type;
   if (object != nullptr) {
      type = Narrow<DataObjectType>(object->GetType());
   } else {
      const DataField* dataField = field != nullptr ? field->_field : nullptr;
      FUNDIX_ASSERT(dataField != __null);
      type = Narrow<DataObjectType>(dataField->GetType());
   }
   FUNDIX_ASSERT(type != __null);
   WritePrefix(field);
   WriteTypeLabel(type);
   FUNDIX_ASSERT(_isDataObjectSet == true);
   _isDataObjectSet = object != nullptr;
   _writer->Write(_isDataObjectSet ? "{\n" : "null", _isDataObjectSet ? 2 : 4);

   Secrecy secrecy;
   secrecy.all = IsMasked(field);
   if (object != nullptr && (_flags & kMaskSecrets) != 0) {
      // A key/value pair whose key names a password hides its value.
      DataProperty* key = type->GetProperty("key");
      DataProperty* value = type->GetProperty("value");
      if (key != nullptr && value != nullptr && !key->IsLink() &&
          key->GetType()->GetKind() == KIND_STRING && key->IsSet(object) &&
          NamesSecret(key->GetString(object))) {
         secrecy.valueField = value;
      }
   }
   PushLevel(static_cast<int32_t>(type->GetPropertyList().size()), nullptr, secrecy);
}

void SimpleTextVisitor::EndStructure(const Field* field) {
   PopLevel();
   if (_isDataObjectSet) {
      WriteIndent();
      _writer->Write("}", 1);
   }
   _isDataObjectSet = true;
   WriteSeparator(field);
}

void SimpleTextVisitor::BeginDataObject(const Field* field, DataObject* object) {
   BeginStructure(field, object);
}

void SimpleTextVisitor::EndDataObject(const Field* field) { EndStructure(field); }

void SimpleTextVisitor::BeginFault(const Field* field, MethodFault* fault) {
   BeginStructure(field, fault);
}

void SimpleTextVisitor::EndFault(const Field* field) { EndStructure(field); }

void SimpleTextVisitor::BeginArray(const Field* field, Any* array) {
   WritePrefix(field);
   Type* shown = Narrow<ArrayType>(array->GetType())->GetElementType();
   if (HasField(field)) {
      const DataField* dataField = field->_field;
      if (dataField->IsLink()) {
         shown = LinkedType(dataField);
      } else if (dataField->GetType()->GetKind() == KIND_ARRAY &&
                 shown->GetKind() == KIND_MANAGEDOBJECT) {
         shown = Narrow<ArrayType>(dataField->GetType())->GetElementType();
      }
   }
   WriteTypeLabel(shown);
   _writer->Write("[", 1);
   int32_t length = Narrow<Collection>(array)->GetLength();
   if (length > 0) {
      _writer->Write("\n", 1);
   }
   Secrecy secrecy;
   secrecy.all = IsMasked(field);
   PushLevel(length, shown, secrecy);
}

void SimpleTextVisitor::EndArray(const Field* field) {
   int32_t length = _objectLength.back();
   PopLevel();
   if (length > 0) {
      WriteIndent();
   }
   _writer->Write("]", 1);
   WriteSeparator(field);
}

// --- Scalars -------------------------------------------------------------

void SimpleTextVisitor::SerializeBool(const Field* field, bool value) {
   WriteScalar(field, value ? "true" : "false");
}

void SimpleTextVisitor::SerializeByte(const Field* field, signed char value) {
   SerializeLong(field, value);
}

void SimpleTextVisitor::SerializeShort(const Field* field, short value) {
   SerializeLong(field, value);
}

void SimpleTextVisitor::SerializeInt(const Field* field, int32_t value) {
   SerializeLong(field, value);
}

void SimpleTextVisitor::SerializeLong(const Field* field, int64_t value) {
   WriteScalar(field, std::to_string(value));
}

void SimpleTextVisitor::SerializeFloat(const Field* field, float value) {
   SerializeDouble(field, value);
}

void SimpleTextVisitor::SerializeDouble(const Field* field, double value) {
   WriteScalar(field, Fundix::FormatValue(value, "%lf").ToString());
}

void SimpleTextVisitor::SerializeString(const Field* field, const std::string& value) {
   if (HasField(field) && field->_field->IsSecret() && (_flags & kMaskSecrets) != 0) {
      // A secret text keeps its quotes unless its name marks a password.
      WritePrefix(field);
      Write(HasSecretName(field) ? std::string(kNotShown) : std::string("\"") + kNotShown + "\"");
      WriteSeparator(field);
      return;
   }
   if (HasField(field) && field->_field->IsLink()) {
      WriteLink(field, value);
      return;
   }
   WriteScalar(field, "\"" + value + "\"");
}

void SimpleTextVisitor::SerializeDateTime(const Field* field,
                                          const Fundix::System::DateTime& value) {
   WriteScalar(field, "\"" + value.ToIso8601String() + "\"");
}

void SimpleTextVisitor::SerializeUri(const Field* field, const std::string& value) {
   WriteScalar(field, "\"" + value + "\"");
}

void SimpleTextVisitor::SerializeBinary(const Field* field, const std::vector<uint8_t>& value) {
   if (IsMasked(field)) {
      WritePrefix(field);
      Write(kNotShown);
      WriteSeparator(field);
      return;
   }
   bool multiLine = HasField(field) && value.size() > static_cast<size_t>(kBytesPerLine);
   WritePrefix(field);
   if (!value.empty()) {
      if (multiLine) {
         _writer->Write("\n", 1);
         PushLevel(1, nullptr, _secrecy.back());
         WriteIndent();
      }
      for (size_t start = 0; start < value.size(); start += kBytesPerLine) {
         if (start > 0) {
            _writer->Write("\n", 1);
            WriteIndent();
         }
         size_t count = std::min(value.size() - start, static_cast<size_t>(kBytesPerLine));
         Fundix::FormatValue::Value v;
         v.p = value.data() + start;
         const char* countWord = reinterpret_cast<const char*>(static_cast<uintptr_t>(count));
         ByteArrayFormatter::Format(_writer.Get(),
                                    Fundix::FormatValue(v, countWord, ByteArrayFormatter::Format),
                                    countWord);
      }
      if (multiLine) {
         PopLevel();
      }
   }
   WriteSeparator(field);
}

void SimpleTextVisitor::SerializeMoRef(const Field* field, MoRef* value) {
   if (value == nullptr) {
      WriteScalar(field, "null");
      return;
   }
   WriteScalar(field, "'" + value->GetMoType()->GetName() + ":" + value->GetMoId() + "'");
}

void SimpleTextVisitor::SerializeLinkKey(const Field* field, const std::string& key) {
   WriteLink(field, key);
}

void SimpleTextVisitor::SerializeEnum(const Field* field, EnumType* /*type*/,
                                      const std::string& name) {
   SerializeString(field, name);
}

void SimpleTextVisitor::SerializePropertyPath(const Field* field, const std::string& value) {
   SerializeString(field, value);
}

void SimpleTextVisitor::SerializeTypeName(const Field* field, const std::string& value) {
   SerializeString(field, value);
}

void SimpleTextVisitor::SerializeMethodName(const Field* field, const std::string& value) {
   SerializeString(field, value);
}

void SimpleTextVisitor::SerializeUnset(const Field* field) {
   if (IsElement(field)) {
      Type* itemType = _itemTypes.back();
      FUNDIX_ASSERT(itemType != __null);
      if (IsStructureKind(itemType->GetKind())) {
         WritePrefix(field);
         WriteTypeLabel(itemType);
         _writer->Write("null", 4);
         WriteSeparator(field);
         return;
      }
   }
   if (HasField(field)) {
      const DataField* dataField = field->_field;
      if (dataField->IsArray() && _itemTypes.back() == nullptr) {
         return;  // an unset optional array of a data object
      }
      if (dataField->IsLink()) {
         return;
      }
      if (IsStructureKind(dataField->GetType()->GetKind())) {
         BeginDataObject(field, nullptr);
         EndDataObject(field);
         return;
      }
   }
   WritePrefix(field);
   _writer->Write("<unset>", 7);
   WriteSeparator(field);
}

}  // namespace Morvik
