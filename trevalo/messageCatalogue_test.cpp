#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/writer.h"
#include "testing/logCapture.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {
namespace {

using TrevaloTesting::TempDir;
using TrevaloTesting::WriteWholeFile;

const char kCataloguePath[] = "locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt";

Fundix::Ref<Fundix::Service::Logger> ToolLogger() {
   return Fundix::Ref<Fundix::Service::Logger>(Fundix::Service::GetDefaultLogger());
}

// A working directory of its own for each test; the catalogue is written
// into it by the test.
class Catalogue : public ::testing::Test {
protected:
   void SetUp() override {
      std::filesystem::create_directories(_work / "locale/en_us");
      ASSERT_TRUE(_cwd.Ok());
   }

   std::map<std::string, std::string> Load(const std::string& content) {
      WriteWholeFile(_work / kCataloguePath, content);
      ReportWriter writer(ToolLogger(), 0, RawHostResultList(), ".");
      writer.LoadMessages();
      return writer.GetMessages();
   }

   TempDir _work;
   TrevaloTesting::WorkingDirectoryGuard _cwd{_work.Path()};
};

TEST_F(Catalogue, SplitsEachLineAtItsFirstEqualsSignAndTrimsNothing) {
   const std::map<std::string, std::string> expected = {
       {"a", "b=c"},
       {"key", ""},
       {"", "value"},
       {"Title ", " Report"},
       {"ScanHeader", "ScanHeader"},
       {"Twice", "B"},
       {"#comment", "is an entry"},
       {"Crlf", "x"},
       {"Cr", "y"},
   };
   EXPECT_EQ(expected, Load("a=b=c\nkey=\n=value\nTitle = Report\nScanHeader\nTwice=A\n"
                            "Twice=B\n#comment=is an entry\nCrlf=x\r\nCr=y\r"));
}

TEST_F(Catalogue, AnEmptyLineIsTheEmptyKeyWithTheEmptyValue) {
   const std::map<std::string, std::string> expected = {{"", ""}, {"a", "1"}};
   EXPECT_EQ(expected, Load("a=1\n\n"));
}

TEST_F(Catalogue, AMissingKeyGivesTheFallbackText) {
   WriteWholeFile(_work / kCataloguePath, "Title = Report\nE3.label=Disk\nEmpty=\n");
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), ".");
   writer.LoadMessages();
   EXPECT_EQ("XXX - Title - XXX", writer.GetMessage("Title"));
   EXPECT_EQ("", writer.GetMessage("Empty"));
   EXPECT_EQ("Disk", writer.GetErrorLabel("E3"));
   EXPECT_EQ("XXX - E3.summary - XXX", writer.GetErrorSummary("E3"));
   EXPECT_EQ("XXX - E12.supportUrl - XXX", writer.GetErrorSupportUrl("E12"));
}

TEST_F(Catalogue, AMissingCatalogueNamesThePathItLookedFor) {
   std::filesystem::remove(_work / kCataloguePath);
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), ".");
   try {
      writer.LoadMessages();
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::Exception& e) {
      EXPECT_EQ("Cannot load messages from " + std::filesystem::canonical(_work.Path()).string() +
                    "/.//" + kCataloguePath + ".",
                e.what());
   }
}

TEST_F(Catalogue, TheErrorTotalIsReadAsStrtolDoesAndClamped) {
   struct Case {
      const char* line;
      uint32_t total;
      bool warned;
   };
   const Case cases[] = {
       {"Error.total=5", 5, false},
       {"Error.total=0", 0, false},
       {"Error.total= 7 codes", 7, false},
       {"Error.total=none", 0, false},
       {"Other=1", 0, false},  // the fallback text is no number
       {"Error.total=-3", 0, true},
       {"Error.total=10000", 10000, false},
       {"Error.total=10001", ReportWriter::kMaxErrorTotal, true},
       {"Error.total=4294967297", ReportWriter::kMaxErrorTotal, true},
       {"Error.total=99999999999999999999999", ReportWriter::kMaxErrorTotal, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      WriteWholeFile(_work / kCataloguePath, std::string(c.line) + "\n");
      ReportWriter writer(ToolLogger(), 0, RawHostResultList(), ".");
      TrevaloTesting::LogCapture capture;
      writer.LoadMessages();
      EXPECT_EQ(c.total, writer.GetErrorTotal());
      EXPECT_EQ(c.warned, capture.Records().find("Error.total") != std::string::npos)
          << capture.Records();
   }
}

TEST_F(Catalogue, StyleSheetsAreCopiedLineByLineAsTheyStand) {
   WriteWholeFile(_work / "sheet.css",
                  "body { margin: 0 }\r\nh1 { color: red }\nwidth: 50%%;\nwidth: 50%;\n"
                  "/* %1 %2 % */\rlast { }");
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), ".");
   Fundix::Ref<Fundix::StringWriter> page;
   Fundix::CreateStringWriter(page);
   writer.CopyStyleSheet(page.Get(), "sheet.css");
   EXPECT_EQ(
       "body { margin: 0 }\nh1 { color: red }\nwidth: 50%%;\nwidth: 50%;\n/* %1 %2 % */\n"
       "last { }\n",
       page->GetString());

   try {
      writer.CopyStyleSheet(page.Get(), "missing.css");
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::Exception& e) {
      EXPECT_EQ("Cannot load CSS from " + std::filesystem::canonical(_work.Path()).string() +
                    "/.//missing.css.",
                e.what());
   }
}

