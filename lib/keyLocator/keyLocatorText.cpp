// The text form of key locators: "tamsic:key", "/", then the root node.
//
// A node is its type name, "/" and its fields. Fields are escaped: ASCII
// letters and digits stand for themselves, every other byte is "%" and two
// lower-case hexadecimal digits; an absent field is "<TAMSIC-NULL>" and an
// empty one "<TAMSIC-EMPTYSTRING>". The last field of a node ends at "/"
// at the top level and at "," inside a list or pair, whose children stand
// in parentheses.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoKeyText.h"
#include "lib/keyLocator/keyLocator.h"
#include "lib/keyLocator/keyLocatorInternal.h"
#include "lib/misc/base64.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"
#include "lib/string/hexDigits.h"

namespace {

const char prefix[] = "tamsic:key";
const char absentField[] = "<TAMSIC-NULL>";
const char emptyField[] = "<TAMSIC-EMPTYSTRING>";
const char* const typeNames[] = {"null", "rawkey", "phrase", "ldap",
                                 "script", "role", "list", "pair"};
const char* const roleNames[] = {"obfuscation", "adminIdent", "adminRecovery", "server"};

// Lists and pairs nest; texts come from files, so the depth a reader
// follows is bounded (a safe is two levels deep).
constexpr int maxDepth = 32;

// A growing text that wipes what it held whenever it lets memory go.
class SecureText {
public:
   SecureText() { _bytes.reserve(256); }
   ~SecureText() { Wipe(); }
   SecureText(const SecureText&) = delete;
   SecureText& operator=(const SecureText&) = delete;

