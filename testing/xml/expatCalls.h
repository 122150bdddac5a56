// Counts expat's parse calls in this process, so that a test shows how many
// a reader made of its input (one per block, not one per read). A program
// that includes this links the object library trevaloTestExpatCalls
// (expatCalls.cpp), whose XML_ParseBuffer stands in front of expat's and
// forwards to it. Free of gtest.
#pragma once

#include <cstdint>

namespace XmlTesting {

// The XML_ParseBuffer calls of every thread since the program started.
uint64_t ExpatParseBufferCalls();

// The calls made since it was made.
class ExpatParseBufferCount {
public:
   ExpatParseBufferCount() : _start(ExpatParseBufferCalls()) {}
   uint64_t Calls() const { return ExpatParseBufferCalls() - _start; }

private:
   const uint64_t _start;
};

}  // namespace XmlTesting
