// Stack backtraces through the platform unwinder, written line by line
// through an output function: a walk with each frame's callee-saved
// registers, then one with each frame's function and object.
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <unwind.h>

#include "lib/log/log.h"
#include "lib/string/str.h"
#include "lib/user/userUtil.h"

namespace {

const unsigned maxFrames = 500;
// Frames below the base that may come first (the unwinder's own and ours).
const unsigned maxSkipped = 10;

struct Walk {
   uintptr_t bound;  // the lowest frame address still printed
   unsigned printed;
   unsigned skipped;
   bool symbolic;
   UtilOutputFunc output;
   void* data;
};

#if defined(__x86_64__)
// DWARF numbers of rbx, rbp, r12, r13, r14 and r15.
const int savedRegisters[6] = {3, 6, 12, 13, 14, 15};
#endif

void PrintRaw(Walk* walk, struct _Unwind_Context* context, uintptr_t cfa, uintptr_t ip) {
   unsigned long registers[6] = {};
#if defined(__x86_64__)
   for (int i = 0; i < 6; i++) {
      registers[i] = (unsigned long)_Unwind_GetGR(context, savedRegisters[i]);
   }
#else
   (void)context;
#endif
   walk->output(walk->data,
                "Backtrace[%u] %016lx rip=%016lx rbx=%016lx rbp=%016lx r12=%016lx r13=%016lx "
                "r14=%016lx r15=%016lx\n",
                walk->printed, (unsigned long)cfa, (unsigned long)ip, registers[0], registers[1],
                registers[2], registers[3], registers[4], registers[5]);
}

void PrintSymbolic(Walk* walk, uintptr_t cfa, uintptr_t ip) {
   Dl_info info;
   void* function = _Unwind_FindEnclosingFunction((void*)ip);
   bool found = (function != nullptr && dladdr(function, &info) != 0) ||
                dladdr((void*)ip, &info) != 0;
   if (found) {
      walk->output(walk->data,
                   "SymBacktrace[%u] %016lx rip=%016lx in function %s in object %s loaded at "
                   "%016lx\n",
                   walk->printed, (unsigned long)cfa, (unsigned long)ip,
                   info.dli_sname != nullptr ? info.dli_sname : "(null)",
                   info.dli_fname != nullptr ? info.dli_fname : "(null)",
                   (unsigned long)info.dli_fbase);
   } else {
      walk->output(walk->data, "SymBacktrace[%u] %016lx rip=%016lx \n", walk->printed,
                   (unsigned long)cfa, (unsigned long)ip);
   }
}

_Unwind_Reason_Code PrintFrame(struct _Unwind_Context* context, void* argument) {
   Walk* walk = (Walk*)argument;
   uintptr_t cfa = (uintptr_t)_Unwind_GetCFA(context);
   if (cfa < walk->bound || walk->printed >= maxFrames) {
      // Frames below the base lead the stack (the unwinder's, the walk's);
      // once the walk is under way, one out of order ends it.
      if (walk->printed == 0 && walk->skipped < maxSkipped) {
         walk->skipped++;
         return _URC_NO_REASON;
      }
      return _URC_END_OF_STACK;
   }
   uintptr_t ip = (uintptr_t)_Unwind_GetIP(context);
   if (walk->symbolic) {
      PrintSymbolic(walk, cfa, ip);
   } else {
      PrintRaw(walk, context, cfa, ip);
   }
   walk->printed++;
   walk->bound = cfa + 8;
   return _URC_NO_REASON;
}

struct Collection {
   uintptr_t base;
   uintptr_t* addresses;
   size_t capacity;
   size_t count;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* context, void* argument) {
   Collection* collection = (Collection*)argument;
   if (collection->count >= collection->capacity) {
      return _URC_END_OF_STACK;
   }
   if ((uintptr_t)_Unwind_GetCFA(context) >= collection->base) {
      collection->addresses[collection->count++] = (uintptr_t)_Unwind_GetIP(context);
   }
   return _URC_NO_REASON;
}

void DefaultOutput(void* data, const char* format, va_list args) {
   (void)data;
   char text[509];
   Str_Vsnprintf(text, sizeof text, format, args);
   // At most 508 characters, and always a whole line.
   char line[510];
   size_t length = strlen(text);
   memcpy(line, text, length);
   if (length == 0 || line[length - 1] != '\n') {
      line[length++] = '\n';
   }
   line[length] = '\0';
   Log("%s", line);
}

}  // namespace

int Util_CollectReturnAddresses(uintptr_t base, uintptr_t* addresses, size_t capacity) {
   Collection collection = {base, addresses, capacity, 0};
   return _Unwind_Backtrace(CollectFrame, &collection);
}

void Util_BacktraceToLog(void* data, const char* format, ...) {
   va_list args;
   va_start(args, format);
   DefaultOutput(data, format, args);
   va_end(args);
}

void Util_BacktraceFromPointerWithFunc(uintptr_t base, UtilOutputFunc output, void* data) {
   Walk registers = {base, 0, 0, false, output, data};
   _Unwind_Backtrace(PrintFrame, &registers);
   Walk symbols = {base, 0, 0, true, output, data};
   _Unwind_Backtrace(PrintFrame, &symbols);
}

void Util_BacktraceFromPointer(uintptr_t base) {
   Util_BacktraceFromPointerWithFunc(base, Util_BacktraceToLog, nullptr);
}

// Not inlined, so that its caller's frame is the first of the walk.
__attribute__((noinline)) void Util_BacktraceWithFunc(int bugNr, UtilOutputFunc output,
                                                      void* data) {
   if (bugNr != 0) {
      output(data, "Backtrace for bugNr=%d\n", bugNr);
   } else {
      output(data, "Backtrace:\n");
   }
   // The slot of the return address lies inside this function's frame. The
   // unwinder gives each frame the stack pointer of its call, which for this
   // function lies below that slot, so the walk starts at the caller. (A
   // local's address would not do: with AddressSanitizer's fake stacks,
   // locals may live on the heap.)
   uintptr_t base = (uintptr_t)__builtin_dwarf_cfa() - 8;
   Util_BacktraceFromPointerWithFunc(base, output, data);
   // Keeps the call above from becoming a jump that would drop this frame.
   asm volatile("" ::: "memory");
}

void Util_Backtrace(int bugNr) {
   Util_BacktraceWithFunc(bugNr, Util_BacktraceToLog, nullptr);
}