// The catalogue and a style sheet are read only as regular files, never
// through a link, and within their bounds: a file or a line that just fits
// is read, one byte more is refused with the file and the reason.
TEST_F(Catalogue, WorkingFilesAreReadAsRegularFilesWithinTheirBounds) {
   const std::string sheet = "Tamsic-sondrel-host-report-template.css";
   const std::string catalogueRefused =
       std::string("Refusing the message catalogue ./") + kCataloguePath + ": ";
   const std::string sheetRefused = "Refusing the style sheet ./" + sheet + ": ";
   auto fileOf = [](const std::string& content) {
      return [content](const std::string& path) { WriteWholeFile(path, content); };
   };
   // Lines of 1 KiB each, line feed included.
   auto kibLines = [](size_t count) {
      std::string lines;
      for (size_t i = 0; i < count; i++)
         lines += "k" + std::to_string(i) + "=" +
                  std::string(1021 - std::to_string(i).size(), 'v') + "\n";
      return lines;
   };
   const struct {
      const char* what;
      std::string file;
      std::function<void(const std::string&)> plant;
      std::string refusal;  // empty: read
   } cases[] = {
       {"a catalogue of 4 MiB", kCataloguePath, fileOf(kibLines(4096)), ""},
       {"a byte more", kCataloguePath, fileOf(kibLines(4096) + "x"),
        catalogueRefused + "it is longer than 4194304 bytes."},
       {"a line of 64 KiB", kCataloguePath, fileOf(std::string(64 << 10, 'x') + "\r\n"), ""},
       {"a byte more", kCataloguePath, fileOf(std::string((64 << 10) + 1, 'x')),
        catalogueRefused + "a line of it is longer than 65536 bytes."},
       {"a link to a regular file", kCataloguePath,
        [this](const std::string& path) {
           WriteWholeFile(_work / "elsewhere", "Title=T\n");
           std::filesystem::create_symlink(_work / "elsewhere", path);
        },
        catalogueRefused + "it is a link, not a regular file."},
       {"a folder", kCataloguePath,
        [](const std::string& path) { std::filesystem::create_directory(path); },
        catalogueRefused + "it is not a regular file."},
       {"a pipe without a writer", kCataloguePath,
        [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); },
        catalogueRefused + "it is not a regular file."},
       {"a style sheet of one line of 1 MiB", sheet, fileOf(std::string(1 << 20, 'x')), ""},
       {"a byte more", sheet, fileOf(std::string((1 << 20) + 1, 'x')),
        sheetRefused + "it is longer than 1048576 bytes."},
       {"a link to /dev/zero", sheet,
        [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
        sheetRefused + "it is a link, not a regular file."},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + c.file);
      const std::string path = _work / c.file;
      std::filesystem::remove_all(path);
      c.plant(path);
      ReportWriter writer(ToolLogger(), 0, RawHostResultList(), ".");
      Fundix::Ref<Fundix::StringWriter> page;
      Fundix::CreateStringWriter(page);
      std::string refusal;
      try {
         if (c.file == sheet) {
            writer.CopyStyleSheet(page.Get(), sheet);
         } else {
            writer.LoadMessages();
         }
      } catch (const Fundix::Exception& e) {
         refusal = e.what();
      }
      EXPECT_EQ(c.refusal, refusal);
      std::filesystem::remove_all(path);
   }
}

}  // namespace
}  // namespace Trevalo
