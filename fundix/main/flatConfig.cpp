// The line forms: flat (read and written) and properties (read only).
#include <cctype>

#include "fundix/main/exception.h"
#include "fundix/main/fileConfig.h"
#include "fundix/system/utfConversion.h"
#include "lib/string/hexDigits.h"

namespace Fundix::Service {

void FlatConfigBase::Load() {
   Ref<Reader> reader;
   if (!OpenReaderForLoad(reader)) {
      return;
   }
   ConfigBackendCloser close{_backend.Get()};
   Ref<BufferedReader> lines;
   CreateBufferedReader(reader.Get(), 1024, lines);
   std::string line;
   std::string key;
   std::string value;
   while (lines->ReadLine(line)) {
      if (IsSkippedLine(line) || !ParseLine(line, key, value)) {
         continue;
      }
      _rootView->Set(key, value);
   }
}

void FlatConfigBase::Save() {
   if (!_backend) {
      throw NotSupportedException();
   }
   Ref<Writer> writer;
   _backend->OpenWriter(writer);
   ConfigBackendCloser close{_backend.Get()};
   WriteNode(writer.Get(), std::string(), _rootView->GetNode());
   _backend->CommitWriter();
}

bool FlatConfigImpl::ParseLine(const std::string& line, std::string& key, std::string& value) {
   size_t equals = line.find('=');
   if (equals == std::string::npos || equals == 0) {
      return false;
   }
   size_t first = line.find('"', equals + 1);
   size_t last = line.rfind('"');
   if (first == std::string::npos || last == std::string::npos || first >= last) {
      return false;
   }
   key = TrimConfigSpace(line.substr(0, equals));
   value = line.substr(first + 1, last - first - 1);
   return true;
}

void FlatConfigImpl::WriteNode(Writer* writer, const std::string& prefix, const Node* node) {
   // Only the root goes without a name of its own; an element made from a
   // key such as "a/[x]" has an empty name and still its own separator.
   std::string key = node->_parent ? prefix + _keySeparator + node->_name : prefix;
   if (node->_id.has_value()) {
      key += "[" + *node->_id + "]";
   }
   if (node->_val.has_value()) {
      std::string line = key + " = \"" + *node->_val + "\"\n";
      writer->Write(line.data(), static_cast<int32_t>(line.size()));
      return;
   }
   for (const Ref<Node>& child : node->_children) {
      WriteNode(writer, key, child.Get());
   }
}

bool PropertiesConfigImpl::ParseLine(const std::string& line, std::string& key,
                                     std::string& value) {
   size_t equals = line.find('=');
   if (equals == std::string::npos || equals == 0) {
      return false;
   }
   std::string name = TrimConfigSpace(line.substr(0, equals));
   if (name.find('\\') != std::string::npos) {
      return false;
   }
   std::string raw = TrimConfigSpace(line.substr(equals + 1));
   std::string text;
   for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c != '\\') {
         text += c;
         continue;
      }
      if (++i == raw.size()) {
         return false;
      }
      switch (char e = raw[i]) {
         case ' ':
         case '!':
         case '#':
         case ':':
         case '=':
         case '\\':
            text += e;
            break;
         case 'f':
            text += '\f';
            break;
         case 'n':
            text += '\n';
            break;
         case 'r':
            text += '\r';
            break;
         case 't':
            text += '\t';
            break;
         case 'u': {
            if (raw.size() - i - 1 < 4) {
               return false;
            }
            unsigned unit = 0;
            for (size_t k = 1; k <= 4; ++k) {
               int digit = HexDigits_Value(raw[i + k]);
               if (digit < 0) {
                  return false;
               }
               unit = unit << 4 | static_cast<unsigned>(digit);
            }
            i += 4;
            text += System::UTF16ToUTF8(std::wstring(1, static_cast<wchar_t>(unit)));
            break;
         }
         default:
            return false;
      }
   }
   key = std::move(name);
   value = TrimConfigSpace(text);
   return true;
}

void PropertiesConfigImpl::WriteNode(Writer*, const std::string&, const Node*) {
   throw NotSupportedException();
}

void CreateFlatConfigFromString(std::string* content, Ref<Config>& out) {
   Ref<ConfigBackend> backend = new StringConfigBackend(content);
   out = new FlatConfigImpl(backend.Get(), "/");
}

void CreateFlatConfig(const std::string& fileName, Ref<Config>& out) {
   CreateFlatConfig(fileName, FileConfigBackend::kDefaultBufferSize, out);
}

void CreateFlatConfig(const std::string& fileName, int32_t bufferSize, Ref<Config>& out) {
   Ref<ConfigBackend> backend = new FileConfigBackend(fileName, bufferSize, 0);
   out = new FlatConfigImpl(backend.Get(), "/");
}

void CreateFlatConfig(const std::string& fileName, const std::string& separator,
                      Ref<Config>& out) {
   Ref<ConfigBackend> backend =
      new FileConfigBackend(fileName, FileConfigBackend::kDefaultBufferSize, 0);
   out = new FlatConfigImpl(backend.Get(), separator);
}

void CreatePropertiesConfig(const std::string& fileName, Ref<Config>& out) {
   CreatePropertiesConfig(fileName, FileConfigBackend::kDefaultBufferSize, out);
}

void CreatePropertiesConfig(const std::string& fileName, int32_t bufferSize, Ref<Config>& out) {
   Ref<ConfigBackend> backend = new FileConfigBackend(fileName, bufferSize, 0);
   out = new PropertiesConfigImpl(backend.Get());
}

}  // namespace Fundix::Service
