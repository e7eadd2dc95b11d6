#include "cli/shims/json_out.h"

#include "base/utf8.h"

namespace shims {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string valid = base::utf8::lossy(text);
  std::string out = "\"";
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

void write_string_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += json_string(items[i]);
  }
  out += ']';
}

void write_json_str_entry(std::string& out, bool first, std::string_view key, std::string_view value) {
  if (!first) out += ',';
  out += json_string(key) + ":" + json_string(value);
}

void write_json_bool_entry(std::string& out, bool first, std::string_view key, bool value) {
  if (!first) out += ',';
  out += json_string(key) + ":" + (value ? "true" : "false");
}

void write_agent_shim_entry(std::string& out, const ShimState& state) {
  out += '{';
  write_json_str_entry(out, true, "agent", state.agent);
  write_json_bool_entry(out, false, "shim", state.shim);
  out += '}';
}

void write_agent_shim_array(std::string& out, const std::vector<ShimState>& states) {
  out += '[';
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (i) out += ',';
    write_agent_shim_entry(out, states[i]);
  }
  out += ']';
}

std::string agents_json(const std::vector<ShimState>& states) {
  std::string out;
  write_agent_shim_array(out, states);
  return out;
}

void write_agent_path_entry(std::string& out, const SystemPathAgent& agent) {
  out += '{';
  write_json_str_entry(out, true, "agent", agent.agent);
  write_json_str_entry(out, false, "path", agent.path);
  out += '}';
}

void write_agent_path_array(std::string& out, const std::vector<SystemPathAgent>& agents) {
  out += '[';
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (i) out += ',';
    write_agent_path_entry(out, agents[i]);
  }
  out += ']';
}

std::string system_path_agents_json(const std::vector<SystemPathAgent>& agents) {
  std::string out;
  write_agent_path_array(out, agents);
  return out;
}

std::string rc_files_json(const std::vector<RcFile>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += ',';
    out += '{';
    write_json_str_entry(out, true, "path", files[i].path);
    write_json_bool_entry(out, false, "block", files[i].block);
    out += '}';
  }
  return out + "]";
}

std::string report_json(bool changed, std::string_view dir, const std::vector<std::string>& agents,
                        const std::vector<std::string>& files) {
  std::string out = "{";
  write_json_bool_entry(out, true, "ok", true);
  write_json_bool_entry(out, false, "changed", changed);
  write_json_str_entry(out, false, "dir", dir);
  out += ",\"agents\":";
  write_string_array(out, agents);
  out += ",\"files\":";
  write_string_array(out, files);
  return out + "}";
}

std::string path_report_json(bool changed, std::string_view dir) {
  std::string out = "{";
  write_json_bool_entry(out, true, "ok", true);
  write_json_bool_entry(out, false, "changed", changed);
  write_json_str_entry(out, false, "dir", dir);
  return out + "}";
}

std::string error_json(std::string_view message) {
  std::string out = "{";
  write_json_bool_entry(out, true, "ok", false);
  write_json_str_entry(out, false, "error", message);
  return out + "}";
}

std::string status_json(bool installed, std::string_view dir, const std::vector<ShimState>& agents,
                        const std::vector<RcFile>& rc_files, const std::vector<SystemPathAgent>& system_path_agents) {
  std::string out = "{";
  write_json_bool_entry(out, true, "installed", installed);
  write_json_str_entry(out, false, "dir", dir);
  out += ",\"agents\":" + agents_json(agents);
  out += ",\"rc_files\":" + rc_files_json(rc_files);
  out += ",\"system_path_agents\":" + system_path_agents_json(system_path_agents);
  return out + "}";
}

}  // namespace shims
