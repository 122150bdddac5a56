#include "fundix/system/rolloverLogWriterImpl.h"

#include <exception>
#include <typeinfo>

#include "fundix/main/exception.h"
#include "fundix/main/logSectionHeader.h"
#include "fundix/main/nullWriter.h"
#include "fundix/main/printFormatter.h"

namespace Fundix::System {

namespace {

const char kRotated[] = "Writer rotated...";

// "Failed to roll: ..." into the file that stays; the caller is inside a
// catch clause. A failure of the note itself is dropped: the roll's
// exception is the one that matters.
void NoteRollFailure(Writer* writer) {
   try {
      try {
         throw;
      } catch (const Exception& e) {
         Print1(writer, "Failed to roll: %1", e);
      } catch (const std::exception& e) {
         Print2(writer, "Failed to roll: %1(%2)", e.what(), typeid(e).name());
      } catch (...) {
         Print1(writer, "%1", "Failed to roll: unknown exception");
      }
   } catch (...) {
   }
}

}  // namespace

RolloverLogWriterImpl::RolloverLogWriterImpl(int64_t maxFileSize, FileRoller* roller)
   : _remaining(maxFileSize), _maxFileSize(maxFileSize), _roller(roller) {
   FUNDIX_ASSERT(maxFileSize > 0);
   _roller->RollToWriter(_current);
   Service::WriteSectionHeader(_current.Get());
}

void RolloverLogWriterImpl::Write(const char* data, int32_t length) {
   if (_current.IsNull()) {
      return;  // closed
   }
   // A failed rotation keeps the old file current; the record goes on there
   // and the failure is reported once it is written.
   std::exception_ptr rollFailure;
   auto rotate = [&] {
      try {
         Rotate();
      } catch (...) {
         if (!rollFailure) {
            rollFailure = std::current_exception();
         }
      }
   };
   if (_remaining < length) {
      rotate();
   }
   while (length > 0) {
      if (length <= _remaining) {
         _current->Write(data, length);
         _remaining -= length;
         break;
      }
      int32_t part = static_cast<int32_t>(_remaining);
      _current->Write(data, part);
      data += part;
      length -= part;
      _remaining = 0;
      rotate();
   }
   if (rollFailure) {
      std::rethrow_exception(rollFailure);
   }
}

void RolloverLogWriterImpl::Close() {
   if (_current.IsNull()) {
      return;
   }
   Ref<Writer> current;
   current.Swap(_current);
   current->Close();
}

void RolloverLogWriterImpl::Rotate() {
   Ref<Writer> old = _current;
   _current = new NullWriter();
   _remaining = _maxFileSize;
   Ref<Writer> next;
   try {
      _roller->RollToWriter(next);
      Service::WriteSectionHeader(next.Get());
   } catch (...) {
      NoteRollFailure(old.Get());
      // Logging goes on in the old file instead of losing the next
      // maxFileSize bytes.
      _current = old;
      throw;
   }
   old->Write(kRotated, sizeof kRotated - 1);
   old->Close();
   _current = next;
}

}  // namespace Fundix::System
