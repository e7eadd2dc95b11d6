#include "core/rdl/producer/flags.h"

#include <array>
#include <utility>

namespace rdl {

RdlFlags parse_rdl_flags(const base::Json& value) {
  RdlFlags out;
  if (!value.is_object()) return out;
  for (const auto& [key, member] : value.items()) {
    bool on = member.is_boolean() && member.get<bool>();
    if (key == "rdl_ingest") {
      out.rdl_ingest = on;
    } else {
      out.flags.insert_or_assign(key, on);
    }
  }
  return out;
}

namespace producer {

bool source_enabled_by_flags(const RdlFlags& flags, std::string_view collector) {
  if (!flags.rdl_ingest) return false;
  std::string_view prefix = collector;
  std::string_view rest;
  if (auto dot = collector.find('.'); dot != std::string_view::npos) {
    prefix = collector.substr(0, dot);
    rest = collector.substr(dot + 1);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFamilies{{
      {"otel", "otel"},
      {"hook", "hooks"},
      {"plugin", "cloud_agents"},
      {"extension", "browser"},
      {"transcript", "transcripts"},
  }};
  auto lookup = [&](std::string_view name) {
    auto it = flags.flags.find(name);
    return it != flags.flags.end() && it->second;
  };
  if (prefix == "connector") {
    std::string name = "vendor_";
    name.append(rest);
    return lookup(name);
  }
  for (const auto& [family, flag] : kFamilies) {
    if (prefix == family) return lookup(flag);
  }
  return true;
}

}  // namespace producer
}  // namespace rdl
