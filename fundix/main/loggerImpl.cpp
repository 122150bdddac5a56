/*
 * Implements loggers whose records are built on the calling thread. Begin opens a record on the
 * thread's record stack, the Write overloads append to the innermost open one, and End sends it to
 * the output. An open record belongs to the thread, not to the logger, so Begin and End have to be
 * paired on the same thread. Child loggers share their parent's output, and only a logger without
 * a parent closes it.
 */
#include "fundix/main/loggerImpl.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "fundix/main/assert.h"
#include "fundix/main/logManagerImpl.h"
#include "fundix/main/logOutputImpl.h"
#include "fundix/main/logSectionHeader.h"
#include "fundix/main/logWriterImpl.h"
#include "fundix/main/loggerTlsState.h"
#include "fundix/main/narrow.h"
#include "fundix/main/tlsBufferedLogWriter.h"
#include "lib/string/str.h"

namespace Fundix::Service {

namespace {

constexpr int32_t kTraceCapacity = 1024;
constexpr size_t kMaxTextLength = 4194304;  // 4 MiB

// The innermost open record of the calling thread, or null when none is.
TlsBufferedLogWriter* OpenRecord() {
   LoggerTlsState* state = LoggerTlsState::Get();
   if (state == nullptr) {
      return nullptr;
   }
   // The stack is expected never to be empty: End leaves the bottom element in place, so an idle
   // top means that no record is open.
   TlsBufferedLogWriter* top = state->recordStack.back().Get();
   return top->IsIdle() ? nullptr : top;
}

}  // namespace

bool Logger::SetLevelByName(const std::string& name) {
   uint32_t mask = 0;
   if (!LookupLevelMask(name, mask)) {
      return false;
   }
   // Only the low half changes: from 0x3F001F, a level mask of 0x3F gives 0x3F003F.
   SetLevelMask((GetLevelMask() & 0xFFFF0000u) | mask);
   return true;
}

bool Logger::SetMemoryLevelByName(const std::string& name) {
   uint32_t mask = 0;
   if (!LookupLevelMask(name, mask)) {
      return false;
   }
   SetLevelMask((GetLevelMask() & 0xFFFFu) | (mask << 16));
   return true;
}

std::string Logger::GetLevelName() const { return LevelNameOfHalf(GetLevelMask() & 0xFFFF); }

std::string Logger::GetMemoryLevelName() const { return LevelNameOfHalf(GetLevelMask() >> 16); }

LoggerImpl::LoggerImpl(Logger* parent, LogOutputImpl* output, const std::string& name)
   : _parent(parent), _output(output), _name(name) {}

LoggerImpl::~LoggerImpl() {
   // An exception leaving a destructor would end the process; caught here, it also cannot prevent
   // the removal from the manager.
   try {
      Close();
   } catch (...) {
   }
   if (_manager) {
      _manager->RemoveLogger(this);
   }
}

void LoggerImpl::SetManager(LogManagerImpl* manager) {
   FUNDIX_ASSERT(manager != __null);
   FUNDIX_ASSERT(_manager == __null);
   FUNDIX_ASSERT(manager->IsLocked());
   _manager = manager;
}

void LoggerImpl::CheckManagerRemoval() {
   FUNDIX_ASSERT(_manager != __null);
   FUNDIX_ASSERT(_refCount == 0);
   FUNDIX_ASSERT(_manager->IsLocked());
}

void LoggerImpl::Close() {
   if (_parent.IsNull() && _output) {
      _output->Close();
   }
}

void LoggerImpl::GetLogger(const std::string& name, Ref<Logger>& out) { GetLogger(name, 0, out); }

void LoggerImpl::GetLogger(const std::string& name, uint32_t mask, Ref<Logger>& out) {
   Ref<LoggerImpl> child = new LoggerImpl(this, _output.Get(), name);
   uint32_t childMask = GetLevelMask();
   if ((mask & 0xFFFF) != 0) {
      childMask = (childMask & 0xFFFF0000u) | (mask & 0xFFFF);
   }
   // Example: a parent with 0x3F001F and a mask of 0x7F0000 give 0x7F001F, as the empty low half
   // is inherited.
   if (mask > 0xFFFF) {
      childMask = (childMask & 0xFFFF) | (mask & 0xFFFF0000u);
   }
   // Set before registration, so the manager receives a logger that already has its final mask.
   child->SetLevelMask(childMask);
   if (_manager) {
      _manager->AddLogger(child.Get());
   }
   out = child;
}

LogOutput* LoggerImpl::GetOutput() const { return _output.Get(); }

void LoggerImpl::Begin(uint32_t level) {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   // The level is tested against both halves at once. Level 0x20 under 0x3F001F gives 0x200000, a
   // record for the in-memory log only.
   uint32_t bits = ((level << 16) + level) & GetLevelMask();
   TlsBufferedLogWriter* top = state->recordStack.back().Get();
   if (top->IsIdle()) {
      top->Begin(bits, _name, _output);
      return;
   }
   char note[48];
   if (state->recordStack.size() >= LoggerTlsState::kMaxLevels) {
      // Too deep to open another record: its text goes on as continuation
      // lines of the innermost open one.
      ++state->flatRecords;
      // The counter is already raised, so with n records on the stack the first flat one is marked
      // n + 1.
      int length = std::snprintf(note, sizeof note, "\n--> (Log recursion level %u) ",
                                 static_cast<unsigned>(state->recordStack.size() +
                                                       state->flatRecords));
      // The note brings its own continuation mark and so goes through Write, not WriteContinued.
      top->Write(note, length);
      return;
   }
   Ref<TlsBufferedLogWriter> nested = new TlsBufferedLogWriter();
   state->recordStack.push_back(nested);
   nested->Begin(bits, _name, _output);
   // The new record is already counted, so the first one nested in another is marked level 2.
   int length = std::snprintf(note, sizeof note, "(Log recursion level %u) ",
                              static_cast<unsigned>(state->recordStack.size()));
   nested->Write(note, length);
}

void LoggerImpl::Write(const char* data, int32_t length) {
   TlsBufferedLogWriter* record = OpenRecord();
   // Text without an open record is dropped. The length test precedes the cast, which would turn a
   // negative length into a huge size.
   if (record != nullptr && data != nullptr && length > 0) {
      record->WriteContinued(data, static_cast<size_t>(length));
   }
}

void LoggerImpl::Write(const std::string& text) {
   TlsBufferedLogWriter* record = OpenRecord();
   if (record != nullptr) {
      record->WriteContinued(text.data(), text.size());
   }
}

void LoggerImpl::Write(const char* text) {
   TlsBufferedLogWriter* record = OpenRecord();
   if (record != nullptr && text != nullptr) {
      record->WriteContinued(text, Str_Strlen(text, kMaxTextLength));
   }
}

void LoggerImpl::End() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   // Flat records were opened last and so end first. Their text is already part of the innermost
   // record, which has to stay open for its own End.
   if (state->flatRecords > 0) {
      --state->flatRecords;
      return;
   }
   // A counted reference, not a plain pointer: it keeps the record alive once it is off the stack.
   Ref<TlsBufferedLogWriter> top = state->recordStack.back();
   if (top->IsIdle()) {
      return;
   }
   // Off the stack first, so that a log call made while the record goes
   // out opens a record of its own.
   if (state->recordStack.size() > 1) {
      state->recordStack.pop_back();
   }
   try {
      top->Write("\n", 1);
      top->Finish();
   } catch (...) {
      // The record is finished on the error path too, because a bottom record left open would make
      // the thread's next Begin nest inside it.
      top->Finish();
      throw;
   }
}

