// The value types of the object model's text kinds. A URI, a type name, a
// method name and a property path are texts like a plain string, but each is
// a type of its own, so each kind has its own type object, its own boxed
// values and its own arrays. They convert to and from std::string freely.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Morvik {

// Kind 10: the text of a URI (its syntax is not checked).
class Uri : public std::string {
public:
   using std::string::string;
   Uri() = default;
   Uri(const std::string& text) : std::string(text) {}
   Uri(std::string&& text) noexcept : std::string(std::move(text)) {}
};

// Kind 12: the name of a type of the object model.
class TypeName : public std::string {
public:
   using std::string::string;
   TypeName() = default;
   TypeName(const std::string& text) : std::string(text) {}
   TypeName(std::string&& text) noexcept : std::string(std::move(text)) {}
};

// Kind 13: the name of a method of a managed-object type.
class MethodName : public std::string {
public:
   using std::string::string;
   MethodName() = default;
   MethodName(const std::string& text) : std::string(text) {}
   MethodName(std::string&& text) noexcept : std::string(std::move(text)) {}
};

// Kind 14: property names joined by dots. Two paths are equal when
// ComparePropertyPaths (morvik/propertyPath.h) answers 0.
class PropertyPath : public std::string {
public:
   using std::string::string;
   PropertyPath() = default;
   PropertyPath(const std::string& text) : std::string(text) {}
   PropertyPath(std::string&& text) noexcept : std::string(std::move(text)) {}
};

// Kind 11: binary data.
using Binary = std::vector<unsigned char>;

}  // namespace Morvik
