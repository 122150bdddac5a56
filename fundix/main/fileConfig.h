// The file forms of a configuration: XML (the form the system runs on), the
// flat form (one line per value, read and written) and the properties form
// (read only, with the escapes of properties files).
#pragma once

#include <string>

#include "fundix/main/configBackend.h"
#include "fundix/main/configBase.h"

namespace Fundix::Service {

class XmlConfigImpl : public ConfigBase {
public:
   XmlConfigImpl(ConfigBackend* backend, bool indent);

   void Load() override;
   void Save() override;
   bool IsScratch() override { return false; }
   int32_t GetReserved() override { return 0; }

   const std::string& GetRootElementName() const { return _rootElementName; }

private:
   std::string _rootElementName = "ConfigRoot";
   bool _indent;
};

class FlatConfigBase : public ConfigBase {
public:
   explicit FlatConfigBase(ConfigBackend* backend) : ConfigBase(backend) {}

   void Load() override;
   void Save() override;
   bool IsScratch() override { return false; }
   int32_t GetReserved() override { return 0; }

   virtual bool IsSkippedLine(const std::string& line) = 0;
   // False for a line that is ignored.
   virtual bool ParseLine(const std::string& line, std::string& key, std::string& value) = 0;
   virtual void WriteNode(Writer* writer, const std::string& prefix, const Node* node) = 0;
};

// Lines of the form: key = "value". The value is the text between the first
// and the last double quote of the line, taken literally.
class FlatConfigImpl : public FlatConfigBase {
public:
   FlatConfigImpl(ConfigBackend* backend, const std::string& separator)
      : FlatConfigBase(backend), _keySeparator(separator) {}

   bool IsSkippedLine(const std::string& line) override { return line.empty(); }
   bool ParseLine(const std::string& line, std::string& key, std::string& value) override;
   void WriteNode(Writer* writer, const std::string& prefix, const Node* node) override;

private:
   std::string _keySeparator;
};

// Lines of the form: key = value, with backslash escapes in the value and
// "#" comments.
class PropertiesConfigImpl : public FlatConfigBase {
public:
   explicit PropertiesConfigImpl(ConfigBackend* backend) : FlatConfigBase(backend) {}

   bool IsSkippedLine(const std::string& line) override {
      return line.empty() || line[0] == '#';
   }
   bool ParseLine(const std::string& line, std::string& key, std::string& value) override;
   // Throws NotSupportedException: the form is read only.
   void WriteNode(Writer* writer, const std::string& prefix, const Node* node) override;
};

}  // namespace Fundix::Service
