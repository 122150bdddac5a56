// A non-fatal alert: logged with its position and a backtrace; the caller
// goes on.
#pragma once

namespace JexKdb {

// PLACEHOLDER(Core runtime: alerts) stands for Fundix::Alert (expression,
// source path, line): it writes the same record ("Alert:%1@ %2:%3\nBacktrace:
// \n%4") to the default logger at error level but keeps no alert history.
void RaiseAlert(const char* expression, const char* file, int line);

}  // namespace JexKdb

#define KDB_ALERT(expression) ::JexKdb::RaiseAlert(#expression, __FILE__, __LINE__)
