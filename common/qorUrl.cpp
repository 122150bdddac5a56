#include "common/qorUrl.h"

#include "common/qorUtilFile.h"
#include "common/qorUtilPath.h"
#include "common/qordLog.h"
#include "common/urlHelper.h"
#include "lib/misc/util.h"

namespace {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Trivia;
using Fundix::Service::Level::Verbose;

Fundix::Service::Logger* Logger() { return QordLog_Logger(QordLogModule::commonqorUrl); }

const std::string& SchemeSeparator() {
   static const std::string separator("://");
   return separator;
}

const std::string& PathSeparator() {
   static const std::string separator("/");
   return separator;
}

bool EndsWithSlash(const std::string& text) { return !text.empty() && text.back() == '/'; }

}  // namespace

Url::Url(const std::string& urlLocalpath, const std::string& hostName) {
   if (urlLocalpath.empty() && hostName.empty()) {
      return;
   }
   if (ParseUrl(urlLocalpath, _host, _path)) {
      _isUrl = true;
   } else {
      InitFromLocalPath(urlLocalpath, hostName);
   }
   BuildUrl();
   Fundix::Service::Log4(Logger(), Trivia,
                         "[Url::Url] Input: urlLocalpath = (%1) hostName = (%2) Output: "
                         "_localPath = (%3) _url=(%4)",
                         urlLocalpath, hostName, _localPath, _url);
}

void Url::InitFromLocalPath(const std::string& localPath, const std::string& hostName) {
   _isUrl = false;
   if (!hostName.empty()) {
      _host = hostName;
   } else {
      UrlHelper::SharedHold hold;
      _localPath = localPath;
      // The first rule that holds names the host: a datastore prefix, then a
      // non-datastore prefix, then a datastore pattern.
      if (UrlHelper::IsDatastore(localPath)) {
         _host.clear();
      } else if (UrlHelper::IsNonDatastore(localPath)) {
         _host = UrlHelper::GetLocalIP();
      } else if (UrlHelper::MatchesDatastorePattern(localPath)) {
         _host.clear();
      } else {
         _host = UrlHelper::GetLocalIP();
      }
   }
   _path = ToUrlPath(localPath);
}

void Url::BuildUrl() {
   if (_host.empty()) {
      _url = "ds" + SchemeSeparator() + _path;
   } else {
      _url = "netfs" + SchemeSeparator() + _host + PathSeparator() + _path;
   }
}

std::string Url::GetLocalPath(bool convert) {
   if (!_isUrl) {
      return _localPath;
   }
   const std::string local = convert ? ToLocalPath(_path) : _path;
   if (_host.empty()) {
      _localPath = local;
   } else {
      UrlHelper::SharedHold hold;
      _localPath = _host == UrlHelper::GetLocalIP() ? local : std::string();
   }
   return _localPath;
}

std::string Url::GetFileName() const { return GetFileName(_url); }

std::string Url::LocalPath2UrlStr(const std::string& localPath) {
   const std::string url = Url(localPath).GetUrl();
   Fundix::Service::Log2(Logger(), Verbose,
                         "[Url::LocalPath2UrlStr] Resolved localPath %1 to URL %2", localPath, url);
   return url;
}

std::string Url::Url2LocalPathStr(const std::string& url) {
   const std::string localPath = Url(url).GetLocalPath(true);
   Fundix::Service::Log2(Logger(), Verbose,
                         "[Url::Url2LocalPathStr] Resolved URL %1 to localPath %2", url, localPath);
   return localPath;
}

char* Url::LocalPath2Url(const char* localPath) {
   return UTIL_SAFE_STRDUP(LocalPath2UrlStr(localPath).c_str());
}

char* Url::Url2LocalPath(const char* url) {
   return UTIL_SAFE_STRDUP(Url2LocalPathStr(url).c_str());
}

bool Url::IsUrl(const std::string& text) {
   std::string host;
   std::string path;
   return ParseUrl(text, host, path);
}

bool Url::ParseUrl(const std::string& text, std::string& host, std::string& path) {
   const size_t separator = text.find(SchemeSeparator());
   if (separator == std::string::npos) {
      return false;
   }
   const size_t rest = separator + SchemeSeparator().size();
   if (text.compare(0, separator, "ds") == 0) {
      host.clear();
      path = ToUrlPath(text.substr(rest));
      return true;
   }
   if (text.compare(0, separator, "netfs") == 0) {
      const size_t slash = text.find(PathSeparator(), rest);
      if (slash == std::string::npos) {
         return false;
      }
      host = text.substr(rest, slash - rest);
      path = ToUrlPath(text.substr(slash + 1));
      return true;
   }
   return false;
}

void Url::SplitUrl(const std::string& text, std::string* directory, std::string* fileName) {
   if (directory != nullptr) {
      directory->clear();
   }
   if (fileName != nullptr) {
      fileName->clear();
   }
   if (text.empty()) {
      return;
   }
   const size_t slash = text.rfind('/');
   if (slash == std::string::npos) {
      if (fileName != nullptr) {
         *fileName = text;
      }
      return;
   }
   // The last slash of "ds://" or "netfs://foo"'s separator is part of the
   // scheme: the whole text is a directory.
   const size_t width = SchemeSeparator().size();
   if (slash + 1 >= width && text.compare(slash + 1 - width, width, SchemeSeparator()) == 0) {
      if (directory != nullptr) {
         *directory = text;
      }
      return;
   }
   if (directory != nullptr) {
      *directory = text.substr(0, slash + 1);
   }
   if (fileName != nullptr && slash + 1 < text.size()) {
      *fileName = text.substr(slash + 1);
   }
}

std::string Url::GetDirName(const std::string& text) {
   std::string directory;
   SplitUrl(text, &directory, nullptr);
   return directory;
}

std::string Url::GetFileName(const std::string& text) {
   std::string fileName;
   SplitUrl(text, nullptr, &fileName);
   return fileName;
}

std::string Url::MakeDir(const std::string& text) {
   if (text.empty() || EndsWithSlash(text)) {
      return text;
   }
   if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
      return text.substr(0, text.size() - 1);
   }
   return text + PathSeparator();
}

bool Url::CompareDirs(const std::string& dir1, const std::string& dir2) {
   if (!dir1.empty() && !EndsWithSlash(dir1)) {
      Fundix::Service::Log1(Logger(), Error, "Url1 %1 not slash terminated", dir1);
   }
   if (!dir2.empty() && !EndsWithSlash(dir2)) {
      Fundix::Service::Log1(Logger(), Error, "Url2 %1 not slash terminated", dir2);
   }
   return dir1 == dir2;
}

std::string Url::ToUrlPath(const std::string& localPath) {
   return QorUtil_CollapseSlashes(localPath);
}

std::string Url::ToLocalPath(const std::string& urlPath) { return urlPath; }

bool QorUtil_IsUrl(const std::string& text) { return Url::IsUrl(text); }
