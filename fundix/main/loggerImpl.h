/*
 * Declares the logger that ties a name to an output and to an optional place in a manager's
 * registry. It holds counted references to its manager, parent and output, so none of these can be
 * destroyed while the logger still refers to it.
 */
#pragma once

#include <string>

#include "fundix/main/logger.h"
#include "fundix/main/object.h"

namespace Fundix::Service {

class LogManagerImpl;
class LogOutputImpl;

class LoggerImpl : public Logger, public ObjectImpl {
public:
   LoggerImpl(Logger* parent, LogOutputImpl* output, const std::string& name);
   // Closes a root logger's output and leaves the manager's registry.
   ~LoggerImpl() override;

   void Write(const char* data, int32_t length) override;
   void Close() override;
   // Does nothing, so a caller cannot count on this call to push text out.
   void Flush() override {}
   const std::string& GetName() const override { return _name; }
   void GetLogger(const std::string& name, Ref<Logger>& out) override;
   void GetLogger(const std::string& name, uint32_t mask, Ref<Logger>& out) override;
   void Begin(uint32_t level) override;
   void Write(const std::string& text) override;
   void Write(const char* text) override;
   LogOutput* GetOutput() const override;
   void End() override;
   void RecordTrace(uintptr_t address) override;
   void DumpTraceHistory(Writer* writer) override;
   void DumpEipHistory(Writer* writer) override;

   // Called by the manager with its lock held.
   void SetManager(LogManagerImpl* manager);
   // Separate from SetManager, so the manager link can be set in one step and examined in another.
   void CheckManagerRemoval();

private:
   Ref<LogManagerImpl> _manager;
   Ref<Logger> _parent;
   Ref<LogOutputImpl> _output;
   std::string _name;
};

}  // namespace Fundix::Service
