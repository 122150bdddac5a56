/*
 * Tests the file forms of a configuration from end to end: XML, flat, properties and gzip,
 * together with the backends that read and replace the files. Most tests load text from a string
 * or a temporary directory, turn the resulting tree into text with one of the dump helpers and
 * compare that with a literal or with the tree after a save and a second load. The external tools
 * xmllint and gzip serve as independent judges of the written files, so they must be installed
 * where the tests run.
 */
#include "fundix/main/fileConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fundix/main/config.h"
#include "fundix/main/configBackend.h"
#include "fundix/main/configBase.h"
#include "fundix/main/exception.h"
#include "fundix/main/gzippedFile.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"
#include "fundix/xml/xmlParser.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

namespace Fundix::Service {
namespace {

using Names = std::vector<std::string>;
using TrevaloTesting::TempDir;

// Replaces what the file held before; binary mode keeps the bytes as given.
void WriteFile(const std::string& path, const std::string& text) {
   std::ofstream out(path, std::ios::binary);
   out << text;
}

// A file that cannot be opened reads as the empty string.
std::string ReadFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

// Follows links, so a link whose target is absent counts as not existing.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// 0 means the command succeeded. In a pipeline the status, like the appended redirection, is that
// of the last command.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The main tree as "key=value" lines, in child order.
void Dump(Config::View* view, const std::string& key, std::string& out) {
   Names names;
   std::string value;
   // A node with children is descended into and its own value is not printed; DumpNodes is the
   // helper that shows such values.
   if (view->GetChildNames(key, names)) {
      // The root has the empty key, so its child log becomes "/log" and the one below
      // "/log/level".
      for (const std::string& name : names) Dump(view, key + "/" + name, out);
   } else if (view->Get(key, value)) {
      out += key + "=" + value + "\n";
   }
}

std::string Dump(Config* config) {
   Ref<Config::View> root;
   config->GetRootView(root);
   std::string out;
   Dump(root.Get(), "", out);
   return out;
}

// Covers the ways a value can be written: plain, padded with blanks, quoted to keep its blanks,
// empty, blank and an empty pair of quotes, besides siblings of one name told apart by their id.
const char kQordCfg[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- configuration of the management server -->
<ConfigRoot>
  <log>
    <level>verbose</level>
    <directory>" /var/log/qord "</directory>
  </log>
  <fundix>
    <threadPool>
      <useAsio>false</useAsio>
      <maxThreads> 12 </maxThreads>
    </threadPool>
    <http>
      <defaultClientPoolSize>30</defaultClientPoolSize>
    </http>
  </fundix>
  <alternateLog id="0000"><name>audit</name></alternateLog>
  <alternateLog id="0001"><name>perf</name><fileLevel>trivia</fileLevel></alternateLog>
  <empty/>
  <blank>   </blank>
  <quoted>""</quoted>
</ConfigRoot>
)";

// Follows values through three sources: the file, the defaults behind it, and the caller's own
// variable when neither has the key.
TEST(XmlConfigTest, QordCfgLoadsOverScratchDefaults) {
   TempDir dir;
   WriteFile(dir / "qord.cfg", kQordCfg);
   Ref<Config> defaults;
   CreateScratchConfig(defaults);
   Ref<Config::View> d;
   defaults->GetRootView(d);
   d->Set("log/name", "Trevalo");
   d->Set("log/level", "info");
   d->Set("fundix/ssl/libraryPath", "/usr/lib/tamsic-qor/");
   d->Set("fundix/http/defaultClientReadTimeoutSeconds", static_cast<int32_t>(300));

   Ref<Config> config;
   CreateXmlConfig(dir / "qord.cfg", -1, 0, config);
   config->Load();
   SetConfigDefaults(config.Get(), d.Get());
   // Changed after the defaults were handed over; the lookup of log/name below still gives
   // "Trevalo", so later changes do not show through.
   d->Set("log/name", "changed later");

   Ref<Config::View> pool;
   EXPECT_TRUE(config->GetView("fundix/threadPool", pool));
   // Starts as true, so the false below can only have come from the file.
   bool useAsio = true;
   EXPECT_TRUE(pool->Get("useAsio", useAsio));
   EXPECT_FALSE(useAsio);
   int32_t maxThreads = 0;
   EXPECT_TRUE(pool->Get("maxThreads", maxThreads));  // the blanks around the text go
   EXPECT_EQ(12, maxThreads);
   Ref<Config::View> http;
   config->GetView("fundix/http", http);
   // The start values differ from the expected ones where a source exists: 20 becomes the file's
   // 30 and 0 becomes the default 300. The ticket timeout is in neither source, so Get returns
   // false and 120 stays.
   int32_t poolSize = 20;
   int32_t readTimeout = 0;
   int32_t ticketTimeout = 120;
   EXPECT_TRUE(http->Get("defaultClientPoolSize", poolSize));
   EXPECT_TRUE(http->Get("defaultClientReadTimeoutSeconds", readTimeout));
   EXPECT_FALSE(http->Get("sessionTicketTimeoutSeconds", ticketTimeout));
   EXPECT_EQ(30, poolSize);
   EXPECT_EQ(300, readTimeout);
   EXPECT_EQ(120, ticketTimeout);

   Ref<Config::View> root;
   config->GetRootView(root);
   std::string text;
   EXPECT_TRUE(root->Get("log/name", text));
   EXPECT_EQ("Trevalo", text);
   // Set in both places, "info" in the defaults and "verbose" in the file; the file wins.
   EXPECT_TRUE(root->Get("log/level", text));
   EXPECT_EQ("verbose", text);
   EXPECT_TRUE(root->Get("log/directory", text));
   // The quotes are taken off and the blanks inside them stay, unlike the unquoted " 12 " above.
   EXPECT_EQ(" /var/log/qord ", text);
   EXPECT_TRUE(root->Get("empty", text));
   EXPECT_EQ("", text);
   EXPECT_TRUE(root->Get("blank", text));
   EXPECT_EQ("", text);
   EXPECT_TRUE(root->Get("quoted", text));
   EXPECT_EQ("", text);
   Names names;
   // Repeated elements are listed with their id in brackets, and that form is also the key to
   // reach them.
   EXPECT_TRUE(root->GetChildNames("", "alternateLog", names));
   EXPECT_EQ((Names{"alternateLog[0000]", "alternateLog[0001]"}), names);
   EXPECT_TRUE(root->Get("alternateLog[0001]/fileLevel", text));
   EXPECT_EQ("trivia", text);
}

// Saves values that need quoting or escaping and expects the same tree back, with both flag
// values.
TEST(XmlConfigTest, SavedFilesPassXmllintAndLoadBackTheSameTree) {
   for (int32_t flags : {0, 1}) {
      TempDir dir;
      std::string path = dir / "saved.cfg";
      Ref<Config> config;
      CreateXmlConfig(path, -1, flags, config);
      Ref<Config::View> root;
      config->GetRootView(root);
      root->Set("log/level", "info");
      root->Set("text/blanks", "  two blanks each side  ");
      root->Set("text/quoted", "\"already quoted\"");
      root->Set("text/quote", "\"");
      root->Set("text/markup", "<a href=\"x\">&amp;</a>'");
      root->Set("text/newline", "first\nsecond");
      // The literal is split before the "e" because a hex escape takes as many hex digits as
      // follow and would swallow it.
      root->Set("text/utf8", "Gr\xC3\xBC\xC3\x9F" "e");
      root->Set("text/empty", "");
      root->Set("hosts/host[0000]/name", "one");
      root->Set("hosts/host[0001]/name", "two");
      config->Save();
      EXPECT_FALSE(Exists(path + ".tmp"));
      EXPECT_EQ(0, Shell("xmllint --noout '" + path + "'")) << ReadFile(path);
      std::string saved = ReadFile(path);
      // The root element is the very first text, with no XML declaration before it.
      EXPECT_EQ(0u, saved.find("<ConfigRoot>")) << saved;
      // Flag value 0 writes one element per line with two blanks per level; 1 leaves the
      // indentation out.
      EXPECT_EQ(flags == 0, saved.find("\n  <hosts>") != std::string::npos) << saved;

      Ref<Config> again;
      CreateXmlConfig(path, -1, flags, again);
      again->Load();
      EXPECT_EQ(Dump(config.Get()), Dump(again.Get()));
   }
}

// A failed load must name its cause and keep the nodes read before the error.
TEST(XmlConfigTest, RootNameIsKeptAndFormatErrorsNameTheirCause) {
   std::string text = "<MyRoot><a>1</a></MyRoot>";
   Ref<Config> config;
   // The string is both source and target: Load reads it and Save writes the new text back into
   // it.
   CreateXmlConfigFromString(&text, config);
   config->Load();
   config->Save();
   EXPECT_EQ(0u, text.find("<MyRoot>")) << text;

   // A null detail means the load succeeds. The kept dump is sorted by name, so host comes before
   // x although x is first in the file. With a duplicate the first value "a" stays, and text after
   // a comment replaces the text before it.
   struct Case {
      const char* xml;
      const char* detail;
      const char* kept;  // the dump of what stays
   } cases[] = {
      {"<r><host id='0000'>a</host><host id='0001'>b</host></r>", nullptr,
       "/host[0000]=a\n/host[0001]=b\n"},
      {"<r><x>1</x><host>a</host><host>b</host></r>", "Duplicate child: host",
       "/host=a\n/x=1\n"},
      {"<r><x>1</x><p><a/>text<b/></p></r>", "Node has both value and children", "/x=1\n"},
      {"<r><p>text<a/></p></r>", "Node has both value and children", ""},
      {"<r><p>one<!-- c -->two</p></r>", nullptr, "/p=two\n"},
      {"<r><p><![CDATA[ignored]]></p></r>", nullptr, "/p=\n"},
   };
   for (const Case& c : cases) {
      std::string xml = c.xml;
      Ref<Config> parsed;
      CreateXmlConfigFromString(&xml, parsed);
      if (c.detail == nullptr) {
         parsed->Load();
      } else {
         try {
            parsed->Load();
            ADD_FAILURE() << c.xml;
         } catch (const FileFormatException& e) {
            EXPECT_EQ(c.detail, e.GetDetail());
            EXPECT_EQ(std::string("File Format Exception: ") + c.detail, e.what());
         }
      }
      // Checked after failed loads too, so the table also fixes what an error leaves behind.
      EXPECT_EQ(c.kept, Dump(parsed.Get())) << c.xml;
   }
   // Tags that do not match are the parser's own error, a different type from the format errors
   // above.
   std::string bad = "<r><a></r>";
   CreateXmlConfigFromString(&bad, config);
   EXPECT_THROW(config->Load(), Xml::XMLParseException);
}

// The main tree node by node, the root's value and the names as stored.
void DumpNodes(const ConfigBase::Node* node, std::string& out) {
   // Writes a node as its name, id and value followed by its children: a root with one host of id
   // 0000 and value a gives "<<host[0000]=a>>", as the root's name is empty. An id or value that
   // is absent prints nothing, while an empty value prints "=".
   out += "<" + node->_name;
   if (node->_id.has_value()) out += "[" + *node->_id + "]";
   if (node->_val.has_value()) out += "=" + *node->_val;
   for (const Ref<ConfigBase::Node>& child : node->_children) DumpNodes(child.Get(), out);
   out += ">";
}

std::string DumpNodes(Config* config) {
   Ref<Config::View> root;
   config->GetRootView(root);
   std::string out;
   // Reaches behind the public view to the node itself, because the views do not show a root's
   // value in the other dump.
   DumpNodes(dynamic_cast<ConfigBase::ViewBase*>(root.Get())->GetNode(), out);
   return out;
}

// Trees that a save once wrote in a form that loads back otherwise: a root
// holding the empty value (written as an empty root, which loads without
// one) and names that begin with ":" (the reader takes what precedes the
// first ":" for a prefix and drops the colon of an empty one).
TEST(XmlConfigTest, SavedTreesLoadBackEqual) {
   const char* const files[] = {
       "<r>\"\"</r>",         "<r>\" \"</r>",
       "<r><::a>1</::a></r>", "<r><::>x</::><a:b:>y</a:b:><:c:>z</:c:></r>",
       "<::r><a/></::r>",
   };
   for (const char* file : files) {
      SCOPED_TRACE(file);
      std::string text = file;
      Ref<Config> loaded;
      CreateXmlConfigFromString(&text, loaded);
      loaded->Load();
      // Both layouts are tried, since the blanks that indentation adds must not turn into values.
      for (bool indent : {true, false}) {
         std::string saved = file;
         // Built directly because the factory for strings has no parameter for the indentation.
         Ref<Config> copy = new XmlConfigImpl(new StringConfigBackend(&saved), indent);
         copy->Load();
         copy->Save();
         Ref<Config> back;
         CreateXmlConfigFromString(&saved, back);
         back->Load();
         EXPECT_EQ(DumpNodes(loaded.Get()), DumpNodes(back.Get())) << saved;
      }
   }
}

TEST(XmlConfigTest, AKeyThatIsNoXmlNameIsRefusedAndTheFileKept) {
   // Each key breaks the name rules in its own way: a blank, a leading digit, a "<", an id without
   // a name, a leading "-", and a UTF-8 sequence cut after its first byte.
   const char* const keys[] = {"a b", "1st", "a<b", "x/[0001]", "-a", "caf\xC3"};
   TempDir dir;
   const std::string path = dir / "saved.cfg";
   for (const char* key : keys) {
      SCOPED_TRACE(key);
      // Written anew for each key, so one key's outcome cannot hide another's.
      WriteFile(path, "<ConfigRoot><kept>1</kept></ConfigRoot>\n");
      Ref<Config> config;
      CreateXmlConfig(path, -1, 0, config);
      Ref<Config::View> root;
      config->GetRootView(root);
      // A valid key beside the bad one shows that a single bad name refuses the whole save.
      root->Set("fine", "v");
      root->Set(key, "v");
      try {
         config->Save();
         ADD_FAILURE() << "saved";
      } catch (const InvalidArgumentException& e) {
         EXPECT_NE(std::string::npos, std::string(e.what()).find("it is not an XML name"))
             << e.what();
      }
      // The old content is compared in full, so even a partial write would be noticed.
      EXPECT_EQ("<ConfigRoot><kept>1</kept></ConfigRoot>\n", ReadFile(path));
   }
}

// Nesting as deep as the parser's depth limit (8192 by default) loads;
// deeper nesting, even 50,000 levels, is a format error like any other
// instead of a crash.
TEST(XmlConfigTest, NestingPastTheParsersDepthLimitIsAFormatError) {
   // nested(2) gives "<r><a><a>v</a></a><after/></r>". The element after the chain shows that
   // reading goes on once the nesting has closed.
   auto nested = [](int depth) {
      std::string text = "<r>";
      for (int i = 0; i < depth; i++) text += "<a>";
      text += "v";
      for (int i = 0; i < depth; i++) text += "</a>";
      return text + "<after/></r>";
   };
   // With the root, 8193 elements are open at the deepest point and the file still loads, so the
   // limit does not count the root.
   std::string text = nested(8192);
   Ref<Config> config;
   CreateXmlConfigFromString(&text, config);
   config->Load();
   Ref<Config::View> root;
   config->GetRootView(root);
   std::string path = "a";
   // The path starts with one "a", so the loop adds the other 8191.
   for (int i = 1; i < 8192; i++) path += "/a";
   std::string value;
   EXPECT_TRUE(root->Get(path, value));
   EXPECT_EQ("v", value);

   // 8193 is the first depth past the limit; 50000 is far beyond it.
   for (int depth : {8193, 50000}) {
      SCOPED_TRACE(depth);
      text = nested(depth);
      CreateXmlConfigFromString(&text, config);
      try {
         config->Load();
         ADD_FAILURE() << "loaded";
      } catch (const FileFormatException& e) {
         EXPECT_EQ("Elements nested deeper than 8192 levels", e.GetDetail());
      }
      // Just the bare root is left: none of the refused nesting stays in the tree.
      EXPECT_EQ("<>", DumpNodes(config.Get()));
   }
}

// Loading many sibling keys costs n log n whatever their order: the keys
// of a file in descending order (each one sorting before all the others)
// take about as long as in ascending order. Thread CPU time of the better
// of two loads each; the bound leaves room for a loaded machine, far below
// the factor of twenty and more that inserting into a sorted array costs.
TEST(XmlConfigTest, ManySiblingKeysLoadInAnyOrderAlike) {
   constexpr int kKeys = 200000;
   auto file = [](bool descending) {
      std::string text = "<ConfigRoot>";
      for (int i = 0; i < kKeys; i++) {
         char key[32];
         // Six digits with leading zeros make the order of the names the order of the numbers. The
         // first key is k000000 ascending and k199999 descending.
         std::snprintf(key, sizeof key, "k%06d", descending ? kKeys - 1 - i : i);
         text += std::string("<") + key + ">1</" + key + ">";
      }
      return text + "</ConfigRoot>";
   };
   auto cpuMicros = [] {
      struct timespec now;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      // Widened before the multiplication so the product is 64 bits wide; 2 s and 500000000 ns
      // give 2500000.
      return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
   };
   // One load each where the sanitizers make every load several times slower.
#ifdef TREVALO_SANITIZER_BUILD
   constexpr int kRuns = 1;
#else
   constexpr int kRuns = 2;
#endif
   auto load = [&](std::string text) {
      int64_t best = INT64_MAX;
      for (int run = 0; run < kRuns; run++) {
         // Each run reads its own copy, made before the clock starts so that it does not count.
         std::string copy = text;
         Ref<Config> config;
         CreateXmlConfigFromString(&copy, config);
         int64_t start = cpuMicros();
         config->Load();
         best = std::min(best, cpuMicros() - start);
         Names names;
         Ref<Config::View> root;
         config->GetRootView(root);
         EXPECT_TRUE(root->GetChildNames("", names));
         EXPECT_EQ(static_cast<size_t>(kKeys), names.size());
         // The smallest name comes first for both files, so the children are in sorted order
         // whatever the order of loading.
         EXPECT_EQ("k000000", names.front());
      }
      return best;
   };
   const int64_t ascending = load(file(false));
   const int64_t descending = load(file(true));
   // An ascending time of 100000 allows 600000 for descending. The fixed 200000 keeps the bound
   // from becoming too tight when the ascending load is very fast.
   EXPECT_LT(descending, 4 * ascending + 200000)
       << "CPU microseconds: ascending " << ascending << ", descending " << descending;
}

// An absent file is no error for a plain XML configuration, and a configuration that was not
// loaded saves under the root name "ConfigRoot".
TEST(XmlConfigTest, AMissingFileLoadsEmptyAndANewConfigSavesConfigRoot) {
   TempDir dir;
   Ref<Config> config;
   CreateXmlConfig(dir / "absent.cfg", -1, 0, config);
   config->Load();
   EXPECT_EQ("", Dump(config.Get()));
   std::string text;
   CreateXmlConfigFromString(&text, config);
   Ref<Config::View> root;
   config->GetRootView(root);
   root->Set("k", "v");
   config->Save();
   EXPECT_EQ(0u, text.find("<ConfigRoot>")) << text;
   // The refusal depends on the name: the gzip tests below pass the same flags with "qord.cfg" and
   // are accepted.
   EXPECT_THROW(CreateXmlConfig(dir / "a.gzip.cfg", -1, 2, config), InvalidArgumentException);
}

TEST(FlatConfigTest, LinesLoadAndSaveRoundTrips) {
   // Lines without two quotes or without a key are ignored. The value runs from the first to the
   // last quote, so "x"y" gives x"y, and text outside the quotes, the carriage return included, is
   // dropped. Keys lose their outer blanks.
   std::string text =
      "/log/level = \"info\"\n"
      "/hosts/host[0000]/name = \"a\"\n"
      "\n"
      "three = \"x\"y\"\n"
      "noquotes = plain\n"
      "onequote = \"half\n"
      "= \"no key\"\n"
      "  spaced key  = ignored \"inner  \" ignored\n"
      "/log/empty = \"\"\r\n";
   Ref<Config> config;
   CreateFlatConfigFromString(&text, config);
   config->Load();
   EXPECT_EQ(
      "/hosts/host[0000]/name=a\n/log/empty=\n/log/level=info\n/spaced key=inner  \n"
      "/three=x\"y\n",
      Dump(config.Get()));

   std::string saved;
   Ref<Config> out;
   CreateFlatConfigFromString(&saved, out);
   Ref<Config::View> root;
   out->GetRootView(root);
   Ref<Config::View> source;
   config->GetRootView(source);
   // Copies the loaded tree into a second configuration, so the text checked below comes from the
   // writer alone.
   root->Assign("/", source.Get());
   out->Save();
   EXPECT_EQ(
      "/hosts/host[0000]/name = \"a\"\n/log/empty = \"\"\n/log/level = \"info\"\n"
      "/spaced key = \"inner  \"\n/three = \"x\"y\"\n",
      saved);
   Ref<Config> back;
   CreateFlatConfigFromString(&saved, back);
   back->Load();
   EXPECT_EQ(Dump(config.Get()), Dump(back.Get()));
}

// The separator joins the path when writing, and the root contributes one in front: a/b is saved
// as ".a.b".
TEST(FlatConfigTest, FilesWithAnotherSeparatorJoinKeysWithIt) {
   TempDir dir;
   Ref<Config> config;
   CreateFlatConfig(dir / "dots.cfg", std::string("."), config);
   Ref<Config::View> root;
   config->GetRootView(root);
   root->Set("a/b", "1");
   config->Save();
   EXPECT_EQ(".a.b = \"1\"\n", ReadFile(dir / "dots.cfg"));
   config->Load();
   // Reading does not split at the separator, so the saved key comes back as one child with the
   // name ".a.b".
   EXPECT_EQ("/.a.b=1\n", Dump(config.Get()));
}

TEST(PropertiesConfigTest, EscapesCommentsAndRefusedLines) {
   TempDir dir;
   WriteFile(dir / "p.properties",
             "a.b = x\\u0041\n"
             "a = b\\\n"
             "k\\ey = v\n"
             "# c = d\n"
             " # e = f\n"
             "esc = \\t\\:\\=\\!\\#\\\\\\ x\\n\n"
             "blanks = \\ \\ y\n"
             "cut.blank = y\\ \n"
             "bad.hex = \\u00G1\n"
             "short.hex = \\u41\n"
             "odd = \\q\n"
             "path/key = v\n"
             "lone = \\uD800z\n");
   Ref<Config> config;
   CreatePropertiesConfig(dir / "p.properties", config);
   // Must exist before Load, as the warning it looks for is logged while the lone surrogate is
   // converted; that surrogate becomes "?".
   TrevaloTesting::LogCapture capture("warning");
   config->Load();
   EXPECT_EQ(
      "/# e=f\n/a.b=xA\n/blanks=y\n/esc=:=!#\\ x\n/lone=?z\n/path/key=v\n",
      Dump(config.Get()));
   EXPECT_NE(std::string::npos,
             capture.Records().find("[warning] UTF16ToUTF8: Invalid UTF-16 sequence"));
   EXPECT_THROW(config->Save(), NotSupportedException);
   EXPECT_TRUE(Exists(dir / "p.properties.tmp"));  // opened, never committed
}

// Follows one path through a first save, a replacement, a failed save and a save over a planted
// link.
TEST(FileConfigBackendTest, SavesReplaceTheTargetOnlyWhenComplete) {
   TempDir dir;
   std::string path = dir / "qord.cfg";
   Ref<Config> config;
   CreateXmlConfig(path, 16, 0, config);
   Ref<Config::View> root;
   config->GetRootView(root);
   root->Set("k", std::string(100, 'x'));
   config->Save();
   struct stat st;
   ASSERT_EQ(0, stat(path.c_str(), &st));
   // The mask drops the file type bits. A new file can be read and written by its owner alone.
   EXPECT_EQ(0600u, st.st_mode & 07777);
   EXPECT_FALSE(Exists(path + ".tmp"));

   // An existing target keeps its permissions.
   chmod(path.c_str(), 0640);
   root->Set("k", "second");
   config->Save();
   ASSERT_EQ(0, stat(path.c_str(), &st));
   EXPECT_EQ(0640u, st.st_mode & 07777);
   EXPECT_FALSE(Exists(path + ".tmp"));
   // Taken after the last good save, for the comparison with what the failed one leaves.
   std::string before = ReadFile(path);

   // A failed save leaves the old file byte for byte, its temporary beside.
   Ref<Config> properties;
   // Points at the same path, but its writer refuses to write nodes, so the save stops after the
   // temporary file is opened and before it replaces the target.
   CreatePropertiesConfig(path, properties);
   EXPECT_THROW(properties->Save(), NotSupportedException);
   EXPECT_EQ(before, ReadFile(path));
   EXPECT_TRUE(Exists(path + ".tmp"));

   // A link planted as the temporary file is replaced, never written
   // through.
   WriteFile(dir / "victim", "untouched");
   // The failed save left its temporary file, and symlink fails when the name is taken.
   unlink((path + ".tmp").c_str());
   ASSERT_EQ(0, symlink((dir / "victim").c_str(), (path + ".tmp").c_str()));
   root->Set("k", "third");
   config->Save();
   EXPECT_EQ("untouched", ReadFile(dir / "victim"));
   // Read back through the configuration to show that the third save did reach the real target.
   config->Load();
   std::string value;
   root->Get("k", value);
   EXPECT_EQ("third", value);
}

TEST(FileConfigBackendTest, AFailedRenameLeavesTheTemporaryFile) {
   TempDir dir;
   std::string path = dir / "target";
   // A regular file cannot be renamed onto a directory, so the last step fails whatever rights the
   // test runs with.
   ASSERT_EQ(0, mkdir(path.c_str(), 0700));
   WriteFile(path + "/inside", "x");
   Ref<Config> config;
   CreateXmlConfig(path, -1, 0, config);
   try {
      config->Save();
      ADD_FAILURE();
   } catch (const SystemException& e) {
      // The message names the target first and then the temporary file, which stays so the new
      // content is not lost.
      EXPECT_EQ("Failed to replace " + path + " with " + path + ".tmp", e.what());
   }
   EXPECT_TRUE(Exists(path + ".tmp"));
}

TEST(FileConfigBackendTest, OneReaderOrWriterAtATime) {
   TempDir dir;
   WriteFile(dir / "c", "x");
   Ref<ConfigBackend> backend = new FileConfigBackend(dir / "c", -1, 0);
   Ref<Reader> reader;
   backend->OpenReader(reader);
   // The first reader is still open; a second reader and a writer are both refused until Close.
   EXPECT_THROW(backend->OpenReader(reader), InProgressException);
   Ref<Writer> writer;
   EXPECT_THROW(backend->OpenWriter(writer), InProgressException);
   backend->Close();
   backend->OpenReader(reader);
   backend->Close();
   // The backend itself throws for an absent file, unlike the Load of an XML configuration tested
   // above.
   EXPECT_THROW(Ref<ConfigBackend>(new FileConfigBackend(dir / "missing", -1, 0))->OpenReader(reader),
                FileIONotFoundException);

   std::string content = "old";
   Ref<ConfigBackend> strings = new StringConfigBackend(&content);
   strings->OpenWriter(writer);
   EXPECT_THROW(strings->OpenReader(reader), InProgressException);
   writer->Write("new", 3);
   // Puts the written text into the string but does not free the backend; that takes the Close
   // below.
   strings->CommitWriter();
   EXPECT_EQ("new", content);
   EXPECT_THROW(strings->OpenWriter(writer), InProgressException);  // held until Close
   strings->Close();
   strings->OpenReader(reader);
}

// Checks compatibility in both directions: gzip accepts the written file, and a file made by gzip
// loads.
TEST(GzipConfigTest, GzipFilesPassGzipAndFilesFromGzipLoad) {
   TempDir dir;
   std::string path = dir / "qord.cfg";
   Ref<Config> config;
   CreateXmlConfig(path, -1, 2, config);
   EXPECT_THROW(config->Load(), SystemException);  // neither file exists
   Ref<Config::View> root;
   config->GetRootView(root);
   root->Set("log/level", "trivia");
   config->Save();
   // The suffix is added to the given path, and neither the plain name nor the temporary file is
   // left.
   EXPECT_TRUE(Exists(path + ".gz"));
   EXPECT_FALSE(Exists(path));
   EXPECT_FALSE(Exists(path + ".gz.tmp"));
   EXPECT_EQ(0, Shell("gzip -t '" + path + ".gz'"));
   // The status is xmllint's, as the last command of the pipe; the gzip -t above covers the
   // compressed data.
   EXPECT_EQ(0, Shell("gzip -dc '" + path + ".gz' | xmllint --noout -"));

   // A file that gzip itself wrote.
   WriteFile(dir / "other.cfg", kQordCfg);
   // The / binds tighter than +, so the path is joined before the quotes are put around it. gzip
   // then replaces other.cfg with other.cfg.gz, and the load below has to find that one.
   ASSERT_EQ(0, Shell("gzip '" + dir / "other.cfg" + "'"));
   Ref<Config> other;
   CreateXmlConfig(dir / "other.cfg", -1, 2, other);
   other->Load();
   Ref<Config::View> otherRoot;
   other->GetRootView(otherRoot);
   std::string level;
   EXPECT_TRUE(otherRoot->Get("log/level", level));
   EXPECT_EQ("verbose", level);
}

TEST(GzipConfigTest, APlainFileIsReadAndReplacedByItsGzipForm) {
   TempDir dir;
   std::string path = dir / "plain.cfg";
   WriteFile(path, kQordCfg);
   Ref<Config> config;
   CreateXmlConfig(path, -1, 2, config);
   // There is no .gz yet, so the plain file is read.
   config->Load();
   std::string loaded = Dump(config.Get());
   EXPECT_NE(std::string::npos, loaded.find("/log/level=verbose\n"));
   config->Save();
   // The plain file is removed by the save, so the second load below has nothing but the
   // compressed form to read.
   EXPECT_FALSE(Exists(path));
   EXPECT_TRUE(Exists(path + ".gz"));
   config->Load();
   EXPECT_EQ(loaded, Dump(config.Get()));
}

TEST(GzipFileTest, ReaderPassesPlainDataAndReportsBrokenData) {
   TempDir dir;
   WriteFile(dir / "plain", "plain text\n");
   // The data has no gzip header and comes through unchanged.
   Ref<Reader> reader = new GzippedFileReader(dir / "plain");
   char buffer[64];
   int32_t n = reader->Read(buffer, sizeof buffer);
   EXPECT_EQ("plain text\n", std::string(buffer, n));
   // The end of the data is reported as -1, not 0.
   EXPECT_EQ(-1, reader->Read(buffer, sizeof buffer));
   reader->Close();
   // A second Close must do no harm.
   reader->Close();

   WriteFile(dir / "data", std::string(5000, 'z'));
   ASSERT_EQ(0, Shell("gzip '" + dir / "data" + "'"));
   std::string gz = ReadFile(dir / "data.gz");
   std::string corrupt = gz;
   // A gzip file ends in eight bytes, the CRC in the first four and the length in the last four.
   // The sixth byte from the end lies in the CRC, and the XOR with a value other than 0 is sure to
   // change it.
   corrupt[gz.size() - 6] ^= 0x55;  // the checksum
   WriteFile(dir / "corrupt.gz", corrupt);
   WriteFile(dir / "cut.gz", gz.substr(0, gz.size() / 2));
   const std::pair<const char*, const char*> broken[] = {{"cut.gz", "Buffer error"},
                                                         {"corrupt.gz", "Data error"}};
   for (const auto& b : broken) {
      std::string name = dir / b.first;
      Ref<Reader> damaged = new GzippedFileReader(name);
      try {
         // Reads to the end because the damage may show late: the checksum can be compared only
         // after the data before it. A negative result without an exception falls through to the
         // failure.
         while (damaged->Read(buffer, sizeof buffer) >= 0) {
         }
         ADD_FAILURE() << "no error for " << b.first;
      } catch (const FileIOException& e) {
         EXPECT_EQ("Failed to read file " + name + " Zlib error " + b.second + " : " + name,
                   e.what());
      }
   }
   try {
      // The file is opened in the constructor, so the error comes before any Read.
      GzippedFileReader missing(dir / "missing");
      ADD_FAILURE();
   } catch (const SystemException& e) {
      EXPECT_EQ("Failed to open read file " + dir / "missing", e.what());
   }
}

TEST(GzipFileTest, WriterFlushesOnlyAtClose) {
   TempDir dir;
   std::string path = dir / "out.gz";
   Ref<Writer> writer = new GzippedFileWriter(path);
   writer->Write("hello gzip", 10);
   // Flush leaves the file at size 0, although stat finds it already created; the data arrives
   // with Close.
   writer->Flush();
   struct stat st;
   ASSERT_EQ(0, stat(path.c_str(), &st));
   EXPECT_EQ(0, st.st_size);
   writer->Close();
   writer->Close();
   EXPECT_EQ(0, Shell("gzip -t '" + path + "'"));
   // Reads the file back with the matching reader, after gzip itself has accepted it.
   Ref<Reader> reader = new GzippedFileReader(path);
   char buffer[32];
   int32_t n = reader->Read(buffer, sizeof buffer);
   EXPECT_EQ("hello gzip", std::string(buffer, n));
}

}  // namespace
}  // namespace Fundix::Service
