// What happened to the entries of one folder while a test ran a program:
// which names were made there and which were renamed, from the kernel's
// inotify queue. It shows that a file existed on the way, where looking at
// the folder afterwards sees only what was left.
#pragma once

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace TrevaloTesting {

class FolderWatch {
public:
   struct Events {
      std::vector<std::string> made;     // created, or the new name of a rename
      std::vector<std::string> renamed;  // the old name of a rename
      // Empty, or why the events are not all there.
      std::string error;
   };

   explicit FolderWatch(const std::string& folder) {
      _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (_fd < 0) {
         _error = std::string("inotify_init1: ") + ::strerror(errno);
      } else if (::inotify_add_watch(_fd, folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO) <
                 0) {
         _error = "inotify_add_watch " + folder + ": " + ::strerror(errno);
      }
   }
   ~FolderWatch() {
      if (_fd >= 0) {
         ::close(_fd);
      }
   }
   FolderWatch(const FolderWatch&) = delete;
   FolderWatch& operator=(const FolderWatch&) = delete;

   // Empty while the watch is set.
   const std::string& Error() const { return _error; }

   // The events queued since the watch was set (or since the last call).
   Events Take() {
      Events events;
      events.error = _error;
      if (_fd < 0 || !_error.empty()) {
         return events;
      }
      alignas(struct inotify_event) char buffer[64 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
      for (;;) {
         const ssize_t got = ::read(_fd, buffer, sizeof buffer);
         if (got < 0) {
            if (errno != EAGAIN) {
               events.error = std::string("read of inotify events: ") + ::strerror(errno);
            }
            return events;
         }
         for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
               events.error = "the inotify queue overflowed";
               continue;
            }
            const std::string name = event->len > 0 ? event->name : "";
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) events.made.push_back(name);
            if ((event->mask & IN_MOVED_FROM) != 0) events.renamed.push_back(name);
         }
      }
   }

private:
   int _fd = -1;
   std::string _error;
};

}  // namespace TrevaloTesting
