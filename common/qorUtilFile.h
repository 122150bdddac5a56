// Files and paths of the server's utility unit: reading a whole file,
// making directories level by level, the absolute-path test per operating
// system, and the refusal of paths that climb above their start.
#pragma once

#include <cstdint>
#include <string>

// The whole file in a new buffer with a NUL after its n bytes (the caller
// frees it with free). Null for every failure, an empty file included,
// after an error line and the system's error text on standard error.
char* QorUtil_ReadFile(const char* path);

// Ends with ".nuskel".
bool QorUtil_IsTemplateConfigPath(const std::string& path);
// Whether Url::ParseUrl accepts the text; defined with the datastore URLs.
bool QorUtil_IsUrl(const std::string& text);

// Exactly "/".
bool QorUtil_IsRootDirectory(const std::string& path);
// An absolute path of one level below "/", with or without a final "/"
// ("/data" and "/data/", not "/data/x").
bool QorUtil_IsTopLevelDirectory(const std::string& path);

// Makes one directory level (mode 0777 less the umask); its parent must
// exist. False for an empty or relative path, one ending in "/" (but "/"),
// or anything other than a directory at the path. existed (may be null)
// tells whether the directory was there already, made meanwhile by someone
// else included.
bool QorUtil_CreateDirectory(const std::string& path, bool* existed = nullptr);
// As above, making every missing level before it ("/a/b/c" makes "/a",
// "/a/b" and "/a/b/c" as needed).
bool QorUtil_CreateDirectoryHierarchy(const std::string& path, bool* existed = nullptr);

// "linux-x86" and "tarux-x86": starts with "/". "win32-x86": a drive path
// ("c:/..." or "c:\...") or a network path (two "/" or two backslashes).
// The type is compared in any case; another type is logged and gives false.
bool QorUtil_IsAbsolutePath(const std::string& path, const std::string& osType);

// Compares the upper-cased characters; a prefix comes first. -1, 0 or 1.
int32_t QorUtil_CompareNoCase(const std::string& a, const std::string& b);

// Throws Morvik::Fault::InvalidArgument::Exception (property path "path")
// when a ".." of the path would climb above its first component ("../a",
// "a/../../b"). This is no containment check: an absolute path passes as
// long as it does not climb above "/".
void CheckForRelativeFilePath(const std::string& path);
