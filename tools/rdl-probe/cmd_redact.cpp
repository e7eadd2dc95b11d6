// rdl-probe subcommands of the redaction gate: scrub, gate, logredact, host-category,
// special.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/log_policy/log_policy.h"
#include "core/log_redact/log_redact.h"
#include "core/rdl/account_class.h"
#include "core/rdl/envelope.h"
#include "core/rdl/redact/gate.h"
#include "core/rdl/redact/hosts/hosts.h"
#include "core/rdl/redact/prepare.h"
#include "core/rdl/redact/special.h"
#include "tools/rdl-probe/probe.h"

namespace {

// The optional text fields of an event, read and written by name.
constexpr std::pair<const char*, std::optional<std::string> rdl::RdlEvent::*> kTextFields[] = {
    {"session_id", &rdl::RdlEvent::session_id},
    {"turn_id", &rdl::RdlEvent::turn_id},
    {"agent_id", &rdl::RdlEvent::agent_id},
    {"trace_id", &rdl::RdlEvent::trace_id},
    {"span_id", &rdl::RdlEvent::span_id},
    {"parent_span_id", &rdl::RdlEvent::parent_span_id},
    {"dedupe_key", &rdl::RdlEvent::dedupe_key},
    {"tool_slug", &rdl::RdlEvent::tool_slug},
    {"provider", &rdl::RdlEvent::provider},
    {"model", &rdl::RdlEvent::model},
    {"runtime_location", &rdl::RdlEvent::runtime_location},
    {"policy_decision", &rdl::RdlEvent::policy_decision},
    {"account_email_domain", &rdl::RdlEvent::account_email_domain},
};

using rdl::redact::PathSalt;

int prepared() {
  const base::Status st = rdl::redact::prepare();
  if (!st) return rdl_probe::fail(st.error().message);
  return 0;
}

void print_line(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
}

// The JSON input: the first argument, or standard input when there is none.
base::Result<base::Json> json_input(const std::vector<std::string>& args, std::size_t index) {
  const std::string text = args.size() > index ? args[index] : rdl_probe::read_stdin();
  auto v = base::parse_strict(text);
  if (!v) return base::fail("input is not JSON: " + v.error().message);
  return v;
}

// --level <word> and --salt <text> among the arguments; the rest are positional.
struct Options {
  rdl::CollectionLevel level = rdl::CollectionLevel::activity;
  PathSalt salt;
  std::vector<std::string> positional;
};

base::Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--level" || args[i] == "--salt") && i + 1 < args.size()) {
      if (args[i] == "--level") {
        auto l = rdl::contract::parse_level(args[i + 1]);
        if (!l) return base::fail("unknown level " + args[i + 1]);
        o.level = *l;
      } else {
        o.salt.device_salt = args[i + 1];
      }
      ++i;
    } else {
      o.positional.push_back(args[i]);
    }
  }
  return o;
}

int cmd_scrub(const std::vector<std::string>& args) {
  if (int rc = prepared()) return rc;
  auto opts = parse_options(args);
  if (!opts) return rdl_probe::fail(opts.error().message);
  auto in = json_input(opts->positional, 0);
  if (!in) return rdl_probe::fail(in.error().message);
  if (!in->is_object()) return rdl_probe::fail("input is not a JSON object of attributes");
  rdl::Attributes attrs = in->get<rdl::Attributes>();
  const rdl::redact::ScrubReport r = rdl::redact::redact_attribute_map(opts->salt, attrs, opts->level);
  print_line(base::dump_compact(base::Json(attrs)));
  print_line(base::dump_compact(base::Json{
      {"dropped_fields", r.dropped_fields}, {"hashed_paths", r.hashed_paths}, {"redactions", r.redactions}}));
  return 0;
}

std::set<std::string, std::less<>> string_set(const base::Json* v) {
  std::set<std::string, std::less<>> out;
  if (v && v->is_array())
    for (const auto& s : *v)
      if (s.is_string()) out.insert(rdl::normalize_host_name(s.get<std::string>()));
  return out;
}

base::Result<rdl::Surface> surface_of(std::string_view w) {
  for (int i = 0; i <= 6; ++i) {
    const auto s = static_cast<rdl::Surface>(i);
    if (rdl::envelope::surface_word(s) == w) return s;
  }
  return base::fail("unknown surface " + std::string(w));
}

base::Result<rdl::RdlEvent> event_of(const base::Json& j) {
  if (!j.is_object()) return base::fail("event is not an object");
  const std::string* type = base::find_string(j, "event_type");
  if (type == nullptr) return base::fail("event has no event_type");
  rdl::Surface surface = rdl::Surface::desktop;
  if (const std::string* s = base::find_string(j, "surface")) {
    auto r = surface_of(*s);
    if (!r) return base::fail(r.error().message);
    surface = *r;
  }
  const std::string* collector = base::find_string(j, "collector");
  std::int64_t at = 0;
  if (const base::Json* t = base::find_member(j, "occurred_at_ms"); t && t->is_number_integer()) at = t->get<std::int64_t>();
  rdl::RdlEvent e = rdl::envelope::new_event(*type, collector ? *collector : "rdl-probe", surface, at);
  auto text = [&](const char* name, std::optional<std::string>& field) {
    if (const std::string* s = base::find_string(j, name)) field = *s;
  };
  for (const auto& [name, member] : kTextFields) text(name, e.*member);
  if (const base::Json* dt = base::find_member(j, "data_types"); dt && dt->is_array()) {
    e.data_types.emplace();
    for (const auto& s : *dt)
      if (s.is_string()) e.data_types->push_back(s.get<std::string>());
  }
  if (const base::Json* sr = base::find_member(j, "source_ref")) e.source_ref = *sr;
  if (const base::Json* a = base::find_member(j, "attributes")) {
    if (!a->is_object()) return base::fail("attributes is not an object");
    e.attributes = a->get<rdl::Attributes>();
  }
  return e;
}

