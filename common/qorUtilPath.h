// Path and line texts of the server's utility unit: trimming, joining and
// normalising, without touching the file system. "/" is the separator.
#pragma once

#include <cstdint>
#include <string>

// Removes a final line feed; false when the text does not end with one.
bool QorUtil_ChompNewline(std::string& text);
// Every run of "/" made one ("a///b" gives "a/b").
std::string QorUtil_CollapseSlashes(const std::string& text);
// Removes each occurrence of pattern, searching again from where it began,
// so an occurrence formed by a removal before that place stays ("aabb"
// without "ab" gives "ab"). An empty pattern removes nothing.
void QorUtil_RemoveAll(std::string& text, const std::string& pattern);

// Without the leading, the trailing or both kinds of characters of set.
std::string QorUtil_TrimLeft(const std::string& text, const std::string& set);
std::string QorUtil_TrimRight(const std::string& text, const std::string& set);
std::string QorUtil_Trim(const std::string& text, const std::string& set);

// The text without surrounding blanks, carriage returns, line feeds and
// tabs, ending in "/"; "/" when nothing is left.
std::string QorUtil_MakeDirPath(const std::string& text);
// a, "/" and b, without normalisation.
std::string QorUtil_JoinPath(const std::string& a, const std::string& b);
// The directory of the path's last "/" (levels 0), or of the one levels
// directories above, with its final "/": "/a/b/c" gives "/a/b/", "/a/" and
// "/" for levels 0, 1 and 2. Beyond the first "/" the levels go round: one
// step gives "" ("a/b/c" with levels 2) and the next starts again from the
// last "/"; above a leading "/" they go round at once ("/a/b/c" with
// levels 3 gives "/a/b/"). A negative count gives the path.
std::string QorUtil_GetAncestorDir(const std::string& path, int32_t levels);
// base + "/.dvsData/" + first + "/" + second; out is the empty base when
// base is empty.
void QorUtil_BuildDvsDataPath(const std::string& base, const std::string& first,
                              const std::string& second, std::string& out);
