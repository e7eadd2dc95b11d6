// The exact JSON text of the shim and path commands' answers: compact, keys in fixed
// orders, strings with their own escaping ('"' and '\' escaped, \b \t \n \f \r, other
// control characters as \u00xx, everything else, "/" and non-ASCII included, as it is).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shims {

struct ShimState {
  std::string agent;
  bool shim = false;
};

struct RcFile {
  std::string path;
  bool block = false;
};

struct SystemPathAgent {
  std::string agent;
  std::string path;
};

// A string value; text that is not valid UTF-8 is written with U+FFFD in its place.
std::string json_string(std::string_view text);
void write_string_array(std::string& out, const std::vector<std::string>& items);
// One member: a comma unless `first`, the key, a colon, the value.
void write_json_str_entry(std::string& out, bool first, std::string_view key, std::string_view value);
void write_json_bool_entry(std::string& out, bool first, std::string_view key, bool value);

void write_agent_shim_entry(std::string& out, const ShimState& state);
void write_agent_shim_array(std::string& out, const std::vector<ShimState>& states);
std::string agents_json(const std::vector<ShimState>& states);
void write_agent_path_entry(std::string& out, const SystemPathAgent& agent);
void write_agent_path_array(std::string& out, const std::vector<SystemPathAgent>& agents);
std::string system_path_agents_json(const std::vector<SystemPathAgent>& agents);
std::string rc_files_json(const std::vector<RcFile>& files);

// {"ok":true,"changed":…,"dir":…,"agents":[…],"files":[…]}
std::string report_json(bool changed, std::string_view dir, const std::vector<std::string>& agents,
                        const std::vector<std::string>& files);
// {"ok":true,"changed":…,"dir":…}
std::string path_report_json(bool changed, std::string_view dir);
// {"ok":false,"error":…}
std::string error_json(std::string_view message);
// {"installed":…,"dir":…,"agents":[…],"rc_files":[…],"system_path_agents":[…]}
std::string status_json(bool installed, std::string_view dir, const std::vector<ShimState>& agents,
                        const std::vector<RcFile>& rc_files, const std::vector<SystemPathAgent>& system_path_agents);

}  // namespace shims
