#include "fundix/main/configBase.h"

#include "fundix/main/assert.h"
#include "fundix/main/configBackend.h"
#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"

namespace Fundix::Service {

ConfigBase::ConfigBase(ConfigBackend* backend) : _backend(backend), _separator("/") {
   Ref<Node> mainRoot = new Node(std::string(), std::nullopt);
   Ref<Node> defaultsRoot = new Node(std::string(), std::nullopt);
   _rootView = new ViewBase(mainRoot.Get(), defaultsRoot.Get(), "/", _separator);
}

ConfigBase::~ConfigBase() {
   try {
      _rootView->Remove("/");
      Ref<View> defaults;
      _rootView->GetDefaultsView("", defaults);
      defaults->Remove("/");
   } catch (...) {
   }
}

bool ConfigBase::OpenReaderForLoad(Ref<Reader>& reader) {
   if (!_backend) {
      throw NotSupportedException();
   }
   _rootView->Remove("/");
   try {
      _backend->OpenReader(reader);
   } catch (const FileIOException&) {
      return false;
   }
   return true;
}

void ConfigBase::GetRootView(Ref<View>& out) { _rootView->GetView("", out); }

bool ConfigBase::GetView(const std::string& path, Ref<View>& out) {
   return _rootView->GetView(path, out);
}

void ConfigBase::GetDefaultsRootView(Ref<View>& out) { _rootView->GetDefaultsView("", out); }

bool ConfigBase::GetDefaultsView(const std::string& path, Ref<View>& out) {
   return _rootView->GetDefaultsView(path, out);
}

void ScratchConfigImpl::Load() { throw NotSupportedException(); }

void ScratchConfigImpl::Save() { throw NotSupportedException(); }

void CreateScratchConfig(Ref<Config>& out) { out = new ScratchConfigImpl(); }

void SetConfigDefaults(Config* config, Config::View* defaults) {
   FUNDIX_ASSERT(config != __null);
   FUNDIX_ASSERT(defaults != __null);
   Ref<Config::View> view;
   config->GetDefaultsRootView(view);
   view->Assign("/", defaults);
}

}  // namespace Fundix::Service
