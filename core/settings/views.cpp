#include "core/settings/views.h"

namespace settings {
namespace {

template <class T>
base::Json or_null(const std::optional<T>& v) {
  return v ? base::Json(*v) : base::Json(nullptr);
}

void member(std::string& out, const char* name, const base::Json& value, bool first = false) {
  if (!first) out += ',';
  out += base::dump_compact(base::Json(name));
  out += ':';
  out += base::dump_compact(value);
}

}  // namespace

std::string serialize_settings_view(const SettingsView& view) {
  std::string out = "{\"settings\":{";
  bool first = true;
  for (const auto& [key, entry] : view.settings) {
    if (!first) out += ',';
    first = false;
    out += base::dump_compact(base::Json(key));
    out += ":{";
    member(out, "value", entry.value, true);
    member(out, "locked", entry.locked);
    member(out, "pending", entry.pending);
    out += '}';
  }
  out += '}';
  member(out, "language", view.language);
  member(out, "fixture", view.fixture);
  member(out, "etag", or_null(view.etag));
  member(out, "last_sync", or_null(view.last_sync));
  if (view.refused) {
    out += ",\"refused\":{";
    member(out, "key", view.refused->key, true);
    member(out, "code", view.refused->code);
    out += '}';
  } else {
    out += ",\"refused\":null";
  }
  out += '}';
  return out;
}

std::string serialize_notice_state(const NoticeState& s) {
  std::string out = "{";
  member(out, "needed", s.needed, true);
  member(out, "decision", or_null(s.decision));
  member(out, "uploaded", s.uploaded);
  member(out, "dropped", s.dropped);
  member(out, "version", s.version);
  member(out, "answered_version", or_null(s.answered_version));
  member(out, "at", or_null(s.at));
  out += '}';
  return out;
}

}  // namespace settings

namespace settings_native {

std::string serialize_local_settings(const LocalSettings& s) {
  auto opt = [](const auto& v) { return v ? base::Json(*v) : base::Json(nullptr); };
  std::string out = "{\"launch_at_login\":" + base::dump_compact(opt(s.launch_at_login));
  out += ",\"menu_bar_icon\":" + base::dump_compact(opt(s.menu_bar_icon));
  out += ",\"log_level\":" + base::dump_compact(opt(s.log_level));
  out += ",\"show_in_dock\":" + base::dump_compact(opt(s.show_in_dock));
  out += '}';
  return out;
}

}  // namespace settings_native
