// Fuzzes the datastore URLs: parsing, construction from a text (as a URL
// or as a local path, with or without a host name) and splitting. The input
// is the text, then optionally a NUL byte and the host name.
//   - Url::IsUrl agrees with Url::ParseUrl, which leaves its outputs alone
//     when it refuses; an accepted path holds no "//" and the host no "/".
//   - A Url's text is "ds://" path or "netfs://" host "/" path, and a URL
//     built again from it is the same (the normal form is a fixed point).
//   - Built from a local path with no host name, the local path is the text.
//   - Url::SplitUrl cuts at its last "/" (the whole text is the directory
//     when that "/" ends "://"); Url::MakeDir gives a directory.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/qorUrl.h"
#include "common/urlHelper.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

void SetUpTables() {
   UrlHelper::SetLocalIP("10.0.0.1");
   UrlHelper::SetNonDatastores({"/quenfs/volumes/0AaF0AaF-0AaF0AaF", "/data"});
   UrlHelper::SetDefaultDatastorePatterns();
}

std::string Form(const std::string& host, const std::string& path) {
   return host.empty() ? "ds://" + path : "netfs://" + host + "/" + path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static std::once_flag once;
   std::call_once(once, SetUpTables);
   const std::string input(reinterpret_cast<const char*>(data), size);
   const size_t nul = input.find('\0');
   const std::string text = input.substr(0, nul);
   const std::string hostName = nul == std::string::npos ? "" : input.substr(nul + 1);

   std::string host = "\x01untouched";
   std::string path = "\x01untouched";
   const bool parsed = Url::ParseUrl(text, host, path);
   Check(parsed == Url::IsUrl(text));
   if (parsed) {
      Check(path.find("//") == std::string::npos);
      Check(host.find('/') == std::string::npos);
   } else {
      Check(host == "\x01untouched" && path == "\x01untouched");
   }

   Url url(text, hostName);
   Check(url.IsUrl() == parsed);
   if (!text.empty() || !hostName.empty()) {
      Check(url.GetUrl() == Form(url.GetHost(), url.GetPath()));
      if (url.GetHost().find('/') == std::string::npos) {
         Url again(url.GetUrl());
         Check(again.IsUrl());
         Check(again.GetUrl() == url.GetUrl());
         Check(again.GetHost() == url.GetHost());
         Check(again.GetPath() == url.GetPath());
      }
   } else {
      Check(url.GetUrl().empty());
   }
   const std::string local = url.GetLocalPath();
   if (!parsed && hostName.empty()) {
      Check(local == text);
   }
   if (parsed && url.GetHost().empty()) {
      Check(local == path);
   }

   std::string directory;
   std::string fileName;
   Url::SplitUrl(text, &directory, &fileName);
   Check(fileName.find('/') == std::string::npos);
   if (directory == text) {
      Check(fileName.empty());
   } else {
      Check(directory + fileName == text);
      Check(directory.empty() || directory.back() == '/');
   }
   Check(Url::GetDirName(text) == directory && Url::GetFileName(text) == fileName);
   Url::SplitUrl(text, nullptr, nullptr);

   const std::string dir = Url::MakeDir(text);
   Check(dir.empty() == text.empty());
   Check(dir.empty() || dir.back() == '/');
   return 0;
}
