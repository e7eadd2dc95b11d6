#include "cli/capture_shape/summary.h"

#include <algorithm>

#include "cli/capture_shape/protobuf_paths.h"
#include "cli/capture_shape/schema_word.h"

namespace capture_shape {
namespace {

constexpr std::string_view kProtobufHeading =
    "Protobuf messages per path (their top level only: field number:wire type, the values of a varint of "
    "at most five digits and what a length-delimited field reads as; every level is in `capture.json`):";

constexpr std::string_view kRuleParagraph =
    "Written as they are, so read them before this goes into a commit: header names, path segments, "
    "query parameter names and JSON keys that read as schema words (letters, a few digits and "
    "`._-:$`), the media type of `content-type`, the CONNECT targets and the numbers of token "
    "counters. A name that is data (a project or user name made of plain words) cannot be told from "
    "a schema word. Replaced by `{id}`, `{key}` or `{name}`: an e-mail address, a path, an id, a "
    "number of six or more digits, a long mix of letters and digits and a word of more than four "
    "capitals in a row. A JSON object lists at most 200 keys, the rest is counted (`omitted_keys`). "
    "Of a protobuf message only its structure is written - field numbers, wire types, counts, "
    "lengths and what a length-delimited field reads as (`text`, `bytes`, `message`, `empty`) - and, "
    "at the top level of a body or frame, the value of a varint of at most five digits, which can be "
    "data too (a nested message names only its number of digits). Never written: string values, "
    "header values (except `content-type` without parameters and `content-encoding`, and of "
    "`connect-content-encoding` or `grpc-encoding` only a known name or `other`), query values, "
    "numbers that are no token counters (but those small protobuf varints) and, of a protobuf "
    "message, its strings, its bytes, its fixed32 and fixed64 values and its varints of six or more "
    "digits (only counted as `large`).";

std::string backtick_list(const std::vector<std::string>& texts) {
  if (texts.empty()) return "none";
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", `" : "`") + texts[i] + "`";
  return out;
}

std::string backtick_set(const std::set<std::string>& texts) {
  return backtick_list(std::vector<std::string>(texts.begin(), texts.end()));
}

std::string natural_join(const std::vector<std::string>& texts) {
  if (texts.empty()) return "";
  std::string out = texts[0];
  for (std::size_t i = 1; i + 1 < texts.size(); ++i) out += ", " + texts[i];
  if (texts.size() > 1) out += " and " + texts.back();
  return out;
}

void push_once(std::vector<std::string>& v, std::string s) {
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

std::string or_none(const std::optional<std::string>& v) { return v ? *v : std::string("none"); }

int outcome_rank(ConnectionOutcome o) {
  switch (o) {
    case ConnectionOutcome::client_rejected_certificate: return 0;
    case ConnectionOutcome::client_no_common_alpn: return 1;
    case ConnectionOutcome::upstream_no_common_alpn: return 2;
    case ConnectionOutcome::no_tls: return 3;
    case ConnectionOutcome::upstream_unreachable: return 4;
    case ConnectionOutcome::accepted: break;
  }
  return -1;
}

std::string cause_sentence(const ConnectionShape& c) {
  const std::string& target = c.target;
  switch (c.outcome) {
    case ConnectionOutcome::client_rejected_certificate:
      return "The agent did not accept the launcher certificate on " + target +
             ": it pins its certificate or ignores the trust-store lever, so its traffic cannot be read.";
    case ConnectionOutcome::client_no_common_alpn: {
      std::vector<std::string> offered;
      for (const auto& p : c.client_alpn) push_once(offered, protocol_display_name(p));
      const std::string offered_text = offered.empty() ? std::string("no protocol") : natural_join(offered);
      const std::string chosen =
          c.upstream_alpn ? protocol_display_name(*c.upstream_alpn) : std::string("no protocol (that means HTTP/1.1)");
      return "The agent offered " + offered_text + " on " + target + " but the server chose " + chosen +
             ", which the agent did not offer, and the capture proxy does not translate between protocols, so its "
             "traffic cannot be read.";
    }
    case ConnectionOutcome::upstream_no_common_alpn: {
      std::vector<std::string> asked;
      for (const auto& p : c.client_alpn)
        if (p == "h2" || p == "http/1.1") push_once(asked, p);
      if (asked.empty()) asked.emplace_back("http/1.1");
      std::vector<std::string> shown;
      for (const auto& p : asked) shown.push_back(protocol_display_name(p));
      const std::string refusal = shown.size() == 2 ? "accepts neither " + shown[0] + " nor " + shown[1]
                                                    : "does not accept " + natural_join(shown);
      return "The server " + target + " " + refusal +
             ", which the capture proxy offered it for the agent, so its traffic cannot be read.";
    }
    case ConnectionOutcome::upstream_unreachable: return "The capture proxy could not reach " + target + ".";
    case ConnectionOutcome::no_tls: return "The agent opened " + target + " without TLS, so there was nothing to read.";
    case ConnectionOutcome::accepted: break;
  }
  return {};
}

// The alternatives a shape node stands for: the elements of its "any_of", or itself.
std::vector<const base::Json*> alternatives(const base::Json& node) {
  std::vector<const base::Json*> out;
  if (const base::Json* any = base::find_member(node, "any_of"); any && any->is_array()) {
    for (const auto& a : *any) out.push_back(&a);
  } else {
    out.push_back(&node);
  }
  return out;
}

bool has_type(const base::Json& node, std::string_view type) {
  const std::string* t = base::find_string(node, "type");
  return t && *t == type;
}

const std::string* head_string(const base::Json& head, std::string_view key) { return base::find_string(head, key); }

std::vector<std::string> head_headers(const base::Json& head) {
  std::vector<std::string> out;
  if (const base::Json* h = base::find_member(head, "headers"); h && h->is_array())
    for (const auto& n : *h)
      if (n.is_string()) out.push_back(n.get<std::string>());
  return out;
}

}  // namespace

bool is_sign_in_header(std::string_view name) {
  return name == "cookie" || name == "x-api-key" || name == "authorization" || name == "x-goog-api-key";
}

std::string protocol_display_name(std::string_view name) {
  if (name == "http/1.1") return "HTTP/1.1";
  if (name == "http/1.0") return "HTTP/1.0";
  if (name == "h2") return "HTTP/2 (h2)";
  if (name == "h3") return "HTTP/3 (h3)";
  return "another protocol";
}

std::string alpn_line(const ConnectionShape& c) {
  std::string offered;
  for (std::size_t i = 0; i < c.client_alpn.size(); ++i) offered += (i ? ", " : "") + c.client_alpn[i];
  if (offered.empty()) offered = "none";
  return "`" + c.target + "`: offered " + offered + "; agent " + or_none(c.client_selected_alpn) + "; upstream " +
         or_none(c.upstream_alpn) + " (" + std::string(outcome_name(c.outcome)) + ")";
}

std::optional<std::string> explain_outcome(const CaptureShape& shape) {
  const ConnectionShape* chosen = nullptr;
  for (const auto& c : shape.connections) {
    if (c.outcome == ConnectionOutcome::accepted) continue;
    if (!chosen || outcome_rank(c.outcome) < outcome_rank(chosen->outcome)) chosen = &c;
  }
  if (!chosen) return std::nullopt;
  return cause_sentence(*chosen);
}

void walk_json_shape(const base::Json& node, const std::string& prefix, std::size_t depth, const KeyTest& test,
                     std::set<std::string>& out) {
  if (depth > kKeyPathWalkDepth) return;
  for (const base::Json* alt : alternatives(node)) {
    if (has_type(*alt, "object")) {
      const base::Json* keys = base::find_member(*alt, "keys");
      if (!keys || !keys->is_object()) continue;
      for (const auto& [key, child] : keys->get_ref<const base::Json::object_t&>()) {
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        if (test(key, child)) out.insert(path);
        walk_json_shape(child, path, depth + 1, test, out);
      }
    } else if (has_type(*alt, "array")) {
      if (const base::Json* items = base::find_member(*alt, "items")) walk_json_shape(*items, prefix + "[]", depth + 1, test, out);
    }
  }
}

std::set<std::string> body_key_paths(const std::vector<const ExchangeShape*>& exchanges, std::string_view label,
                                     BodyChoice choice, const KeyTest& test) {
  std::set<std::string> out;
  for (const ExchangeShape* e : exchanges) {
    const base::Json& body = choice == BodyChoice::request_body ? e->request_body : e->response_body;
    std::vector<const base::Json*> shapes;
    if (const base::Json* s = base::find_member(body, "shape")) shapes.push_back(s);
    if (const base::Json* ev = base::find_member(body, "events"); ev && ev->is_array())
      for (const auto& form : *ev)
        if (const base::Json* s = base::find_member(form, "shape")) shapes.push_back(s);
    std::set<std::string> paths;
    for (const base::Json* s : shapes) walk_json_shape(*s, "", 0, test, paths);
    for (const auto& p : paths) out.insert(std::string(label) + ": " + p);
  }
  return out;
}

bool is_model_key(std::string_view key, const base::Json& node) {
  if (key != "model" && key != "modelId" && key != "model_id" && key != "modelVersion") return false;
  for (const base::Json* alt : alternatives(node))
    if (has_type(*alt, "string")) return true;
  return false;
}

bool is_counter_key_with_value(std::string_view key, const base::Json& node) {
  if (!is_counter_key(key)) return false;
  for (const base::Json* alt : alternatives(node))
    if (has_type(*alt, "number") && (base::find_member(*alt, "value") || base::find_member(*alt, "value_min")))
      return true;
  return false;
}

std::string write_summary_md(const CaptureShape& shape) {
  std::vector<const ExchangeShape*> exchanges;
  for (const auto& c : shape.connections)
    for (const auto& e : c.exchanges) exchanges.push_back(&e);

  std::set<std::string> sign_in, request_types, response_types, request_ids;
  std::vector<std::string> targets, paths, alpn, accepted, rejected;
  for (const auto& c : shape.connections) {
    push_once(targets, c.target);
    alpn.push_back(alpn_line(c));
  }
  {
    std::set<std::string> acc, rej;
    for (const auto& c : shape.connections) {
      if (c.outcome == ConnectionOutcome::accepted) acc.insert(c.target);
      if (c.outcome == ConnectionOutcome::client_rejected_certificate) rej.insert(c.target);
    }
    accepted.assign(acc.begin(), acc.end());
    rejected.assign(rej.begin(), rej.end());
  }
  for (const ExchangeShape* e : exchanges) {
    for (const auto& name : head_headers(e->request)) {
      if (is_sign_in_header(name)) sign_in.insert(name);
      if (name.find("request") != std::string::npos && name.find("id") != std::string::npos) request_ids.insert(name);
    }
    for (const auto& name : head_headers(e->response))
      if (name.find("request") != std::string::npos && name.find("id") != std::string::npos) request_ids.insert(name);
    push_once(paths, path_key(*e));
    if (const std::string* t = head_string(e->request, "content_type")) request_types.insert(*t);
    if (const std::string* t = head_string(e->response, "content_type")) response_types.insert(*t);
  }

  std::string lever;
  if (!accepted.empty()) lever = "launcher CA accepted on " + backtick_list(accepted);
  if (!rejected.empty()) {
    if (!lever.empty()) lever += "; ";
    lever += "launcher CA rejected on " + backtick_list(rejected) + " (pinned certificate or lever ignored)";
  }
  if (lever.empty()) lever = "not observed";

  std::set<std::string> models = body_key_paths(exchanges, "request body", BodyChoice::request_body, is_model_key);
  models.merge(body_key_paths(exchanges, "response body", BodyChoice::response_body, is_model_key));
  const std::set<std::string> counters =
      body_key_paths(exchanges, "response body", BodyChoice::response_body, is_counter_key_with_value);

  std::string alpn_row;
  for (std::size_t i = 0; i < alpn.size(); ++i) alpn_row += (i ? "<br>" : "") + alpn[i];
  if (alpn_row.empty()) alpn_row = "none";

  const std::pair<std::string_view, std::string> rows[] = {
      {"Agent version", shape.agent_version ? *shape.agent_version : std::string("unknown")},
      {"System", shape.system},
      {"Date", shape.date},
      {"Sign-in", sign_in.empty() ? std::string("no sign-in header seen") : "request headers: " + backtick_set(sign_in)},
      {"CONNECT targets", backtick_list(targets)},
      {"ALPN", alpn_row},
      {"Certificate lever", lever},
      {"Paths", backtick_list(paths)},
      {"Content-Type", "request: " + backtick_set(request_types) + "; response: " + backtick_set(response_types)},
      {"Request-id header", backtick_set(request_ids)},
      {"Model", models.empty() ? std::string("no") : "yes (" + backtick_set(models) + ")"},
      {"Token counters", counters.empty() ? std::string("no") : "yes (" + backtick_set(counters) + ")"},
  };

  std::string out;
  if (const auto cause = explain_outcome(shape)) out += "Cause: " + *cause + "\n\n";
  out += "| Item | Capture |\n|---|---|\n";
  for (const auto& [label, value] : rows) {
    out += "| ";
    out += label;
    out += " | ";
    out += value;
    out += " |\n";
  }
  out += '\n';
  if (const auto lines = protobuf_path_lines(shape); !lines.empty()) {
    out += kProtobufHeading;
    out += '\n';
    for (const auto& l : lines) out += l + '\n';
    out += '\n';
  }
  out += kRuleParagraph;
  out += '\n';
  return out;
}

}  // namespace capture_shape