   void Append(const char* text, size_t length) {
      if (_bytes.size() + length > _bytes.capacity()) {
         std::vector<char> larger;
         larger.reserve(2 * (_bytes.size() + length));
         larger.assign(_bytes.begin(), _bytes.end());
         Wipe();
         _bytes.swap(larger);
      }
      _bytes.insert(_bytes.end(), text, text + length);
   }
   void Append(const char* text) { Append(text, strlen(text)); }
   // A new malloc'd NUL-terminated copy.
   char* Copy() const {
      char* copy = static_cast<char*>(UTIL_SAFE_MALLOC(_bytes.size() + 1));
      memcpy(copy, _bytes.data(), _bytes.size());
      copy[_bytes.size()] = '\0';
      return copy;
   }

private:
   void Wipe() { Wipe_Bytes(_bytes.data(), _bytes.size()); }
   std::vector<char> _bytes;
};

bool Plain(unsigned char c) {
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void WriteBytes(SecureText& out, const void* data, size_t length) {
   if (length == 0) {
      out.Append(emptyField);
      return;
   }
   const unsigned char* bytes = static_cast<const unsigned char*>(data);
   for (size_t i = 0; i < length; i++) {
      if (Plain(bytes[i])) {
         out.Append(reinterpret_cast<const char*>(bytes + i), 1);
      } else {
         char escaped[3] = {'%', kHexDigitsLower[bytes[i] >> 4], kHexDigitsLower[bytes[i] & 15]};
         out.Append(escaped, 3);
      }
   }
}

void WriteText(SecureText& out, const char* text) {
   if (text == nullptr) {
      out.Append(absentField);
   } else {
      WriteBytes(out, text, strlen(text));
   }
}

KeyLocatorError WriteNode(SecureText& out, const KeyLocator* node);

KeyLocatorError WriteRawKey(SecureText& out, CryptoKey* key) {
   char* password = KeyLocatorWrappingPassword();
   char* text = nullptr;
   size_t length = 0;
   CryptoError result = CryptoKey_Export(key, password, &text, &length);
   Util_ZeroFreeString(password);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   WriteBytes(out, text, length);
   Wipe_FreeBytes(text, length);
   return KEYLOCATOR_SUCCESS;
}

void WriteIndirect(SecureText& out, const KeyLocatorIndirect* indirect) {
   WriteText(out, indirect->identifier);
   out.Append("/");
   switch (indirect->type) {
      case KEYLOCATOR_TYPE_PHRASE:
         WriteBytes(out, indirect->phrase.params, indirect->phrase.paramsLength);
         break;
      case KEYLOCATOR_TYPE_LDAP: {
         WriteText(out, indirect->ldap.first);
         out.Append("/");
         WriteText(out, indirect->ldap.second);
         out.Append("/");
         std::string number = std::to_string(indirect->ldap.number);
         out.Append(number.c_str());
         out.Append(indirect->ldap.flag ? "/TRUE/" : "/FALSE/");
         WriteText(out, indirect->ldap.last);
         break;
      }
      case KEYLOCATOR_TYPE_SCRIPT:
         WriteText(out, indirect->script.text);
         out.Append("/");
         // The stored bytes end in the NUL the reader adds; it is not part of
         // the field, so a text read and written again stays the same.
         WriteBytes(out, indirect->script.bytes,
                    indirect->script.length > 0 ? indirect->script.length - 1 : 0);
         break;
      case KEYLOCATOR_TYPE_ROLE:
         if (indirect->role >= 0 && indirect->role <= KEYLOCATOR_ROLE_SERVER) {
            WriteText(out, roleNames[indirect->role]);
         } else {
            out.Append(absentField);
         }
         break;
   }
}

KeyLocatorError WriteNode(SecureText& out, const KeyLocator* node) {
   if (node->type < KEYLOCATOR_TYPE_NULL || node->type > KEYLOCATOR_TYPE_PAIR) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   WriteText(out, typeNames[node->type - 1]);
   out.Append("/");
   switch (node->type) {
      case KEYLOCATOR_TYPE_NULL:
         WriteText(out, emptyField);
         return KEYLOCATOR_SUCCESS;
      case KEYLOCATOR_TYPE_RAWKEY:
         return WriteRawKey(out, node->rawKey);
      case KEYLOCATOR_TYPE_LIST: {
         out.Append("(");
         for (const KeyLocator* child = node->firstChild; child != nullptr; child = child->next) {
            if (child != node->firstChild) {
               out.Append(",");
            }
            KeyLocatorError result = WriteNode(out, child);
            if (result != KEYLOCATOR_SUCCESS) {
               return result;
            }
         }
         out.Append(")");
         return KEYLOCATOR_SUCCESS;
      }
      case KEYLOCATOR_TYPE_PAIR: {
         out.Append("(");
         KeyLocatorError result = WriteNode(out, node->pair->inner);
         if (result != KEYLOCATOR_SUCCESS) {
            return result;
         }
         out.Append(",");
         WriteText(out, CryptoKeyedHash_ToString(node->pair->keyedHash));
         out.Append(",");
         char* encoded = nullptr;
         if (!Base64_EasyEncode(node->pair->data, node->pair->length, &encoded)) {
            return KEYLOCATOR_ERROR_NOMEM;
         }
         WriteText(out, encoded);
         free(encoded);
         out.Append(")");
         return KEYLOCATOR_SUCCESS;
      }
      default:
         WriteIndirect(out, node->indirect);
         return KEYLOCATOR_SUCCESS;
   }
}

// A field read from the text: its bytes with a NUL after them, wiped when
// it goes.
struct Field {
   std::vector<char> bytes;  // the NUL included
   bool absent = false;

   ~Field() { Wipe_Bytes(bytes.data(), bytes.size()); }
   size_t Length() const { return bytes.empty() ? 0 : bytes.size() - 1; }
   const char* Text() const { return bytes.data(); }
   char* Copy() const {
      char* copy = static_cast<char*>(UTIL_SAFE_MALLOC(bytes.size()));
      memcpy(copy, bytes.data(), bytes.size());
      return copy;
   }
   // Equal to the text without regard to case (a zero byte inside the
   // field makes it another text).
   bool Is(const char* text) const {
      size_t length = strlen(text);
      return Length() == length && strncasecmp(Text(), text, length) == 0;
   }
   bool HasZeroByte() const { return strlen(Text()) != Length(); }
};

bool SameText(const char* begin, const char* end, const char* text) {
   size_t length = strlen(text);
   return static_cast<size_t>(end - begin) == length && strncasecmp(begin, text, length) == 0;
}

// Reads the text between a cursor and an end; a terminator of 0 means the
// field runs to the end.
class Reader {
public:
   Reader(const char* begin, const char* end) : _at(begin), _end(end) {}

   bool AtEnd() const { return _at == _end; }

   KeyLocatorError ReadField(char terminator, bool mayBeAbsent, Field* field) {
      const char* stop = _at;
      while (stop != _end && (terminator == '\0' || *stop != terminator)) {
         stop++;
      }
      if (stop == _at) {
         return KEYLOCATOR_ERROR_MALFORMED;
      }
      field->bytes.reserve(static_cast<size_t>(stop - _at) + 1);
      for (const char* p = _at; p != stop; p++) {
         if (*p != '%') {
            field->bytes.push_back(*p);
            continue;
         }
         if (stop - p < 3 || HexDigits_Value(p[1]) < 0 || HexDigits_Value(p[2]) < 0) {
            return KEYLOCATOR_ERROR_MALFORMED;
         }
         field->bytes.push_back(
             static_cast<char>(HexDigits_Value(p[1]) << 4 | HexDigits_Value(p[2])));
         p += 2;
      }
      field->bytes.push_back('\0');
      if (field->Is(absentField)) {
         if (!mayBeAbsent) {
            return KEYLOCATOR_ERROR_MALFORMED;
         }
         field->absent = true;
         field->bytes.assign(1, '\0');
      } else if (field->Is(emptyField)) {
         field->bytes.assign(1, '\0');
      }
      _at = stop;
      if (_at != _end && terminator != '\0' && *_at == terminator) {
         _at++;
      }
      return KEYLOCATOR_SUCCESS;
   }

   KeyLocatorError ReadNode(char context, int depth, KeyLocator** out);

private:
   KeyLocatorError ReadCompound(int32_t type, char context, int depth, KeyLocator** out);
   KeyLocatorError ReadIndirect(int32_t type, char context, KeyLocator** out);
   KeyLocatorError ReadPair(Reader& content, int depth, KeyLocator** out);

   const char* _at;
   const char* _end;
};

KeyLocatorError Reader::ReadNode(char context, int depth, KeyLocator** out) {
   Field name;
   KeyLocatorError result = ReadField('/', false, &name);
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   int32_t type = 0;
   for (size_t i = 0; i < sizeof typeNames / sizeof typeNames[0]; i++) {
      if (name.Is(typeNames[i])) {
         type = static_cast<int32_t>(i) + 1;
      }
   }
   switch (type) {
      case 0:
         return KEYLOCATOR_ERROR_MALFORMED;
      case KEYLOCATOR_TYPE_LIST:
      case KEYLOCATOR_TYPE_PAIR:
         return ReadCompound(type, context, depth, out);
      case KEYLOCATOR_TYPE_NULL: {
         Field field;
         result = ReadField(context, false, &field);
         if (result != KEYLOCATOR_SUCCESS) {
            return result;
         }
         if (field.Length() != 0) {
            return KEYLOCATOR_ERROR_MALFORMED;
         }
         *out = KeyLocatorNewNode(KEYLOCATOR_TYPE_NULL);
         return KEYLOCATOR_SUCCESS;
      }
      case KEYLOCATOR_TYPE_RAWKEY: {
         Field field;
         result = ReadField(context, false, &field);
         if (result != KEYLOCATOR_SUCCESS) {
            return result;
         }
         char* password = KeyLocatorWrappingPassword();
         CryptoKey* key = nullptr;
         CryptoError imported = CryptoKey_Import(field.Text(), field.Length(), password, &key);
         Util_ZeroFreeString(password);
         if (imported != CRYPTO_ERROR_SUCCESS) {
            return KEYLOCATOR_ERROR_CRYPTO;
         }
         *out = KeyLocatorNewNode(KEYLOCATOR_TYPE_RAWKEY);
         (*out)->rawKey = key;
         return KEYLOCATOR_SUCCESS;
      }
      default:
         return ReadIndirect(type, context, out);
   }
}

KeyLocatorError Reader::ReadCompound(int32_t type, char context, int depth, KeyLocator** out) {
   if (depth >= maxDepth || _at == _end || *_at != '(') {
      return KEYLOCATOR_ERROR_MALFORMED;
   }
   const char* open = _at;
   const char* close = nullptr;
   int level = 0;
   for (const char* p = open; p != _end; p++) {
      if (*p == '(') {
         level++;
      } else if (*p == ')' && --level == 0) {
         close = p;
         break;
      }
   }
   if (close == nullptr) {
      return KEYLOCATOR_ERROR_MALFORMED;
   }
   _at = close + 1;
   if (_at != _end) {
      if (*_at != context) {
         return KEYLOCATOR_ERROR_MALFORMED;
      }
      _at++;
   }
   const char* begin = open + 1;
   const char* end = close;
   if (SameText(begin, end, absentField)) {
      return KEYLOCATOR_ERROR_MALFORMED;
   }
   if (SameText(begin, end, emptyField)) {
      end = begin;
   }
   Reader content(begin, end);
   if (type == KEYLOCATOR_TYPE_PAIR) {
      return ReadPair(content, depth, out);
   }
   KeyLocatorHolder list(KeyLocatorNewNode(KEYLOCATOR_TYPE_LIST));
   while (!content.AtEnd()) {
      KeyLocator* child = nullptr;
      KeyLocatorError result = content.ReadNode(',', depth + 1, &child);
      if (result != KEYLOCATOR_SUCCESS) {
         return result;
      }
      KeyLocator_ListAppend(list.Get(), child);
   }
   *out = list.Release();
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError Reader::ReadPair(Reader& content, int depth, KeyLocator** out) {
   KeyLocatorHolder inner;
   KeyLocatorError result = content.ReadNode(',', depth + 1, inner.Out());
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   Field hashName;
   result = content.ReadField(',', false, &hashName);
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   const CryptoKeyedHash* keyedHash = nullptr;
   if (hashName.HasZeroByte() ||
       CryptoKeyedHash_FromString(hashName.Text(), &keyedHash) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   Field encoded;
   result = content.ReadField('\0', false, &encoded);
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   uint8_t* data = nullptr;
   size_t length = 0;
   if (encoded.HasZeroByte() || !Base64_EasyDecode(encoded.Text(), &data, &length)) {
      return KEYLOCATOR_ERROR_NOMEM;
   }
   KeyLocator* node = KeyLocatorNewNode(KEYLOCATOR_TYPE_PAIR);
   node->pair = static_cast<KeyLocatorPair*>(UTIL_SAFE_CALLOC(1, sizeof(KeyLocatorPair)));
   node->pair->inner = inner.Release();
   node->pair->keyedHash = keyedHash;
   node->pair->data = data;
   node->pair->length = length;
   *out = node;
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError Reader::ReadIndirect(int32_t type, char context, KeyLocator** out) {
   KeyLocatorHolder node(KeyLocatorNewNode(type));
   KeyLocatorIndirect* indirect = KeyLocatorNewIndirect(type);
   node.Get()->indirect = indirect;
   Field identifier;
   KeyLocatorError result = ReadField('/', false, &identifier);
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   indirect->identifier = identifier.Copy();
   switch (type) {
      case KEYLOCATOR_TYPE_PHRASE: {
         Field params;
         result = ReadField(context, false, &params);
         if (result != KEYLOCATOR_SUCCESS) {
            return result;
         }
         indirect->phrase.params = params.Copy();
         indirect->phrase.paramsLength = params.Length();
         break;
      }
      case KEYLOCATOR_TYPE_LDAP: {
         Field first, second, number, flag, last;
         if ((result = ReadField('/', true, &first)) != KEYLOCATOR_SUCCESS ||
             (result = ReadField('/', true, &second)) != KEYLOCATOR_SUCCESS ||
             (result = ReadField('/', false, &number)) != KEYLOCATOR_SUCCESS ||
             (result = ReadField('/', false, &flag)) != KEYLOCATOR_SUCCESS ||
             (result = ReadField(context, false, &last)) != KEYLOCATOR_SUCCESS) {
            return result;
         }
         char* stop = nullptr;
         errno = 0;
         long value = strtol(number.Text(), &stop, 10);
         if (number.Length() == 0 || stop != number.Text() + number.Length() || errno != 0 ||
             value < INT32_MIN ||
             value > INT32_MAX) {
            return KEYLOCATOR_ERROR_MALFORMED;
         }
         if (!flag.Is("TRUE") && !flag.Is("FALSE")) {
            return KEYLOCATOR_ERROR_MALFORMED;
         }
         indirect->ldap.first = first.absent ? nullptr : first.Copy();
         indirect->ldap.second = second.absent ? nullptr : second.Copy();
         indirect->ldap.number = static_cast<int32_t>(value);
         indirect->ldap.flag = flag.Is("TRUE");
         indirect->ldap.last = last.Copy();
         break;
      }
      case KEYLOCATOR_TYPE_SCRIPT: {
         Field text, bytes;
         if ((result = ReadField('/', false, &text)) != KEYLOCATOR_SUCCESS ||
             (result = ReadField(context, false, &bytes)) != KEYLOCATOR_SUCCESS) {
            return result;
         }
         indirect->script.text = text.Copy();
         indirect->script.bytes = reinterpret_cast<uint8_t*>(bytes.Copy());
         indirect->script.length = bytes.Length() + 1;
         break;
      }
      case KEYLOCATOR_TYPE_ROLE: {
         Field role;
         result = ReadField(context, false, &role);
         if (result != KEYLOCATOR_SUCCESS) {
            return result;
         }
         indirect->role = -1;
         for (int32_t i = 0; i <= KEYLOCATOR_ROLE_SERVER; i++) {
            if (role.Is(roleNames[i])) {
               indirect->role = i;
            }
         }
         if (indirect->role < 0) {
            return KEYLOCATOR_ERROR_MALFORMED;
         }
         break;
      }
   }
   *out = node.Release();
   return KEYLOCATOR_SUCCESS;
}

}  // namespace

KeyLocatorError KeyLocator_Export(const KeyLocator* locator, char** text) {
   *text = nullptr;
   if (locator == nullptr) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   SecureText out;
   out.Append(prefix);
   out.Append("/");
   KeyLocatorError result = WriteNode(out, locator);
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   *text = out.Copy();
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_Import(const char* text, KeyLocator** locator) {
   *locator = nullptr;
   Reader reader(text, text + strlen(text));
   Field first;
   KeyLocatorError result = reader.ReadField('/', false, &first);
   if (result != KEYLOCATOR_SUCCESS) {
      return result;
   }
   if (!first.Is(prefix)) {
      return KEYLOCATOR_ERROR_MALFORMED;
   }
   return reader.ReadNode('/', 0, locator);
}
