#include "app/ui/context/service.h"

#include "app/ui/context/context.h"

namespace ui_context {
namespace {

class ContextService final : public services::Context {
 public:
  explicit ContextService(const assets::AssetTable& table) : table_(table) {}
  base::Status generated_context() override {
    auto context = lib::generated_context(table_);
    if (!context) return std::unexpected(context.error());
    lib::install_current(std::move(*context));
    return {};
  }

 private:
  const assets::AssetTable& table_;
};

}  // namespace

std::shared_ptr<services::Context> make_context_service(const assets::AssetTable& table) {
  return std::make_shared<ContextService>(table);
}

}  // namespace ui_context
