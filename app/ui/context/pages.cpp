#include "app/ui/context/pages.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ui/assets/asset_table.h"
#include "app/ui/context/context.h"

namespace lib {
namespace {

class PageServer {
 public:
  base::Result<assets::Answer> serve(std::string_view path) { return get().serve("/" + std::string(path)); }

 private:
  const assets::AssetServer& get() {
    std::lock_guard lock(mu_);
    if (!server_) {
      const AppContext* c = current();
      server_ = std::make_unique<assets::AssetServer>(assets::embedded_table(),
                                                      c ? std::optional<std::string>(c->csp()) : std::nullopt);
    }
    return *server_;
  }
  std::mutex mu_;
  std::unique_ptr<assets::AssetServer> server_;
};

}  // namespace

PageSource context_pages() {
  auto pages = std::make_shared<PageServer>();
  return [pages](std::string_view path) { return pages->serve(path); };
}

}  // namespace lib
