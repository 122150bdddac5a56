#include "fundix/main/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fundix/main/exception.h"

namespace Fundix::Service {
namespace {

using Names = std::vector<std::string>;

struct Scratch {
   Scratch() {
      CreateScratchConfig(config);
      config->GetRootView(root);
   }
   Ref<Config> config;
   Ref<Config::View> root;
};

template <class T>
std::string ReadError(Config::View* view, const std::string& key, T& value) {
   try {
      view->Get(key, value);
      return "";
   } catch (const NumberRangeException& e) {
      return std::string("range: ") + e.what();
   } catch (const NumberFormatException& e) {
      return e.what();
   }
}

TEST(ConfigViewTest, ReadsFallBackToTheDefaultsTree) {
   Scratch defaults;
   defaults.root->Set("net/port", "80");
   defaults.root->Set("net/host", "default");
   Scratch s;
   s.root->Set("net/host", "main");
   SetConfigDefaults(s.config.Get(), defaults.root.Get());

   int32_t port = 1;
   EXPECT_TRUE(s.root->Get("net/port", port));
   EXPECT_EQ(80, port);
   std::string host;
   EXPECT_TRUE(s.root->Get("net/host", host));
   EXPECT_EQ("main", host);
   std::string absent = "kept";
   EXPECT_FALSE(s.root->Get("net/absent", absent));
   EXPECT_EQ("kept", absent);
   EXPECT_FALSE(s.root->HasValue("net/absent"));
   EXPECT_TRUE(s.root->HasValue("net/port"));
   EXPECT_FALSE(s.root->HasValue("net"));  // an inner node has no value

   Ref<Config::View> net;
   EXPECT_TRUE(s.root->GetView("net", net));
   Ref<Config::View> unused;
   EXPECT_FALSE(net->GetView("port", unused));  // only in the defaults
   EXPECT_TRUE(net->Get("port", port));
   Names names;
   EXPECT_TRUE(net->GetChildNames("", names));
   EXPECT_EQ(Names{"host"}, names);

   // Later changes of either side do not reach the other.
   defaults.root->Set("net/port", "81");
   s.root->Set("net/port", "82");
   EXPECT_TRUE(defaults.root->Get("net/port", port));
   EXPECT_EQ(81, port);
   Ref<Config::View> defaultsOfS;
   EXPECT_TRUE(s.config->GetDefaultsView("net", defaultsOfS));
   EXPECT_TRUE(defaultsOfS->Get("port", port));
   EXPECT_EQ(80, port);
}

TEST(ConfigViewTest, TypedReadsConvertOrRefuse) {
   struct Case {
      const char* text;
      std::function<std::string(Config::View*)> read;
      const char* error;  // empty: read fine
   };
   auto int32 = [](int32_t expected) {
      return [expected](Config::View* v) {
         int32_t value = 7;
         std::string e = ReadError(v, "k", value);
         if (e.empty() && value != expected) return "got " + std::to_string(value);
         if (!e.empty() && value != 7) return std::string("value changed");
         return e;
      };
   };
   auto uint32 = [](uint32_t expected) {
      return [expected](Config::View* v) {
         uint32_t value = 7;
         std::string e = ReadError(v, "k", value);
         if (e.empty() && value != expected) return "got " + std::to_string(value);
         return e;
      };
   };
   auto int64 = [](int64_t expected) {
      return [expected](Config::View* v) {
         int64_t value = 7;
         std::string e = ReadError(v, "k", value);
         if (e.empty() && value != expected) return "got " + std::to_string(value);
         return e;
      };
   };
   auto real = [](double expected) {
      return [expected](Config::View* v) {
         double value = 7;
         std::string e = ReadError(v, "k", value);
         if (e.empty() && value != expected) return "got " + std::to_string(value);
         return e;
      };
   };
   auto boolean = [](bool expected) {
      return [expected](Config::View* v) {
         bool value = !expected;
         std::string e = ReadError(v, "k", value);
         if (e.empty() && value != expected) return std::string("wrong bool");
         return e;
      };
   };
   const char* notInt = "Config Value not an integer";
   const char* range = "range: Number range exception";
   const Case cases[] = {
      {"  42", int32(42), ""},
      {"+42", int32(42), ""},
      {"42 ", int32(0), notInt},
      {"4x", int32(0), notInt},
      {"abc", int32(0), notInt},
      {"   ", int32(0), notInt},
      {"", int32(0), ""},
      {"-2147483648", int32(INT32_MIN), ""},
      {"2147483647", int32(INT32_MAX), ""},
      {"2147483648", int32(0), range},
      {"4294967297", int32(0), range},
      {"4294967295", uint32(UINT32_MAX), ""},
      {"-1", uint32(0), range},
      {"4294967296", uint32(0), range},
      {"9223372036854775807", int64(INT64_MAX), ""},
      {"-9223372036854775808", int64(INT64_MIN), ""},
      {"9223372036854775808", int64(0), range},
      {"-9223372036854775809", int64(0), range},
      {"1.5", real(1.5), ""},
      {"-2e3", real(-2000), ""},
      {"", real(0), ""},
      {"1.5x", real(0), "Config value not a double"},
      {"1e400", real(0), range},
      {"1e-400", real(0), range},
      {"4.9406564584124654e-324", real(std::numeric_limits<double>::denorm_min()), ""},
      {"TRUE", boolean(true), ""},
      {"False", boolean(false), ""},
      {" true", boolean(true), "Config Value not a boolean"},
      {"yes", boolean(true), "Config Value not a boolean"},
   };
   for (const Case& c : cases) {
      Scratch s;
      s.root->Set("k", c.text);
      EXPECT_EQ(c.error, c.read(s.root.Get())) << "'" << c.text << "'";
   }
}

TEST(ConfigViewTest, WritesReadBackExactly) {
   Scratch s;
   const double doubles[] = {1234567.0, 0.1, 1.0 / 3, 1e300, -2.5e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), 123456789012345678.0};
   for (double d : doubles) {
      s.root->Set("d", d);
      double back = 0;
      ASSERT_TRUE(s.root->Get("d", back));
      EXPECT_EQ(0, std::memcmp(&d, &back, sizeof d)) << d;
   }
   s.root->Set("d", 1234567.0);
   std::string text;
   s.root->Get("d", text);
   EXPECT_EQ("1234567", text);

