// The start-up's context service over the real application context.
#pragma once

#include <memory>

#include "app/agent/services/services.h"
#include "app/ui/assets/asset_table.h"

namespace ui_context {

// lib::generated_context as start-up calls it: builds the context over `table` and makes
// it the program's (lib::current()).
std::shared_ptr<services::Context> make_context_service(const assets::AssetTable& table = assets::embedded_table());

}  // namespace ui_context
