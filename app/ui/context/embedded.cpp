#include "app/ui/context/context.h"
#include "base/embed.h"

TARVIK_EMBEDDED(tarvik_app_config_json)
TARVIK_EMBEDDED(tarvik_app_icon_png)

namespace lib {

std::string_view embedded_config_text() { return tarvik_app_config_json_view(); }
std::string_view embedded_icon_png() { return tarvik_app_icon_png_view(); }

}  // namespace lib