void LoggerImpl::RecordTrace(uintptr_t address) {
   _output->GetTraceHistory()->Record(reinterpret_cast<uintptr_t>(pthread_self()), address);
}

void LoggerImpl::DumpTraceHistory(Writer* writer) {
   if (writer == nullptr) {
      return;
   }
   WriteSectionHeader(writer);
   _output->GetTraceHistory()->Dump(writer);
}

void LoggerImpl::DumpEipHistory(Writer* writer) {
   if (writer == nullptr) {
      return;
   }
   WriteSectionHeader(writer);
   _output->GetTraceHistory()->DumpAll(writer);
}

void CreateRootLogger(const LogWriterMap& writers, const std::string& name, LogManager* manager,
                      Ref<Logger>& out) {
   Ref<LogOutputImpl> output = new LogOutputImpl(writers, kTraceCapacity);
   Ref<LoggerImpl> logger = new LoggerImpl(nullptr, output.Get(), name);
   logger->SetLevelMask(Logger::kRootMask);
   if (manager != nullptr) {
      Narrow<LogManagerImpl>(manager)->AddLogger(logger.Get());
   }
   // Assigned last, so a manager of the wrong class throws and leaves out unchanged.
   out = logger;
}

void CreateLogger(Writer* writer, const std::string& writerName, const std::string& loggerName,
                  LogManager* manager, Ref<Logger>& out) {
   LogWriterMap writers;
   // 127 is 0x7F, more than the 0x1F of the root mask, so raising the logger's level is enough to
   // get more records through this writer. The memory half is empty.
   writers[writerName] = new LogWriterImpl(LogWriterImpl::Continue, writer, 127);
   CreateRootLogger(writers, loggerName, manager, out);
}

}  // namespace Fundix::Service
