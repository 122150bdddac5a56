// The procedural libraries' log and panic, routed into the class layers.
// Once registered as the procedural log's output function, BaseLogFunc logs
// every line to the logger "DiskLib", "Libs" or a per-file "vm:<path>"
// logger, children of "Default"; the procedural Panic ends in the runtime's
// panic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Fundix {

// Logs one line of the procedural log; never throws.
void BaseLogFunc(int level, const char* line);

// Where BaseLogFunc sends a line.
struct BaseLogRoute {
   bool dropped = false;     // a rule without logger: nothing is logged
   bool fileLogger = false;  // loggerName is a per-file "vm:" logger
   size_t rule = 0;          // else the prefix rule that matched
   std::string loggerName;
   uint32_t level = 0;       // the logger level bit
   std::string text;         // without one trailing newline
};

// The routing of BaseLogFunc without the logging; quietDiskLib is the
// product's bit 4 (plain "DiskLib" lines go at trivia).
BaseLogRoute RouteBaseLogLine(int level, const char* line, bool quietDiskLib);

// The logger level of a procedural log level.
uint32_t MapBaseLogLevel(int level);

namespace Service {

// Registers BaseLogFunc with the procedural log, which first hands it the
// lines that waited in the early-log buffer. BaseLogFunc reads the product's
// bit 4 for every line without the product record's lock: the early lines
// are replayed under the log's lock, which ranks above it.
void RouteProceduralLog();

// Makes the procedural Panic end in Fundix::Panic.
void RouteProceduralPanic();

}  // namespace Service

}  // namespace Fundix
