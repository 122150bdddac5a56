// Datastore URLs: a file on a datastore is named "ds://" and its path, any
// other file "netfs://", the identity of the host that holds it, "/" and
// its path. Url turns a local path into such a URL and back; which form a
// local path gets is decided by the process-wide tables of UrlHelper
// (common/urlHelper.h), which this unit reads under their lock and never
// changes.
//
// Url is no containment check: no text is rejected, nothing is escaped or
// unescaped, and ".." parts, backslashes and any other bytes are carried as
// they are. A caller that must keep a path below a root checks it itself.
#pragma once

#include <string>

class Url {
public:
   // Built from a URL when Url::ParseUrl accepts urlLocalpath (hostName is
   // then ignored), otherwise from a local path: with a host name, the path
   // lives on that host; without one, the tables decide (a datastore prefix
   // or pattern gives "ds://", a non-datastore prefix or nothing the local
   // host identity). Two empty texts leave everything empty.
   explicit Url(const std::string& urlLocalpath, const std::string& hostName = "");

   // The local path: for an object built from a local path, that path (empty
   // when a host name was given); for one built from a URL, its path when
   // the URL names no host or the local host identity of the moment, else
   // empty. Kept in the object and rewritten on every call. convert false
   // takes the URL path as it is (the two forms are the same here).
   std::string GetLocalPath(bool convert = true);

   std::string GetUrl() const { return _url; }
   std::string GetPath() const { return _path; }
   std::string GetHost() const { return _host; }
   bool IsUrl() const { return _isUrl; }
   // The file-name part of the URL (Url::SplitUrl).
   std::string GetFileName() const;

   // The URL of a local path, and the local path of a URL (a text that is no
   // URL is taken as a local path, so it comes back unchanged); both log the
   // conversion at verbose level.
   static std::string LocalPath2UrlStr(const std::string& localPath);
   static std::string Url2LocalPathStr(const std::string& url);
   // The same as new NUL-terminated texts that the caller frees with free.
   // The argument must not be null; allocation failure panics.
   static char* LocalPath2Url(const char* localPath);
   static char* Url2LocalPath(const char* url);

   // Whether Url::ParseUrl accepts the text.
   static bool IsUrl(const std::string& text);
   // "ds://" path (host empty) or "netfs://" host "/" path, the scheme in
   // lower case exactly, runs of "/" in the path made one. False, with host
   // and path untouched, for anything else ("netfs://" without a "/" after
   // the host included).
   static bool ParseUrl(const std::string& text, std::string& host, std::string& path);
   // The text up to and including its last "/" and the rest; a "/" that ends
   // "://" starts no file name, so the directory is then the whole text.
   // Either output may be null.
   static void SplitUrl(const std::string& text, std::string* directory, std::string* fileName);
   static std::string GetDirName(const std::string& text);
   static std::string GetFileName(const std::string& text);
   // The text as a directory: ends in "/" ("a/." loses its "."); empty stays
   // empty.
   static std::string MakeDir(const std::string& text);
   // Byte equality; a non-empty directory without a final "/" is logged as
   // an error first.
   static bool CompareDirs(const std::string& dir1, const std::string& dir2);

   // The path forms of this platform: local to URL collapses runs of "/"
   // (backslashes stay), URL to local changes nothing.
   static std::string ToUrlPath(const std::string& localPath);
   static std::string ToLocalPath(const std::string& urlPath);

private:
   void InitFromLocalPath(const std::string& localPath, const std::string& hostName);
   void BuildUrl();

   bool _isUrl = false;
   std::string _localPath;
   std::string _url;
   std::string _path;
   std::string _host;
};
