#include "app/agent/desktop/windowed_module.h"

#include <dlfcn.h>

#include <string>

#include "app/agent/windowed/windowed.h"
#include "app/ui/context/pages.h"
#include "platform/process.h"

namespace desktop {

base::Result<std::unique_ptr<platform::shell::Shell>> windowed_shell_from_module() {
  if (!platform::shell::windowed_session()) return std::unique_ptr<platform::shell::Shell>();
  const auto program = platform::process::process_image_path(platform::process::current_process_id());
  if (!program) return base::fail("the program's own file is unknown, so is its windowed shell");
  return windowed_shell_from_module(program->parent_path() / windowed::kModuleFile);
}

base::Result<std::unique_ptr<platform::shell::Shell>> windowed_shell_from_module(const std::filesystem::path& module) {
  // Every reference is bound now, so a module that needs what the program does not hold
  // fails here rather than at its first call. It stays loaded for the life of the process.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return base::fail(std::string("the windowed shell cannot be loaded: ") + (why ? why : module.string()));
  }
  auto entry = reinterpret_cast<windowed::ModuleEntry>(::dlsym(handle, windowed::kModuleEntry));
  if (!entry) {
    ::dlclose(handle);
    return base::fail("the windowed shell " + module.string() + " has no entry point " + windowed::kModuleEntry);
  }
  windowed::ShellResult shell = base::fail("the windowed shell gave no answer");
  entry(lib::context_pages(), &shell);
  return shell;
}

}  // namespace desktop
