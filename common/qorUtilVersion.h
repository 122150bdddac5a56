// Product, module and installation-bundle ("Pakbin") versions, and the
// product-line names of the server's utility unit.
//
// A product version is three decimal numbers joined by "." ("4.1.0"), or
// "e.x.p" for an unreleased build, which is newer than every numbered one;
// a module version has four. For comparison each component must lie in
// 0..255.
#pragma once

#include <cstdint>
#include <string>

// Whether a product of the given version and build satisfies pattern: up to
// three numbers joined by ".", then "-" and a build number, each part
// optional from the right, and optionally one final "+" or "<". "4.1"
// matches every 4.1.x build, "4.1.0-123" only build 123, "4.1+" any 4.x with
// minor 1 or higher, and "4.1<" every version from 4.1.0 build 0 on. Never
// throws: unparsable input is logged and gives false.
bool QorUtil_MatchProductVersion(const std::string& pattern, const std::string& version,
                                 const std::string& build);

// -1, 0 or 1. An unparsable version is logged and throws
// Morvik::Fault::InvalidArgument::Exception without a property path.
int32_t QorUtil_CmpProductVersion(const std::string& first, const std::string& second);
int32_t QorUtil_CmpModuleVersion(const std::string& first, const std::string& second);

// A Pakbin version is a dotted version, optionally followed by "-" and a
// dotted release; components are leading decimal digits and any text after
// them. The sign of the result orders first against second; 0 also stands
// for unusable input (logged when it holds a character other than letters,
// digits, "-", "_" and ".").
int32_t QorUtil_CmpPakbinVersion(const std::string& first, const std::string& second);

// Compares two dotted texts: every numeric part first (a component that
// does not start with a digit counts as -1), then the texts after the
// digits byte-wise, then the number of components. Only the sign of the
// result is defined.
int32_t QorUtil_CmpDottedVersion(const std::string& a, const std::string& b);

// Product lines, named in any case.
bool QorUtil_IsKyrnProduct(const std::string& productLine);
bool QorUtil_IsEmbeddedKyrnProduct(const std::string& productLine);
bool QorUtil_IsBrumelProduct(const std::string& productLine);
bool QorUtil_IsKyrnFamilyProduct(const std::string& productLine);
