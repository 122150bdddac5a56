// Readable dumps of object-model values: indented text for log lines and
// messages. A value becomes a print-formatter argument with DumpArg (or a
// FormatValue whose formatter is SerializeFormatter::Format), and "%1" then
// expands to its dump:
//
//    (idlex.KeyAnyValue) {
//       dynamicType = <unset>,
//       key = "host",
//       value = "node7",
//    }
//
// Dumps end up in log files, so values that may be secrets are replaced by
// "(not shown)": everything reached through a field flagged secret (byte
// arrays and nested values included), every scalar of a field whose name
// contains "password" or "chapsecret" (any case), and the value of a
// key/value object whose key text contains one of those words. Type labels
// stay visible. Texts are written as they are, without escaping: a dump
// goes into a log record, whose newlines become continuation lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/writer.h"
#include "morvik/serializeVisitor.h"

namespace Morvik {

class Type;

class SerializeFormatter {
public:
   // Writes the dump of the Any that value points to; "(null)" for null. A
   // Fundix::Exception of the walk (an unset required property, for one)
   // ends the dump with "\nFormat Fault " and the exception's text after
   // what was written so far; other exceptions pass through.
   static void Format(Fundix::Writer* writer, const Fundix::FormatValue& value,
                      const char* options);
};

class ByteArrayFormatter {
public:
   // Writes the bytes value points to as lowercase hexadecimal, a space
   // after every fourth byte when more follow; the options word is the
   // number of bytes (bytes 0x00..0x05 give "00010203 0405").
   static void Format(Fundix::Writer* writer, const Fundix::FormatValue& value,
                      const char* options);
};

// A print-formatter argument that dumps value. value must live until the
// printing is done.
Fundix::FormatValue DumpArg(const Any* value);
// The dump of value as a string.
std::string DumpToString(const Any* value);

// The visitor that writes a dump; one per dump, on one thread.
class SimpleTextVisitor : public SerializationVisitor, public Fundix::ObjectImpl {
public:
   // Flag bit: replace secrets by "(not shown)". Dumps always set it.
   static constexpr uint32_t kMaskSecrets = 8;

   SimpleTextVisitor(uint32_t flags, Fundix::Writer* writer);

   Version* BeginSerialize(const Field* field, Any* value) override;
   void EndSerialize(const Field* field) override;
   void BeginDataObject(const Field* field, DataObject* object) override;
   void EndDataObject(const Field* field) override;
   void BeginArray(const Field* field, Any* array) override;
   void EndArray(const Field* field) override;
   void BeginFault(const Field* field, MethodFault* fault) override;
   void EndFault(const Field* field) override;
   void SerializeBool(const Field* field, bool value) override;
   void SerializeByte(const Field* field, signed char value) override;
   void SerializeShort(const Field* field, short value) override;
   void SerializeInt(const Field* field, int32_t value) override;
   void SerializeLong(const Field* field, int64_t value) override;
   void SerializeFloat(const Field* field, float value) override;
   void SerializeDouble(const Field* field, double value) override;
   void SerializeString(const Field* field, const std::string& value) override;
   void SerializeDateTime(const Field* field, const Fundix::System::DateTime& value) override;
   void SerializeUri(const Field* field, const std::string& value) override;
   void SerializeBinary(const Field* field, const std::vector<uint8_t>& value) override;
   void SerializeMoRef(const Field* field, MoRef* value) override;
   void SerializeLinkKey(const Field* field, const std::string& key) override;
   void SerializeEnum(const Field* field, EnumType* type, const std::string& name) override;
   void SerializePropertyPath(const Field* field, const std::string& value) override;
   void SerializeTypeName(const Field* field, const std::string& value) override;
   void SerializeMethodName(const Field* field, const std::string& value) override;
   void SerializeUnset(const Field* field) override;

private:
   // What a level masks: all of its values (it was opened through a secret
   // field), or the one value field of a key/value object with a secret key.
   struct Secrecy {
      bool all = false;
      const DataField* valueField = nullptr;
   };

   void Write(const std::string& text);
   void WriteIndent();
   void WritePrefix(const Field* field);
   void WriteTypeLabel(const Type* type);
   void WriteSeparator(const Field* field);
   // Prefix, text (or the mask), separator: one scalar value.
   void WriteScalar(const Field* field, const std::string& text);
   void WriteLink(const Field* field, const std::string& key);
   void BeginStructure(const Field* field, DataObject* object);
   void EndStructure(const Field* field);
   void PushLevel(int32_t length, Type* itemType, Secrecy secrecy);
   void PopLevel();
   int32_t Depth() const { return static_cast<int32_t>(_objectLength.size()) - 1; }

   // Whether the value at field is hidden altogether (secret field, a
   // masked level, the secret value of a key/value object).
   bool IsHidden(const Field* field) const;
   // Whether the field's name marks a password.
   bool HasSecretName(const Field* field) const;
   // Whether the value at field is written as "(not shown)": hidden, or
   // named as a password, while secrets are masked.
   bool IsMasked(const Field* field) const;

   Fundix::Ref<Fundix::Writer> _writer;
   uint32_t _flags;
   std::vector<int32_t> _objectLength;
   std::vector<int32_t> _dataObjectCount;
   std::vector<Type*> _itemTypes;
   std::vector<Secrecy> _secrecy;
   bool _isDataObjectSet = true;
};

}  // namespace Morvik
