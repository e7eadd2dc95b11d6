#include "core/device/posture.h"

#include <limits>
#include <set>

#include "base/json.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace device {
namespace {

using base::Json;

constexpr std::size_t kMaxDepth = 128;

// Builds the document tree. A key given twice in one object does not fail the parse: the
// object becomes an empty binary value, which no section record decodes, so a duplicate
// spoils only the section it stands in (or the whole document when it stands at its top).
class Builder {
 public:
  Json root;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(std::int64_t v) { return put(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return put(Json(v)); }
  bool number_float(double v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) f.duplicate = true;
    f.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    Json value;
    std::string key;
    std::set<std::string, std::less<>> keys;
    bool duplicate = false;
  };

  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_array()) {
      f.value.push_back(std::move(v));
    } else if (!f.duplicate) {
      f.value[f.key] = std::move(v);
    }
    return true;
  }
  bool open(Json v) {
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back(Frame{std::move(v), {}, {}, false});
    return true;
  }
  bool close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return put(f.duplicate ? Json::binary({}) : std::move(f.value));
  }

  std::vector<Frame> stack_;
};

// Unicode white space off both ends; in front, any mix of white space and U+FEFF. So a
// form feed (white space, though not JSON's) goes wherever it stands before the document,
// in front of a byte order mark or after one.
std::string_view trim_document(std::string_view s) {
  auto leading_space_or_bom = [](std::string_view t, std::size_t& len) {
    std::size_t pos = 0;
    const char32_t cp = base::utf8::decode(t, pos);
    len = pos;
    return cp == U'\uFEFF' || base::unicode::is_white_space(cp);
  };
  std::size_t len = 0;
  while (!s.empty() && leading_space_or_bom(s, len)) s.remove_prefix(len);
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t cp = base::utf8::decode(s, pos);
    if (!base::unicode::is_white_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// The fields of one record, from an object by name or from an array by position.
class Fields {
 public:
  template <std::size_t N>
  Fields(const Json& v, const char* const (&names)[N]) {
    if (v.is_object()) {
      for (const char* n : names) at_.push_back(base::find_member(v, n));
      ok_ = true;
    } else if (v.is_array() && v.size() == N) {
      for (std::size_t i = 0; i < N; ++i) at_.push_back(&v[i]);
      ok_ = true;
    }
  }
  bool ok() const { return ok_; }
  const Json* operator[](std::size_t i) const { return at_[i]; }
  void fail() { ok_ = false; }

  std::optional<std::string> text(std::size_t i) {
    const Json* p = at_[i];
    if (!p || p->is_null()) return std::nullopt;
    if (!p->is_string()) return fail(), std::nullopt;
    return p->get<std::string>();
  }
  std::optional<bool> boolean(std::size_t i) {
    const Json* p = at_[i];
    if (!p || p->is_null()) return std::nullopt;
    if (!p->is_boolean()) return fail(), std::nullopt;
    return p->get<bool>();
  }
  std::optional<std::uint64_t> u64(std::size_t i) {
    const Json* p = at_[i];
    if (!p || p->is_null()) return std::nullopt;
    return to_u64(*p);
  }
  std::optional<std::uint32_t> u32(std::size_t i) {
    auto v = u64(i);
    if (v && *v > std::numeric_limits<std::uint32_t>::max()) return fail(), std::nullopt;
    return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
  }
  std::optional<std::int64_t> i64(std::size_t i) {
    const Json* p = at_[i];
    if (!p || p->is_null()) return std::nullopt;
    if (p->is_number_unsigned()) {
      const auto u = p->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail(), std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    if (p->is_number_integer()) return p->get<std::int64_t>();
    return fail(), std::nullopt;
  }
  // A list: missing is empty; null or another type fails; each element through `f`.
  template <class T, class F>
  std::vector<T> list(std::size_t i, F f) {
    std::vector<T> out;
    const Json* p = at_[i];
    if (!p) return out;
    if (!p->is_array()) return fail(), out;
    for (const Json& e : *p) {
      std::optional<T> v = f(e);
      if (!v) return fail(), std::vector<T>{};
      out.push_back(std::move(*v));
    }
    return out;
  }

 private:
  std::optional<std::uint64_t> to_u64(const Json& p) {
    if (p.is_number_unsigned()) return p.get<std::uint64_t>();
    return fail(), std::nullopt;
  }

  std::vector<const Json*> at_;
  bool ok_ = false;
};

template <class R>
std::optional<R> done(Fields& f, R r) {
  return f.ok() ? std::optional<R>(std::move(r)) : std::nullopt;
}

std::optional<Bios> bios(const Json& v) {
  Fields f(v, {"serial_number"});
  if (!f.ok()) return std::nullopt;
  return done(f, Bios{f.text(0)});
}
std::optional<Product> product(const Json& v) {
  Fields f(v, {"uuid"});
  if (!f.ok()) return std::nullopt;
  return done(f, Product{f.text(0)});
}
std::optional<ComputerSystem> computer_system(const Json& v) {
  Fields f(v, {"dns_host_name", "name", "manufacturer", "model", "total_physical_memory"});
  if (!f.ok()) return std::nullopt;
  ComputerSystem r;
  r.dns_host_name = f.text(0);
  r.name = f.text(1);
  r.manufacturer = f.text(2);
  r.model = f.text(3);
  r.total_physical_memory = f.u64(4);
  return done(f, r);
}
std::optional<Processor> processor(const Json& v) {
  Fields f(v, {"name", "cores", "architecture"});
  if (!f.ok()) return std::nullopt;
  Processor r;
  r.name = f.text(0);
  r.cores = f.u32(1);
  r.architecture = f.u32(2);
  return done(f, r);
}
std::optional<Os> os(const Json& v) {
  Fields f(v, {"caption", "version", "current_build", "last_boot_unix"});
  if (!f.ok()) return std::nullopt;
  Os r;
  r.caption = f.text(0);
  r.version = f.text(1);
  r.current_build = f.text(2);
  r.last_boot_unix = f.i64(3);
  return done(f, r);
}
std::optional<std::uint64_t> u64_element(const Json& e) {
  if (e.is_number_unsigned()) return e.get<std::uint64_t>();
  return std::nullopt;
}
std::optional<bool> bool_element(const Json& e) {
  if (e.is_boolean()) return e.get<bool>();
  return std::nullopt;
}
std::optional<Disks> disks(const Json& v) {
  Fields f(v, {"sizes"});
  if (!f.ok()) return std::nullopt;
  Disks r;
  r.sizes = f.list<std::uint64_t>(0, u64_element);
  return done(f, r);
}
std::optional<Adapter> adapter(const Json& v) {
  Fields f(v, {"name", "media", "mac", "primary"});
  if (!f.ok()) return std::nullopt;
  Adapter r;
  r.name = f.text(0);
  r.media = f.text(1);
  r.mac = f.text(2);
  if (const Json* p = f[3]) {
    if (!p->is_boolean()) return std::nullopt;
    r.primary = p->get<bool>();
  }
  return done(f, r);
}
std::optional<Adapters> adapters(const Json& v) {
  Fields f(v, {"adapters"});
  if (!f.ok()) return std::nullopt;
  Adapters r;
  r.adapters = f.list<Adapter>(0, adapter);
  return done(f, r);
}
std::optional<BitLocker> bitlocker(const Json& v) {
  Fields f(v, {"protection_status"});
  if (!f.ok()) return std::nullopt;
  return done(f, BitLocker{f.i64(0)});
}
std::optional<SecureBoot> secure_boot(const Json& v) {
  Fields f(v, {"enabled"});
  if (!f.ok()) return std::nullopt;
  return done(f, SecureBoot{f.boolean(0)});
}
std::optional<Defender> defender(const Json& v) {
  Fields f(v, {"realtime_protection"});
  if (!f.ok()) return std::nullopt;
  return done(f, Defender{f.boolean(0)});
}
std::optional<Firewall> firewall(const Json& v) {
  Fields f(v, {"profiles"});
  if (!f.ok()) return std::nullopt;
  Firewall r;
  r.profiles = f.list<bool>(0, bool_element);
  return done(f, r);
}
std::optional<Enrollment> enrollment(const Json& v) {
  Fields f(v, {"state", "provider_id"});
  if (!f.ok()) return std::nullopt;
  Enrollment r;
  r.state = f.i64(0);
  r.provider_id = f.text(1);
  return done(f, r);
}
std::optional<Mdm> mdm(const Json& v) {
  Fields f(v, {"enrollments"});
  if (!f.ok()) return std::nullopt;
  Mdm r;
  r.enrollments = f.list<Enrollment>(0, enrollment);
  return done(f, r);
}
std::optional<Admin> admin(const Json& v) {
  Fields f(v, {"is_admin"});
  if (!f.ok()) return std::nullopt;
  return done(f, Admin{f.boolean(0)});
}
std::optional<WindowsUpdate> windows_update(const Json& v) {
  Fields f(v, {"no_auto_update"});
  if (!f.ok()) return std::nullopt;
  return done(f, WindowsUpdate{f.i64(0)});
}
std::optional<ScreenLock> screen_lock(const Json& v) {
  Fields f(v, {"enabled"});
  if (!f.ok()) return std::nullopt;
  return done(f, ScreenLock{f.boolean(0)});
}

template <class R, class Decode>
void section(const Json& sources, std::string_view key, PostureSection<R>& out, Decode decode) {
  out = {};
  const Json* s = base::find_member(sources, key);
  if (!s || !s->is_object()) return;
  const Json* status = base::find_member(*s, "status");
  if (!status || !status->is_string()) return;
  const auto& word = status->get_ref<const std::string&>();
  if (word == "denied") {
    out.status = SectionStatus::denied;
  } else if (word == "ok") {
    const Json* value = base::find_member(*s, "value");
    if (!value) return;
    if (std::optional<R> r = decode(*value)) {
      out.status = SectionStatus::ok;
      out.value = std::move(*r);
    }
  }
}

}  // namespace

std::string_view posture_status_text(PostureStatus status) {
  switch (status) {
    case PostureStatus::available: return "available";
    case PostureStatus::permission_denied: return "permission_denied";
    case PostureStatus::degraded: break;
  }
  return "degraded";
}

std::optional<Posture> parse_posture(std::string_view text) {
  const std::string_view body = trim_document(text);
  if (body.empty() || !base::utf8::valid(body)) return std::nullopt;
  Builder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(body.begin(), body.end(), &builder, Json::input_format_t::json, true);
  } catch (...) {
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  const Json& doc = builder.root;
  if (!doc.is_object()) return std::nullopt;
  const Json* v = base::find_member(doc, "v");
  if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() != 1) return std::nullopt;
  const Json* sources = base::find_member(doc, "sources");
  if (!sources || !sources->is_object()) return std::nullopt;

  Posture p;
  section(*sources, "bios", p.bios, bios);
  section(*sources, "product", p.product, product);
  section(*sources, "computer_system", p.computer_system, computer_system);
  section(*sources, "processor", p.processor, processor);
  section(*sources, "os", p.os, os);
  section(*sources, "disk", p.disk, disks);
  section(*sources, "adapters", p.adapters, adapters);
  section(*sources, "bitlocker", p.bitlocker, bitlocker);
  section(*sources, "secure_boot", p.secure_boot, secure_boot);
  section(*sources, "defender", p.defender, defender);
  section(*sources, "firewall", p.firewall, firewall);
  section(*sources, "mdm", p.mdm, mdm);
  section(*sources, "admin", p.admin, admin);
  section(*sources, "windows_update", p.windows_update, windows_update);
  section(*sources, "screen_lock", p.screen_lock, screen_lock);
  return p;
}

PostureStatus posture_level(const Posture& p) {
  const SectionStatus security[] = {p.bitlocker.status, p.secure_boot.status, p.defender.status, p.firewall.status,
                                    p.mdm.status,       p.admin.status,       p.windows_update.status};
  bool error = false;
  for (SectionStatus s : security) {
    if (s == SectionStatus::denied) return PostureStatus::permission_denied;
    if (s == SectionStatus::error) error = true;
  }
  return error ? PostureStatus::degraded : PostureStatus::available;
}

}  // namespace device