base::Json event_to_json(const rdl::RdlEvent& e) {
  base::Json out = base::Json::object();
  out["event_type"] = e.event_type;
  out["collector"] = e.collector;
  out["surface"] = std::string(rdl::envelope::surface_word(e.surface));
  out["occurred_at_ms"] = e.occurred_at_ms;
  auto text = [&](const char* name, const std::optional<std::string>& field) {
    if (field) out[name] = *field;
  };
  for (const auto& [name, member] : kTextFields) text(name, e.*member);
  if (e.data_types) out["data_types"] = *e.data_types;
  if (e.source_ref) out["source_ref"] = *e.source_ref;
  out["attributes"] = e.attributes;
  out["quality"] = rdl::envelope::quality_to_value(e.quality);
  return out;
}

// Input: {"event": {...}, "policy": {"collection_level", "effective_level",
// "blocked_categories", "org_domains"}, "classifier": {"switch", "org_domains"} (absent:
// no classifier; without org_domains the organisation's list counts as unknown), "salt":
// text}, as the first argument or on standard input.
int cmd_gate(const std::vector<std::string>& args) {
  if (int rc = prepared()) return rc;
  auto in = json_input(args, 0);
  if (!in) return rdl_probe::fail(in.error().message);
  const base::Json* ev = base::find_member(*in, "event");
  if (ev == nullptr) return rdl_probe::fail("input has no event");
  auto event = event_of(*ev);
  if (!event) return rdl_probe::fail(event.error().message);

  rdl::redact::RedactionPolicy policy;
  if (const base::Json* p = base::find_member(*in, "policy")) {
    auto word = [&](const char* name) -> std::optional<std::string_view> {
      if (const std::string* s = base::find_string(*p, name)) return *s;
      return std::nullopt;
    };
    policy = logging::record_filter_meta(word("collection_level"), word("effective_level"),
                                         base::find_member(*p, "blocked_categories"));
    for (const std::string& d : string_set(base::find_member(*p, "org_domains"))) policy.org_domains.push_back(d);
  }
  std::optional<rdl::OrgDomainClassifier> classifier;
  if (const base::Json* c = base::find_member(*in, "classifier"); c && c->is_object()) {
    std::uint8_t sw = 0;
    if (const base::Json* s = base::find_member(*c, "switch"); s && s->is_number_integer()) sw = s->get<std::int64_t>() != 0 ? 1 : 0;
    const base::Json* domains = base::find_member(*c, "org_domains");
    classifier.emplace(domains != nullptr, string_set(domains), sw);
  }
  PathSalt salt;
  if (const std::string* s = base::find_string(*in, "salt")) salt.device_salt = *s;

  auto r = rdl::redact::gate_event(std::move(*event), policy, classifier ? &*classifier : nullptr, salt);
  if (!r) {
    print_line(base::dump_compact(base::Json{{"dropped", std::string(rdl::redact::drop_reason_name(r.error()))}}));
    return 0;
  }
  print_line(base::dump_compact(base::Json{{"kept", event_to_json(*r)}}));
  return 0;
}

int cmd_logredact(const std::vector<std::string>& args) {
  const std::string text = args.empty() ? rdl_probe::read_stdin() : args[0];
  const std::string out = log_redact::redact_line(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int cmd_host_category(const std::vector<std::string>& args) {
  if (args.empty()) return rdl_probe::fail("usage: host-category <url> [org domain...]");
  if (int rc = prepared()) return rc;
  const std::vector<std::string> org(args.begin() + 1, args.end());
  const auto c = rdl::redact::private_host_category(args[0], org);
  print_line(c ? *c : "none");
  return 0;
}

int cmd_special(const std::vector<std::string>& args) {
  if (int rc = prepared()) return rc;
  const std::string text = args.empty() ? rdl_probe::read_stdin() : args[0];
  const auto c = rdl::redact::special_category_of_text(text);
  print_line(c ? *c : "none");
  return 0;
}

}  // namespace

RDL_PROBE_COMMAND("scrub", "[--level <word>] [--salt <text>] ['<attributes json>'] (else stdin)", cmd_scrub);
RDL_PROBE_COMMAND("gate", "['{\"event\":{...},\"policy\":{...},\"classifier\":{...}}'] (else stdin)", cmd_gate);
RDL_PROBE_COMMAND("logredact", "['<text>'] (else stdin): redacted lines", cmd_logredact);
RDL_PROBE_COMMAND("host-category", "<url> [org domain...]: private category or none", cmd_host_category);
RDL_PROBE_COMMAND("special", "['<text>'] (else stdin): special category or none", cmd_special);
