#include "lib/ardb/ardbPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"

namespace {

// The result of an operation that gives a text or null, as a text with
// null shown as "(null)".
std::string Shown(const char* result) { return result == nullptr ? "(null)" : result; }

TEST(ArdbPath, Join) {
   const std::string l249(249, 'x');
   const std::string l248(248, 'x');
   const std::string abs252 = "/" + std::string(251, 'y');
   const std::string abs253 = "/" + std::string(252, 'y');
   const std::string abs254 = abs253 + "/";
   const std::string dir242 = "/" + std::string(240, 'd') + "/";
   const struct {
      const char* base;
      const char* relative;
      std::string expected;
   } cases[] = {
       {"/a/b/", "../x", "/a/x/"},
       {"/a/", "..", "/"},
       {"/", "../", "(null)"},  // the root has no parent
       {"/", "..", "(null)"},
       {"/a/b/c/", "../../", "/a/"},
       {"/a/b/", "../..", "/"},
       {"/a/b/", "../../../x", "(null)"},
       {"", "x", "x/"},
       {"a/", "../x", "x/"},
       {"/a", nullptr, "/a/"},
       {"/a/", "", "/a/"},
       {"/a/b/", "c/d", "/a/b/c/d/"},
       {"/a/b", "c/", "/a/b/c/"},
       {"/a/b/", "..x/", "/a/b/..x/"},  // ".." only as a whole element
       {"/a/", "./x", "/a/./x/"},       // "." means nothing special
       {"/a/b/", "/x/y", "/x/y/"},      // an absolute path replaces the base
       {"/a/b/", "/x/y/", "/x/y/"},
       {nullptr, "x", "(null)"},
       {nullptr, "/x", "/x/"},
       // Limits: a result has at most 253 characters.
       {l248.c_str(), "abc", l248 + "/abc/"},
       {l249.c_str(), "abc", "(null)"},
       {abs252.c_str(), nullptr, abs252 + "/"},
       {abs253.c_str(), nullptr, "(null)"},
       {"/", abs252.c_str(), abs252 + "/"},
       {"/", abs253.c_str(), "(null)"},
       {"/", abs254.c_str(), "(null)"},
       // The lengths count before ".." is applied.
       {dir242.c_str(), "../abcdefghi", "(null)"},
       {dir242.c_str(), "../abcdefgh", "/abcdefgh/"},
   };
   for (const auto& c : cases) {
      char out[ARDB_PATH_BUFFER_SIZE];
      EXPECT_EQ(Shown(ArdbPathJoin(c.base, c.relative, out)), c.expected)
          << Shown(c.base) << " + " << Shown(c.relative);
   }
   // An absolute directory path comes back as it is.
   const char* absolute = "/x/y/";
   char out[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(ArdbPathJoin("/a/", absolute, out), absolute);
}

TEST(ArdbPath, JoinInPlace) {
   char buffer[ARDB_PATH_BUFFER_SIZE] = "x/y";
   EXPECT_EQ(ArdbPathJoinTo("/a/", buffer, buffer), ARDB_OK);
   EXPECT_STREQ(buffer, "/a/x/y/");
   EXPECT_EQ(ArdbPathAppend(buffer, "z"), ARDB_OK);
   EXPECT_STREQ(buffer, "/a/x/y/z/");
   EXPECT_EQ(ArdbPathUp(buffer), ARDB_OK);
   EXPECT_STREQ(buffer, "/a/x/y/");
   strcpy(buffer, "/");
   EXPECT_EQ(ArdbPathUp(buffer), ARDB_E_INVALID_PATH);
   EXPECT_STREQ(buffer, "/");  // unchanged on failure
   strcpy(buffer, "/r/");
   EXPECT_EQ(ArdbPathJoinTo("/a/", "/q/", buffer), ARDB_OK);
   EXPECT_STREQ(buffer, "/q/");
   std::string full(253, 'p');
   strcpy(buffer, full.c_str());
   EXPECT_EQ(ArdbPathAppend(buffer, "q"), ARDB_E_INVALID_PATH);
   EXPECT_EQ(std::string(buffer), full);
}

TEST(ArdbPath, SplitAndParent) {
   const struct {
      const char* path;
      const char* parent;  // null: the split fails
      const char* last;
   } cases[] = {
       {"/a/b/", "/a/", "b"},  {"/a/b", "/a/", "b"},
       {"/a/", "/", "a"},      {"a", "", "a"},
       {"a/", "", "a"},        {"/", nullptr, nullptr},
       {"", nullptr, nullptr}, {nullptr, nullptr, nullptr},
   };
   for (const auto& c : cases) {
      char parent[ARDB_PATH_BUFFER_SIZE] = "untouched";
      char last[ARDB_PATH_BUFFER_SIZE] = "untouched";
      bool split = ArdbPathSplitLast(c.path, parent, last);
      EXPECT_EQ(split, c.parent != nullptr) << Shown(c.path);
      if (split) {
         EXPECT_STREQ(parent, c.parent);
         EXPECT_STREQ(last, c.last);
      }
      char out[ARDB_PATH_BUFFER_SIZE];
      EXPECT_EQ(Shown(ArdbPathParent(c.path, out)), Shown(c.parent));
      EXPECT_EQ(ArdbPathGetParent(c.path, out), c.parent ? ARDB_OK : ARDB_E_INVALID_PATH);
   }
   char path[ARDB_PATH_BUFFER_SIZE] = "/db/connection/#3/";
   char last[ARDB_PATH_BUFFER_SIZE];
   ASSERT_TRUE(ArdbPathSplitLast(path, path, last));
   EXPECT_STREQ(path, "/db/connection/");
   EXPECT_STREQ(last, "#3");
}

TEST(ArdbPath, Relative) {
   const std::string deep = "/" + [] {
      std::string s;
      for (int i = 0; i < 85; i++) s += "a/";
      return s;
   }();
   const struct {
      const char* target;
      const char* base;
      const char* loose;
      const char* keepLast;
   } cases[] = {
       {"/a/b/", "/a/b/", "", "../b/"},
       {"/a/x/", "/a/b/c/", "../../x/", "../../x/"},
       {"/ab/", "/a/", "../ab/", "../ab/"},  // elements compare with their '/'
       {"/a/b/c/", "/a/", "b/c/", "b/c/"},
       {"/a/b", "/a/b/", "../b", "../b"},
       {"/", "/a/", "../", "../"},
       {"/a/", "/", "a/", "a/"},
       {"/", "/", "", ""},
       {"/x/", deep.c_str(), nullptr, nullptr},  // 85 steps up do not fit
   };
   for (const auto& c : cases) {
      char out[ARDB_PATH_BUFFER_SIZE];
      EXPECT_EQ(Shown(ArdbPathRelativeLoose(c.target, c.base, out)), Shown(c.loose))
          << c.target << " from " << c.base;
      EXPECT_EQ(Shown(ArdbPathRelative(c.target, c.base, out)), Shown(c.keepLast))
          << c.target << " from " << c.base;
   }
   // A target that is not absolute, or no base, gives the target back.
   const char* relative = "x/y/";
   char out[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(ArdbPathRelative(relative, "/a/", out), relative);
   const char* absolute = "/x/";
   EXPECT_EQ(ArdbPathRelative(absolute, nullptr, out), absolute);
   EXPECT_EQ(ArdbPathRelative(nullptr, "/a/", out), nullptr);
}

TEST(ArdbPath, Translate) {
   // /d/#/ was derived from /s/; a path inside it maps to the same place
   // below /s/.
   char out[ARDB_PATH_BUFFER_SIZE];
   EXPECT_STREQ(ArdbPathTranslate("../../../../s/", "../../", "/d/#/x/y/", out), "/s/x/y/");
   EXPECT_STREQ(ArdbPathTranslate("../../s/", "", "/d/#/", out), "/s/");
   EXPECT_STREQ(ArdbPathTranslate("/s/", "../", "/d/#/x/", out), "/s/x/");
   EXPECT_EQ(ArdbPathTranslate("../../../../../../s/", "../", "/d/#/x/", out), nullptr);
}

TEST(ArdbPath, SchemaFormAndRangeEnd) {
   const struct {
      const char* path;
      const char* schema;
   } cases[] = {
       {"/m/##k1/a#2/", "/m/##/a#/"},
       {"/db/connection/#3/type/", "/db/connection/#/type/"},
       {"/db/connection/#/type/", "/db/connection/#/type/"},
       {"###x/y", "##/y"},
       {"/a#", "/a#"},
       {"/a/b/", "/a/b/"},
   };
   for (const auto& c : cases) {
      char buffer[ARDB_PATH_BUFFER_SIZE];
      EXPECT_STREQ(ArdbPathToSchema(c.path, buffer), c.schema);
      EXPECT_EQ(ArdbPathToSchemaTo(c.path, buffer), ARDB_OK);
      EXPECT_STREQ(buffer, c.schema);
      strcpy(buffer, c.path);
      EXPECT_STREQ(ArdbPathToSchema(buffer, buffer), c.schema);  // in place
   }
   const char* plain = "/a/b/";
   char buffer[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(ArdbPathToSchema(plain, buffer), plain);  // no '#': the path itself

   // A long path whose schema form is short fits; a long plain one does not.
   std::string longElement = "/#" + std::string(290, '9') + "/x/";
   EXPECT_STREQ(ArdbPathToSchema(longElement.c_str(), buffer), "/#/x/");
   std::string longPlain = "/" + std::string(290, 'p') + "/";
   EXPECT_EQ(ArdbPathToSchemaTo(longPlain.c_str(), buffer), ARDB_E_INVALID_PATH);
   EXPECT_EQ(ArdbPathToSchemaTo(nullptr, buffer), ARDB_E_INVALID_PATH);

   EXPECT_STREQ(ArdbPathRangeEnd("/a/", buffer), "/a0");
   EXPECT_STREQ(ArdbPathRangeEnd("x", buffer), "0");
   EXPECT_EQ(ArdbPathRangeEnd("", buffer), nullptr);
   EXPECT_EQ(ArdbPathRangeEnd(longPlain.c_str(), buffer), nullptr);
}

TEST(ArdbPath, Predicates) {
   const struct {
      const char* path;
      bool element, mapElement, concrete, plain;
   } paths[] = {
       {"/a/#1/", true, false, true, false}, {"/a/#1", true, false, true, false},
       {"/a/##k/", true, true, true, false}, {"/a/#/b/", false, false, false, false},
       {"/a/##/", true, true, false, false}, {"/a/##x/", true, true, true, false},
       {"/a/b#/", false, false, true, true}, {"/a/b/", false, false, true, true},
       {"/", false, false, true, true},      {"", false, false, true, true},
       {nullptr, false, false, true, true},
   };
   for (const auto& p : paths) {
      EXPECT_EQ(ArdbPathIsElement(p.path), p.element) << Shown(p.path);
      EXPECT_EQ(ArdbPathIsMapElement(p.path), p.mapElement) << Shown(p.path);
      EXPECT_EQ(ArdbPathIsConcrete(p.path), p.concrete) << Shown(p.path);
      EXPECT_EQ(ArdbPathIsPlain(p.path), p.plain) << Shown(p.path);
   }

   const char* withKey = "/a/##k/b/";
   EXPECT_EQ(ArdbPathFindMapKey(withKey), withKey + 5);
   EXPECT_EQ(ArdbPathFindMapKey("/a/#k/"), nullptr);
   EXPECT_EQ(ArdbPathFindMapKey("##k/"), nullptr);

   const struct {
      const char* element;
      bool wildcard;
      const char* wildcardForm;
   } elements[] = {
       {"#", true, nullptr}, {"##", true, nullptr},  {"#1", false, "#"},   {"##k", false, "##"},
       {"###", false, "##"}, {"a#", false, nullptr}, {"", false, nullptr},
   };
   for (const auto& e : elements) {
      EXPECT_EQ(ArdbPathElemIsWildcard(e.element), e.wildcard) << e.element;
      EXPECT_EQ(Shown(ArdbPathElemWildcard(e.element)), Shown(e.wildcardForm)) << e.element;
   }

   EXPECT_TRUE(ArdbHasPrefix("/a/", "/a/b/"));
   EXPECT_FALSE(ArdbHasPrefix("/a/b/", "/a/"));
   EXPECT_TRUE(ArdbHasPrefix("", "x"));
   EXPECT_FALSE(ArdbHasPrefix(nullptr, "x"));
   EXPECT_FALSE(ArdbHasPrefix("x", nullptr));
   EXPECT_FALSE(ArdbStrEndsWith("/#/", "/a/b/x/"));
   EXPECT_TRUE(ArdbStrEndsWith("/#/", "/a/b/#/"));
   EXPECT_FALSE(ArdbStrEndsWith("/a/b/#/", "/#/"));
   EXPECT_FALSE(ArdbStrEndsWith(nullptr, "x"));

   const struct {
      const char* a;
      const char* b;
      bool equal;
   } equals[] = {
       {"x/y", "x/y/", true}, {"x/y/", "x/y", true},    {"x/y/", "x/y/", true},
       {"x//", "x", false},   {"x", "x//", false},      {"x/y", "x/z", false},
       {"x/y", "x", false},   {nullptr, nullptr, true}, {"x", nullptr, false},
   };
   for (const auto& e : equals) {
      EXPECT_EQ(ArdbPathEqual(e.a, e.b), e.equal) << Shown(e.a) << " = " << Shown(e.b);
   }
}

// A context as the context layer lays it out, over the default heap (the
// database handle begins with its heap table), at a given current path.
class FakeContext {
public:
   explicit FakeContext(const char* currentPath) {
      ArdbHeap_InitDefault(&_heap);
      _state.currentPath = ArdbHeap_Offset(&_heap, ArdbDbStrDup(&_heap, currentPath));
      _context.db = reinterpret_cast<ArdbDb*>(&_heap);
      _context.state = &_state;
   }
   ~FakeContext() { _heap.Free(&_heap, ArdbHeap_Ptr(&_heap, _state.currentPath)); }
   ArdbCtx* Get() { return &_context; }

private:
   ArdbHeap _heap;
   ArdbCtxState _state{};
   ArdbCtx _context{};
};

TEST(ArdbPath, CheckPath) {
   FakeContext context("/db/connection/#3/");
   char current[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(Ardb_GetCurrentPath(context.Get(), current), ARDB_OK);
   EXPECT_STREQ(current, "/db/connection/#3/");

   const struct {
      bool withContext;
      const char* path;
      const char* schema;
      bool matches;
   } cases[] = {
       {false, "/db/connection/#3/type/", "/db/connection/#/type/", true},
       {false, "/db/connection/#3/type", "/db/connection/#/type/", false},  // no trailing '/'
       {false, "/db/connection/#3/type/", "/db/connection/#/type", false},
       {false, "/db/connection/#3/type/", "/db/connection/#3/type/", false},
       {false, "", "/", false},                            // an empty path needs a context
       {false, "type/", "/db/connection/#/type/", false},  // cannot be made absolute
       {false, nullptr, "/", false},
       {true, "type/", "/db/connection/#/type/", true},
       {true, "", "/db/connection/#/", true},  // the current path itself
       {true, "../#4/", "/db/connection/#/", true},
       {true, "/m/##k/", "/m/##/", true},
       {true, "type", "/db/connection/#/type/", false},
       {true, "../../../../", "/", false},  // above the root
       {true, "type/", nullptr, false},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Ardb_CheckPath(c.withContext ? context.Get() : nullptr, c.path, c.schema),
                c.matches)
          << (c.withContext ? "context, " : "") << Shown(c.path) << " as " << Shown(c.schema);
   }
}

}  // namespace
