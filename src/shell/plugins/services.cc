/*
 * Creates the plug-ins and hands their ownership to the registry, wiring up those that depend on
 * each other. File bodies for HTTP are checked against the file-system plug-in's scope, and the
 * updater and the process plug-in get the same executable path.
 */
#include "shell/plugins/services.h"

#include "shell/plugins/credentials/credentials_plugin.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/plugins/path/path_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/shell/open_plugin.h"
#include "shell/plugins/store/store_plugin.h"
#include "shell/plugins/window/window_plugin.h"

namespace zr::shell::plugins {

FsPlugin& add_plugin_services(PluginRegistry& registry, PluginHost& host, ServicesConfig config) {
  registry.add(std::make_unique<StorePlugin>());
  registry.add(std::make_unique<CredentialsPlugin>());
  registry.add(std::make_unique<OpenPlugin>(config.opener));
  auto fs = std::make_unique<FsPlugin>(FsScope::granted(host));
  // Taken before the move, which transfers the pointer but leaves the object in place; the
  // reference lasts as long as the plug-in itself.
  FsPlugin& fs_ref = *fs;
  registry.add(std::move(fs));
  BodyFileOpener open_body_file;
  if (config.open_body_file)
    open_body_file = [&scope = fs_ref.scope(), open = std::move(config.open_body_file)](
                         std::string_view path) -> Result<std::shared_ptr<const HttpBodyFile>> {
      // The scope is captured by reference, so later changes to it count here too. Checking first
      // means a refused path never reaches the opener.
      TRY(scope.check(std::filesystem::path(path)));
      return open(path);
    };
  registry.add(std::make_unique<HttpPlugin>(UrlScope::granted(), config.http_deadlines, std::move(open_body_file)));
  registry.add(std::make_unique<DialogPlugin>());
  // Copied before config.updater is moved from on the next line, after which its path could be
  // empty.
  const std::filesystem::path executable = config.updater.executable;
  registry.add(std::make_unique<UpdaterPlugin>(std::move(config.updater)));
  registry.add(std::make_unique<ProcessPlugin>(executable));
  registry.add(std::make_unique<PathPlugin>());
  registry.add(std::make_unique<WindowPlugin>());
  return fs_ref;
}

}  // namespace zr::shell::plugins
