// A plug-in library for the application's tests. It exports only the
// generic entry, so the application's retry with "FundixPluginEntry" finds
// it. The runtime's symbols come from the program that loads it.
#include <cstdio>

#include "fundix/main/app.h"

namespace {

class LibraryPlugin : public Fundix::Service::Plugin, public Fundix::ObjectImpl {
public:
   std::string GetName() override { return "library"; }
   void Init() override { std::printf("library Init\n"); }
   void Start() override { std::printf("library Start\n"); }
   bool Shutdown(int64_t) override { return true; }
};

}  // namespace

extern "C" void FundixPluginEntry(void*, void*, Fundix::Ref<Fundix::Service::Plugin>* out) {
   *out = new LibraryPlugin();
}
