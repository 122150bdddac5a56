// Equality and difference of property values under their property's flags.
// Every value class compares its plain members itself; for members that are
// references or arrays the answer depends on the property's flags rather than
// on the member's class, and the generated IsEqual and DiffProperties of the
// data objects call these functions with the property's flag word (without
// F_READONLY). The flags read here are F_ARRAY (an absent array counts as
// empty), F_OPTIONAL and F_STRING_LINK (an array of link keys, compared as a
// set of texts).
//
// Paths: a diff of a property of the root has the path rootPath + "." + its
// name; an element of an array at path P has the path P + "[" + key + "]",
// where the key is a quoted text ("\"" + text with a backslash before every
// backslash and double quote + "\"") or a decimal integer.
#pragma once

#include <cstdint>
#include <string>

#include "public/morvik/diffSet.h"

namespace Morvik {

class Any;
class DataArrayBase;

// Whether a and b (either may be null) hold equal values under flags. With
// ignoreUnset and F_OPTIONAL a null b counts as equal.
bool ArePropertiesEqual(const Any* a, const Any* b, uint32_t flags, bool ignoreUnset);

// Equal lengths (a null array has length 0), then equal elements index by
// index; order matters.
bool AreArrayPropertiesEqual(const DataArrayBase* a, const DataArrayBase* b, uint32_t flags,
                             bool ignoreUnset);

// Appends to diffSet where newValue differs from oldValue (either may be
// null), under path. An absent array and an empty one never differ.
void DiffPropertyValues(const Any* oldValue, const Any* newValue, const std::string& path,
                        uint32_t flags, DiffSet& diffSet);

// The difference of two data arrays (either may be null). Arrays of
// managed-object references are matched by the references' identifiers,
// arrays of data objects whose type has a property named "key" by that
// key: elements present in one array only go to added or deleted, matched
// ones are diffed below their element path. Any other array that differs is
// one changed path. The order of the paths follows hash order, not the
// arrays' order. A key of another kind than text, int or reference throws
// TypeMismatchException; a null element or an unset key throws
// NotInitializedException; either ends the diff with what it appended so
// far.
void DiffArrayPropertiesInt(const DataArrayBase* oldArray, const DataArrayBase* newArray,
                            const std::string& path, uint32_t flags, DiffSet& diffSet);

// Two arrays of link keys (each null or an Array<std::string>) as sets:
// each distinct text of the old array only goes to deleted, of the new one
// only to added, in ascending byte order. Duplicates and order do not count.
void DiffLinkArrayProperties(const Any* oldValue, const Any* newValue, const std::string& path,
                             DiffSet& diffSet);

// The key text of an element path: text quoted, with a backslash before
// every backslash and double quote.
std::string QuotePathKey(const std::string& text);

}  // namespace Morvik
