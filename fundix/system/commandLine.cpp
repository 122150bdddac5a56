#include "fundix/system/commandLine.h"

namespace Fundix::System {

namespace {

enum class Where {
   Between,   // outside a word (an escaped blank may have started one)
   Unquoted,  // in an unquoted part of a word
   Quoted,    // inside quotes
};

}  // namespace

void SplitCommandLine(const std::string& text, std::vector<std::string>& words) {
   words.clear();
   Where where = Where::Between;
   bool escaped = false;      // a backslash is pending
   bool quoteClosed = false;  // a quoted part ended: the word exists even if empty
   bool doubleQuoted = false; // the last opening quote was a double quote
   std::string word;

   auto push = [&] {
      words.push_back(word);
      word.clear();
      where = Where::Between;
      quoteClosed = false;
   };
   auto append = [&](char c) {
      word += c;
      if (where == Where::Between) {
         where = Where::Unquoted;
      }
      escaped = false;
   };

   for (char c : text) {
      switch (c) {
         case '\\':
            if (where == Where::Quoted) {
               if (doubleQuoted && !escaped) {
                  escaped = true;
               } else {
                  word += c;
                  escaped = false;
               }
            } else if (!escaped) {
               escaped = true;
            } else {
               append(c);
            }
            break;

         case ' ':
         case '\t':
            if (where == Where::Unquoted) {
               if (escaped) {
                  word += c;
                  escaped = false;
               } else {
                  push();
               }
            } else if (where == Where::Quoted) {
               word += c;
               escaped = false;
            } else {
               // An escaped blank between words joins the next word; the
               // word stays "between", so a following blank does not end it.
               if (escaped) {
                  word += c;
               }
               escaped = false;
            }
            break;

         case '\n':
            if (where != Where::Between && !escaped) {
               push();
            } else {
               escaped = false;
            }
            break;

         case '"':
         case '\'':
            if (where != Where::Quoted) {
               if (escaped) {
                  append(c);
               } else {
                  doubleQuoted = c == '"';
                  where = Where::Quoted;
               }
            } else if (doubleQuoted && escaped) {
               word += c;
               escaped = false;
            } else {
               // The word goes on after the closing quote: text next to it,
               // an escaped blank or another quoted part join it, and a
               // blank, tab, line feed or the end of the text ends it.
               where = Where::Unquoted;
               quoteClosed = true;
               escaped = false;
            }
            break;

         default:
            append(c);
            break;
      }
   }
   if (quoteClosed || !word.empty()) {
      words.push_back(word);
   }
}

}  // namespace Fundix::System