   s.root->Set("i", static_cast<int32_t>(-5));
   s.root->Set("l", static_cast<int64_t>(INT64_MIN));
   s.root->Set("b", true);
   s.root->Set("c", "text");
   int64_t l = 0;
   s.root->Get("l", l);
   EXPECT_EQ(INT64_MIN, l);
   s.root->Get("i", text);
   EXPECT_EQ("-5", text);
   s.root->Get("b", text);
   EXPECT_EQ("true", text);
}

TEST(ConfigViewTest, SetRefusesPathsThroughValuesAndNodesWithChildren) {
   struct Case {
      std::vector<std::pair<const char*, const char*>> before;
      const char* key;
      const char* error;
   } cases[] = {
      {{{"a/b", "1"}}, "a", "Invalid argument : Config::View::Set failed. Node a already has a child."},
      {{{"a", "2"}}, "a/b",
       "Invalid argument : Cannot create path a/b. Element a already has value 2"},
      {{{"x[1]", "2"}}, "x[1]/y/z",
       "Invalid argument : Cannot create path x[1]/y/z. Element x[1] already has value 2"},
      {{}, "a/b[x", "Invalid argument"},
      {{}, "a[/b", "Invalid argument"},
   };
   for (const Case& c : cases) {
      Scratch s;
      for (const auto& p : c.before) s.root->Set(p.first, p.second);
      Names before;
      s.root->GetChildNames("", before);
      try {
         s.root->Set(c.key, "v");
         ADD_FAILURE() << c.key;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(c.error, e.what());
      }
      Names after;
      s.root->GetChildNames("", after);
      EXPECT_EQ(before, after) << c.key;  // nothing left behind
   }
}

TEST(ConfigViewTest, PathsIgnoreExtraSlashesAndIdsSortAsText) {
   Scratch s;
   s.root->Set("/a//b/", "1");
   std::string value;
   EXPECT_TRUE(s.root->Get("a/b", value));
   s.root->Set("h[0001]", "1");
   s.root->Set("h[0000]", "0");
   s.root->Set("h", "plain");
   s.root->Set("h[]", "empty id");
   s.root->Set("g", "g");
   Names names;
   EXPECT_TRUE(s.root->GetChildNames("", names));
   EXPECT_EQ((Names{"a", "g", "h", "h[]", "h[0000]", "h[0001]"}), names);
   EXPECT_TRUE(s.root->GetChildNames("/", "h", names));
   EXPECT_EQ((Names{"h", "h[]", "h[0000]", "h[0001]"}), names);
   EXPECT_FALSE(s.root->GetChildNames("", "none", names));
   EXPECT_TRUE(names.empty());
   EXPECT_TRUE(s.root->Get("h[]", value));
   EXPECT_EQ("empty id", value);
}

TEST(ConfigViewTest, NextElementIds) {
   struct Case {
      std::vector<const char*> existing;
      const char* key;
      const char* id;  // null: InvalidArgumentException
   } cases[] = {
      {{}, "hosts/host", "0000"},
      {{"hosts/host[0000]"}, "hosts/host", "0001"},
      {{"hosts/host[0000]", "hosts/host[0041]"}, "hosts/host/", "0042"},
      {{"hosts/host[9999]"}, "hosts/host", "99990000"},
      {{"hosts/host[9999]", "hosts/host[99990000]"}, "hosts/host", "99990001"},
      {{"hosts/host[ab]"}, "hosts/host", "ab0000"},
      {{"hosts/host[x12a]"}, "hosts/host", "x12a0000"},
      {{"hosts/other[0003]"}, "hosts/host", "0000"},
      {{"host[0004]"}, "host", "0005"},
      {{"hosts/host"}, "hosts/host", nullptr},
      {{}, "//", nullptr},
   };
   for (const Case& c : cases) {
      Scratch s;
      for (const char* key : c.existing) s.root->Set(key, "v");
      std::string id = "unset";
      if (c.id == nullptr) {
         EXPECT_THROW(s.root->GetNextElementId(c.key, id), InvalidArgumentException) << c.key;
      } else {
         s.root->GetNextElementId(c.key, id);
         EXPECT_EQ(c.id, id) << c.key;
      }
   }
}

TEST(ConfigViewTest, RemoveTakesEmptiedSectionsAlongAndViewsFollow) {
   Scratch s;
   s.root->Set("a/b/c", "1");
   s.root->Set("x/y", "2");
   s.root->Set("x/z", "3");
   Ref<Config::View> b;
   s.root->GetView("a/b", b);
   EXPECT_TRUE(b->HasValue("c"));
   EXPECT_FALSE(s.root->Remove("a/none"));
   EXPECT_TRUE(s.root->Remove("a/b/c"));
   Names names;
   s.root->GetChildNames("", names);
   EXPECT_EQ(Names{"x"}, names);
   EXPECT_FALSE(b->HasValue("c"));
   s.root->Set("a/b/c", "again");
   std::string value;
   EXPECT_TRUE(b->Get("c", value));  // the view finds the new node
   EXPECT_EQ("again", value);
   EXPECT_TRUE(s.root->Remove("x/y"));
   s.root->GetChildNames("x", names);
   EXPECT_EQ(Names{"z"}, names);
   // A view's writes create its own path.
   Ref<Config::View> fresh;
   EXPECT_FALSE(s.root->GetView("new/section", fresh));
   fresh->Set("k", "v");
   EXPECT_TRUE(s.root->Get("new/section/k", value));
   EXPECT_TRUE(s.root->Remove("/"));
   EXPECT_FALSE(s.root->GetChildNames("", names));
   s.root->Set("after", "1");
   EXPECT_TRUE(s.root->HasValue("after"));
}

TEST(ConfigViewTest, MergeKeepsOrReplacesAndAddsMissingKeys) {
   for (bool keep : {true, false}) {
      Scratch target;
      target.root->Set("a", "target");
      target.root->Set("s/x", "tx");
      Scratch source;
      source.root->Set("a", "source");
      source.root->Set("b", "new");
      source.root->Set("s/y", "sy");
      source.root->Set("s/arr[0000]/v", "deep");
      target.root->Merge(source.root.Get(), keep);
      std::string value;
      target.root->Get("a", value);
      EXPECT_EQ(keep ? "target" : "source", value);
      EXPECT_TRUE(target.root->Get("b", value));
      EXPECT_TRUE(target.root->Get("s/x", value));
      EXPECT_TRUE(target.root->Get("s/y", value));
      EXPECT_TRUE(target.root->Get("s/arr[0000]/v", value));
      EXPECT_EQ("deep", value);
      // The copy is the target's own.
      source.root->Set("s/arr[0000]/v", "changed");
      target.root->Get("s/arr[0000]/v", value);
      EXPECT_EQ("deep", value);
   }
   Scratch target;
   target.root->Set("a", "1");
   target.root->Set("s/x", "1");
   Scratch source;
   source.root->Set("a/b", "1");
   try {
      target.root->Merge(source.root.Get(), true);
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : merge target expected a value at a", e.what());
   }
   Scratch other;
   other.root->Set("s", "flat");
   try {
      target.root->Merge(other.root.Get(), true);
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : merge target did not expect a value at s", e.what());
   }
}

TEST(ConfigViewTest, AddChildMovesATreeAndAssignCopiesOne) {
   Scratch s;
   Scratch other;
   other.root->Set("p/q", "1");
   other.root->Set("r", "2");
   s.root->AddChild("x", other.config.Get());
   std::string value;
   EXPECT_TRUE(s.root->Get("x/p/q", value));
   EXPECT_TRUE(s.root->Get("x/r", value));
   Names names;
   EXPECT_FALSE(other.root->GetChildNames("", names));
   EXPECT_THROW(s.root->AddChild("x", other.config.Get()), AlreadyExistsException);
   EXPECT_THROW(s.root->AddChild("/", other.config.Get()), InvalidArgumentException);
   EXPECT_THROW(s.root->AddChild("y", s.config.Get()), InvalidArgumentException);

   Scratch copy;
   copy.root->Set("old", "gone");
   Ref<Config::View> x;
   s.root->GetView("x", x);
   copy.root->Assign("/", x.Get());
   copy.root->GetChildNames("", names);
   EXPECT_EQ((Names{"p", "r"}), names);
   copy.root->Assign("branch", x.Get());
   copy.root->GetChildNames("", names);
   EXPECT_EQ(Names{"branch"}, names);
   EXPECT_TRUE(copy.root->Get("branch/p/q", value));
   // Assigning an enclosing view of the same tree copies a snapshot of it
   // (taken after this view was cleared), so the copy ends.
   Ref<Config::View> p;
   s.root->GetView("x/p", p);
   p->Assign("inner", x.Get());
   EXPECT_TRUE(s.root->Get("x/p/inner/r", value));
   s.root->GetChildNames("x/p/inner/p", names);
   EXPECT_EQ(Names{"inner"}, names);
   EXPECT_FALSE(s.root->GetChildNames("x/p/inner/p/inner", names));
}

TEST(ConfigViewTest, ScratchConfigHasNoFileAndViewsOutliveIt) {
   Ref<Config::View> survivor;
   {
      Scratch s;
      EXPECT_TRUE(s.config->IsScratch());
      EXPECT_EQ(0, s.config->GetReserved());
      EXPECT_THROW(s.config->Load(), NotSupportedException);
      EXPECT_THROW(s.config->Save(), NotSupportedException);
      s.root->Set("a/b", "1");
      s.config->GetView("a", survivor);
   }
   std::string value;
   EXPECT_FALSE(survivor->Get("b", value));
}

}  // namespace
}  // namespace Fundix::Service
