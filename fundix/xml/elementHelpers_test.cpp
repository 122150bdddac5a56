/*
 * Parses small documents and checks nil markers, element stepping and path lookup on them. The
 * helpers return borrowed pointers, so each test holds the document in a Ref while it uses its
 * elements.
 */
#include "fundix/xml/elementHelpers.h"

#include <gtest/gtest.h>

#include <string>

#include "fundix/main/exception.h"
#include "fundix/xml/xmlParser.h"
#include "testing/xml/xmlBuilders.h"

namespace Fundix::Xml {
namespace {

using XmlTesting::Parse;

// The snippets declare no namespace for xsi; the match goes by the attribute name as written.
TEST(ElementHelpersTest, NilMarkers) {
   struct Case {
      std::string attributes;
      bool nil;
   };
   const Case cases[] = {
       {"xsi:nil='true'", true},
       {"xsi:null='1'", true},
       {"xsi:nil='1'", true},
       {"xsi:nil='false' xsi:null='true'", true},
       {"xsi:nil='TRUE'", false},
       {"i:nil='true'", false},
       {"xsi:nil=' true'", false},
       {"xsi:nil='0'", false},
       {"", false},
   };
   for (const Case& c : cases) {
      Ref<Document> doc = Parse("<e " + c.attributes + "/>");
      EXPECT_EQ(c.nil, IsNilElement(doc->GetRoot())) << c.attributes;
   }
}

TEST(ElementHelpersTest, SteppingSkipsTextCommentsAndNilElements) {
   // The first element child, b, is nil, so stepping goes on to d; from there the text is passed
   // over to reach e.
   Ref<Document> doc = Parse("<r> <b xsi:nil='1'/><!--c--><?p?><d/>text<e/></r>");
   ElementNode* d = GetFirstChildElement(doc->GetRoot());
   ASSERT_NE(nullptr, d);
   EXPECT_EQ("d", d->GetName());
   ElementNode* e = GetNextSiblingElement(d);
   ASSERT_NE(nullptr, e);
   EXPECT_EQ("e", e->GetName());
   EXPECT_EQ(nullptr, GetNextSiblingElement(e));
   EXPECT_EQ(nullptr, GetFirstChildElement(e));
   EXPECT_EQ(nullptr, GetFirstChildElement(nullptr));
   EXPECT_EQ(nullptr, GetNextSiblingElement(nullptr));
   EXPECT_EQ(nullptr, SkipToElement(nullptr));
   // The document node works as a starting point too, and its first child element is the root.
   EXPECT_EQ(doc->GetRoot(), GetFirstChildElement(doc.Get()));
}

TEST(ElementHelpersTest, PathValues) {
   Ref<Document> doc = Parse("<cfg><log level='3'>x</log><c><!--k-->t</c><e/></cfg>");
   struct Case {
      std::string path;
      bool found;
      std::string value;
   };
   const Case cases[] = {
       {"cfg/log", true, "x"},
       {"*/log/@level", true, "3"},
       {"/cfg/log/", true, "x"},
       {"cfg//log", true, "x"},
       {"cfg/*", true, "x"},
       {"cfg/log/@level/ignored/rest", true, "3"},
       {"cfg/log/@size", false, ""},
       {"other/log", false, ""},
       {"cfg/c", false, ""},  // first child is a comment
       {"cfg/e", false, ""},  // no children
       {"cfg", false, ""},    // first child is an element
       {"", false, ""},
       {"///", false, ""},
   };
   for (const Case& c : cases) {
      // The preset text reveals a failed lookup that writes to its output.
      std::string value = "unchanged";
      EXPECT_EQ(c.found, GetPathValue(doc.Get(), c.path, value)) << c.path;
      EXPECT_EQ(c.found ? c.value : "unchanged", value) << c.path;
   }

   Ref<Document> empty;
   // A document made this way has no root yet.
   CreateDocument(empty);
   std::string value;
   try {
      GetPathValue(empty.Get(), "cfg", value);
      FAIL() << "no exception";
   } catch (const InvalidArgumentException& e) {
      // Compares the whole message, including the prefix in front of the text given at the throw,
      // which a check of the type alone would miss.
      EXPECT_STREQ("Invalid argument : Document has no root.", e.what());
   }
}

}  // namespace
}  // namespace Fundix::Xml
