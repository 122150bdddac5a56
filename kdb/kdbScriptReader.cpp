/*
 * Loads a script into memory at construction and then hands out its statements one at a time.
 * NextStatement first passes over what lies between statements, then walks to the next delimiter,
 * letting SkipQuoted jump over each quoted part or comment so that delimiters inside are not seen.
 * The position only moves forward, so a reader goes through its text once, while GetText gives the
 * whole text at any time.
 */
#include "kdb/kdbScriptReader.h"

#include "fundix/system/fileHandle.h"
#include "fundix/system/systemFactory.h"

namespace JexKdb {

namespace {

constexpr int64_t kReadChunk = 8192;

// Bytes from 0x80 up count as letters, so tags in UTF-8 work; the cast is needed where char is
// signed.
bool IsTagStart(char c) {
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
          static_cast<unsigned char>(c) >= 0x80;
}

bool IsTagCharacter(char c) {
   return IsTagStart(c) || (c >= '0' && c <= '9');
}

}  // namespace

KdbScriptReader::KdbScriptReader(const std::string& path) {
   Fundix::Ref<Fundix::System::FileHandle> file;
   Fundix::System::GetSystemFactory()->CreateFileHandle(path, file);
   file->Open(Fundix::System::FileHandle::OpenExisting, Fundix::System::FileHandle::OpenAccessRead);
   char buffer[kReadChunk];
   for (;;) {
      int64_t got = file->Read(buffer, kReadChunk);
      if (got <= 0) {
         break;
      }
      _text.append(buffer, static_cast<size_t>(got));
   }
   file->Close();
}

// Near the end of the text compare takes just the characters left, so a lone "/" or "-" there
// matches no comment opening and begins a statement.
bool KdbScriptReader::SkipSpaceAndComments() {
   const size_t length = _text.size();
   while (_position < length) {
      char c = _text[_position];
      if (c == ' ' || c == '\t' || c == '\n') {
         ++_position;
      } else if (_text.compare(_position, 2, "/*") == 0) {
         // The search starts at the opening slash: "/*/" is a whole comment.
         size_t close = _text.find("*/", _position);
         if (close == std::string::npos) {
            // The position stays at the opening; NextStatement then moves it to the end, so later
            // calls return null as well.
            return false;
         }
         _position = close + 2;
      } else if (_text.compare(_position, 2, "--") == 0) {
         size_t end = _text.find('\n', _position);
         _position = end == std::string::npos ? length : end + 1;
      } else {
         return true;
      }
   }
   return false;
}

size_t KdbScriptReader::SkipDollarQuoted(size_t i) const {
   // A "$" inside a name ("v$version") opens nothing, nor does "$1".
   if (i > 0 && (IsTagCharacter(_text[i - 1]) || _text[i - 1] == '$')) {
      return i;
   }
   // For "$body$" the scan stops at the second "$" and the tag is "$body$"; for "$$" it stops at
   // once and the tag is "$$". The body ends at the next occurrence of that exact tag, so a "$$"
   // inside $body$ does not close it.
   size_t end = i + 1;
   while (end < _text.size() && IsTagCharacter(_text[end])) {
      if (end == i + 1 && !IsTagStart(_text[end])) {
         return i;
      }
      ++end;
   }
   if (end >= _text.size() || _text[end] != '$') {
      return i;
   }
   std::string tag = _text.substr(i, end - i + 1);
   size_t close = _text.find(tag, end + 1);
   // A body without its closing tag takes the rest of the text, as an unclosed quote or comment
   // inside a statement does.
   return close == std::string::npos ? _text.size() : close + tag.size();
}

size_t KdbScriptReader::SkipQuoted(size_t i) const {
   char c = _text[i];
   if (c == '\'' || c == '"') {
      // A doubled quote inside reads as a closing and an opening one.
      size_t close = _text.find(c, i + 1);
      return close == std::string::npos ? _text.size() : close + 1;
   }
   if (_text.compare(i, 2, "--") == 0) {
      size_t end = _text.find('\n', i);
      return end == std::string::npos ? _text.size() : end + 1;
   }
   if (_text.compare(i, 2, "/*") == 0) {
      size_t close = _text.find("*/", i + 2);
      return close == std::string::npos ? _text.size() : close + 2;
   }
   if (c == '$') {
      return SkipDollarQuoted(i);
   }
   return i;
}

const std::string* KdbScriptReader::NextStatement(char delimiter) {
   if (!SkipSpaceAndComments()) {
      _position = _text.size();
      return nullptr;
   }
   // If a delimiter stands right here, the statement is empty: "select 1;;select 2;" gives an
   // empty text between the two. Callers must test for null, not for emptiness, to find the end.
   const size_t start = _position;
   size_t i = start;
   while (i < _text.size() && _text[i] != delimiter) {
      size_t after = SkipQuoted(i);
      // SkipQuoted returns i itself for an ordinary character, so the step of one keeps the loop
      // moving.
      i = after > i ? after : i + 1;
   }
   _current.assign(_text, start, i - start);
   // Steps over the delimiter, which belongs to neither statement.
   _position = i < _text.size() ? i + 1 : _text.size();
   return &_current;
}

}  // namespace JexKdb
