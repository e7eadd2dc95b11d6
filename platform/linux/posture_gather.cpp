// The posture document gathered in the agent: files below the root are read directly
// and the few facts no file gives come from a handful of tools started without a shell
// (ufw, systemctl, nft, lsblk, mokutil, apt-config, gsettings), each only when its section
// needs it. Every section keeps the rules of the probe script (platform/posture.h): the
// same sources in the same order, the same texts and the same statuses.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <variant>

#include "platform/posture.h"
#include "platform/proc.h"

namespace platform::posture {
namespace {

using Clock = std::chrono::steady_clock;

bool refused(std::string_view text) {
  for (std::string_view w : {"ermission denied", "ot permitted", "eed to be root", "must be root", "EACCES", "EPERM"})
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}
bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool readable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0; }

// The whole file, or its open's errno.
struct Whole {
  std::string text;
  int error = 0;
};
Whole read_whole(const std::string& path, std::size_t cap = 1 << 22) {
  Whole w;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    w.error = errno == 0 ? EIO : errno;
    return w;
  }
  char buf[8192];
  while (w.text.size() < cap) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    w.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return w;
}

// A file's first line with NUL bytes dropped; code 0 read, 1 missing or failed, 2 refused.
struct Line {
  std::string value;
  int code = 0;
};
Line rd(const std::string& path) {
  if (!exists(path)) return {"", 1};
  Whole w = read_whole(path, 1 << 16);
  if (w.error != 0) return {"", w.error == EACCES || w.error == EPERM ? 2 : 1};
  std::string line = w.text.substr(0, w.text.find('\n'));
  std::erase(line, '\0');
  return {line, 0};
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The names in `folder` (no hidden ones) in byte order, as a shell glob lists them.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  std::size_t n = 0;
  unsigned lo = 0x80, hi = 0xbf;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) n = 2;
  else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
  return n;
}

// TEXT as a JSON string: control characters but the tab dropped, bytes that are not
// UTF-8 dropped.
std::string js(std::string_view text) {
  std::string clean;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t') continue;
    clean.push_back(ch);
  }
  std::string out = "\"";
  for (std::size_t i = 0; i < clean.size();) {
    const std::size_t n = utf8_length(clean, i);
    if (n == 0) {
      ++i;
      continue;
    }
    const char c = clean[i];
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\t') out += "\\t";
    else out.append(clean, i, n);
    i += n;
  }
  return out + "\"";
}

bool decimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
std::string num(std::string_view s) { return decimal(s) ? std::string(s) : "null"; }
std::optional<long long> to_ll(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string ok(std::string_view value) { return R"({"status":"ok","value":)" + std::string(value) + "}"; }
std::string st(std::string_view status) { return R"({"status":")" + std::string(status) + "\"}"; }
std::string fail(int code) { return st(code == 2 ? "denied" : "error"); }

class Gatherer {
 public:
  explicit Gatherer(const GatherRun& run) : run_(run), R(run.root), deadline_(Clock::now() + run.timeout) {
    std::string path;
    for (const auto& d : run.tool_path) path += (path.empty() ? "" : ":") + d;
    env_ = {"LC_ALL=C", "PATH=" + path};
  }

  std::optional<std::string> document() {
    std::string out = R"({"v":1,"sources":{)";
    const std::pair<const char*, std::string (Gatherer::*)()> sections[] = {
        {"bios", &Gatherer::bios},
        {"product", &Gatherer::product},
        {"computer_system", &Gatherer::computer_system},
        {"processor", &Gatherer::processor},
        {"os", &Gatherer::os},
        {"disk", &Gatherer::disk},
        {"adapters", &Gatherer::adapters},
        {"bitlocker", &Gatherer::bitlocker},
        {"secure_boot", &Gatherer::secure_boot},
        {"defender", &Gatherer::defender},
        {"firewall", &Gatherer::firewall},
        {"mdm", &Gatherer::mdm},
        {"admin", &Gatherer::admin},
        {"windows_update", &Gatherer::windows_update},
        {"screen_lock", &Gatherer::screen_lock},
    };
    bool first = true;
    for (const auto& [name, fn] : sections) {
      out += (first ? "\"" : ",\"") + std::string(name) + "\":" + (this->*fn)();
      first = false;
      if (overran_) return std::nullopt;
    }
    return out + "}}\n";
  }

 private:
  // A tool's run: its output (both streams, trailing newlines dropped) and code, 0 ran,
  // 2 refused, else its failure.
  struct Tool {
    std::string out;
    int code = 1;
  };

  std::optional<std::filesystem::path> find_tool(std::string_view name) const {
    for (const auto& d : run_.tool_path) {
      const std::string p = d + "/" + std::string(name);
      struct stat s{};
      if (::stat(p.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
  }

  Tool tool(std::string_view name, std::vector<std::string> args) {
    auto program = find_tool(name);
    if (!program) return {"", 1};
    const auto left = deadline_ - Clock::now();
    if (left <= Clock::duration::zero()) {
      overran_ = true;
      return {"", 1};
    }
    const bool cut = left < run_.tool_timeout;
    proc::Command cmd;
    cmd.program = *program;
    cmd.args = std::move(args);
    cmd.env = env_;
    cmd.cwd = "/";
    auto ran = proc::run_captured_status(std::move(cmd), cut ? std::chrono::nanoseconds(left) : run_.tool_timeout,
                                         kProbeOutputCap, true);
    if (!ran) {
      // An overrun, or output that is not UTF-8 (a failed run like any other).
      if (cut && Clock::now() >= deadline_) overran_ = true;
      return {"", 124};
    }
    Tool t{std::move(ran->output), ran->exit_code < 0 ? 137 : ran->exit_code};
    while (!t.out.empty() && t.out.back() == '\n') t.out.pop_back();
    if (refused(t.out)) t.code = 2;
    return t;
  }

  // A file that exists is opened; a refusal of it is "denied", another failure "error".
  std::optional<std::string> open_failure(const std::string& path) {
    Whole w = read_whole(path, 1 << 20);
    if (w.error == 0) return std::nullopt;
    return st(w.error == EACCES || w.error == EPERM ? "denied" : "error");
  }

  Line machine_id() { return rd(R + "/etc/machine-id"); }

  std::string bios() {
    const Line v = rd(R + "/sys/class/dmi/id/product_serial");
    if (v.code == 0 && !v.value.empty()) return ok("{\"serial_number\":" + js(v.value) + "}");
    const Line v2 = rd(R + "/proc/device-tree/serial-number");
    if (v2.code == 0 && !v2.value.empty()) return ok("{\"serial_number\":" + js(v2.value) + "}");
    const Line m = machine_id();
    if (m.code == 0 && !m.value.empty())
      return ok("{\"serial_number\":" + js(m.value) + ",\"source\":\"machine-id\"}");
    return st(v.code == 2 || v2.code == 2 || m.code == 2 ? "denied" : "error");
  }

  std::string product() {
    const Line v = rd(R + "/sys/class/dmi/id/product_uuid");
    if (v.code == 0 && !v.value.empty()) return ok("{\"uuid\":" + js(v.value) + "}");
    const Line m = machine_id();
    if (m.value.size() == 32) {
      const std::string& s = m.value;
      const std::string u =
          s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" + s.substr(20);
      return ok("{\"uuid\":" + js(u) + ",\"source\":\"machine-id\"}");
    }
    return st(v.code == 2 || m.code == 2 ? "denied" : "error");
  }

  std::string computer_system() {
    const Line h = rd(R + "/proc/sys/kernel/hostname");
    if (h.code != 0) return fail(h.code);
    const std::string vendor = rd(R + "/sys/class/dmi/id/sys_vendor").value;
    std::string model = rd(R + "/sys/class/dmi/id/product_name").value;
    if (model.empty()) model = rd(R + "/proc/device-tree/model").value;
    if (model.empty()) model = "unknown";
    const std::string meminfo = R + "/proc/meminfo";
    if (!readable(meminfo)) return st("error");
    std::string mem = "null";
    const std::string meminfo_text = read_whole(meminfo).text;
    for (auto line : lines_of(meminfo_text)) {
      auto f = fields_of(line);
      if (f.empty() || f[0] != "MemTotal:") continue;
      if (f.size() > 1 && decimal(f[1])) {
        if (auto kb = to_ll(f[1])) mem = std::to_string(*kb * 1024);
      }
      break;
    }
    return ok("{\"dns_host_name\":" + js(h.value) + ",\"name\":" + js(h.value) + ",\"manufacturer\":" + js(vendor) +
              ",\"model\":" + js(model) + ",\"total_physical_memory\":" + mem + "}");
  }

  std::string processor() {
    const std::string f = R + "/proc/cpuinfo";
    if (!readable(f)) return st("error");
    std::string name;
    bool named = false;
    long n = 0;
    std::string p;
    std::set<std::string> seen;
    const std::string cpuinfo = read_whole(f).text;
    for (auto line : lines_of(cpuinfo)) {
      // Fields split at ":" and the blanks after it: the key, then the text up to the
      // next colon.
      const auto colon = line.find(':');
      const std::string_view key = line.substr(0, colon);
      std::string_view val;
      if (colon != std::string_view::npos) {
        val = line.substr(colon + 1);
        while (!val.empty() && val.front() == ' ') val.remove_prefix(1);
        val = val.substr(0, val.find(':'));
      }
      if (!named && key.starts_with("model name")) {
        name = val;
        named = true;
      }
      if (key.starts_with("processor")) ++n;
      if (key.starts_with("physical id")) p = val;
      if (key.starts_with("core id")) seen.insert(p + "/" + std::string(val));
    }
    const long cores = seen.empty() ? n : static_cast<long>(seen.size());
    struct utsname u{};
    const std::string m = ::uname(&u) == 0 ? u.machine : "";
    std::string a = "null";
    if (m == "x86_64" || m == "amd64") a = "9";
    else if (m == "aarch64" || m == "arm64") a = "12";
    else if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") a = "0";
    else if (m.starts_with("arm")) a = "5";
    return ok("{\"name\":" + js(name) + ",\"cores\":" + std::to_string(cores) + ",\"architecture\":" + a + "}");
  }

  static std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    return v;
  }

  std::string os() {
    std::string f = R + "/etc/os-release";
    if (!exists(f)) f = R + "/usr/lib/os-release";
    if (!readable(f)) return st("error");
    const std::string text = read_whole(f).text;
    const auto val = [&](std::string_view key) -> std::string {
      for (auto line : lines_of(text)) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
          return unquote(std::string(line.substr(key.size() + 1)));
      }
      return "";
    };
    const std::string pretty = val("PRETTY_NAME");
    std::string ver = val("VERSION_ID");
    if (ver.empty()) ver = val("BUILD_ID");
    const std::string kernel = rd(R + "/proc/sys/kernel/osrelease").value;
    std::string boot;
    const std::string kernel_stat = read_whole(R + "/proc/stat").text;
    for (auto line : lines_of(kernel_stat)) {
      auto fl = fields_of(line);
      if (!fl.empty() && fl[0] == "btime") {
        boot = fl.size() > 1 ? std::string(fl[1]) : "";
        break;
      }
    }
    return ok("{\"caption\":" + js(pretty) + ",\"version\":" + js(ver) + ",\"current_build\":" + js(kernel) +
              ",\"last_boot_unix\":" + num(boot) + "}");
  }

  std::string disk() {
    const std::string block = R + "/sys/block";
    if (!is_dir(block)) return st("error");
    std::string sizes;
    for (const auto& name : names_in(block)) {
      const std::string d = block + "/" + name;
      if (!exists(d + "/device") || rd(d + "/removable").value != "0") continue;
      const std::string n = rd(d + "/size").value;
      if (!decimal(n)) continue;
      auto v = to_ll(n);
      if (!v) continue;
      sizes += (sizes.empty() ? "" : ",") + std::to_string(*v * 512);
    }
    return ok("{\"sizes\":[" + sizes + "]}");
  }

  // The interface of the default route with the lowest metric.
  std::string primary_interface() {
    std::string best;
    double metric = 0;
    bool first_line = true;
    const std::string routes = read_whole(R + "/proc/net/route").text;
    for (auto line : lines_of(routes)) {
      if (first_line) {
        first_line = false;
        continue;
      }
      auto f = fields_of(line);
      if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
      const double m = std::strtod(std::string(f[6]).c_str(), nullptr);
      if (best.empty() || m < metric) {
        best = f[0];
        metric = m;
      }
    }
    return best;
  }

  std::string adapters() {
    const std::string net = R + "/sys/class/net";
    if (!is_dir(net)) return st("error");
    const std::string primary = primary_interface();
    std::string list;
    for (const auto& name : names_in(net)) {
      const std::string n = net + "/" + name;
      if (!exists(n + "/device")) continue;
      std::string media;
      if (exists(n + "/wireless") || exists(n + "/phy80211")) media = "Native 802.11";
      else if (rd(n + "/type").value == "1") media = "802.3";
      const std::string mac = rd(n + "/address").value;
      list += (list.empty() ? "" : ",") + std::string("{\"name\":") + js(name) + ",\"media\":" + js(media) +
              ",\"mac\":" + js(mac) + ",\"primary\":" + (name == primary ? "true" : "false") + "}";
    }
    return ok("{\"adapters\":[" + list + "]}");
  }

  // Whether the block device M:m is, or sits on, a dm-crypt device. Stacks are a few
  // levels deep; a deeper chain (a loop in a fake tree) is taken as not encrypted.
  bool crypt_below(const std::string& dev, int depth = 0) {
    if (depth > 32) return false;
    const std::string b = R + "/sys/dev/block/" + dev;
    if (rd(b + "/dm/uuid").value.starts_with("CRYPT-")) return true;
    for (const auto& s : names_in(b + "/slaves")) {
      const std::string slave = b + "/slaves/" + s;
      if (!exists(slave)) continue;
      const Line d = rd(slave + "/dev");
      if (d.code != 0) continue;
      if (crypt_below(d.value, depth + 1)) return true;
    }
    return false;
  }

  std::string bitlocker() {
    std::string dev, src;
    bool found = false;
    const std::string mounts = read_whole(R + "/proc/self/mountinfo").text;
    for (auto line : lines_of(mounts)) {
      auto f = fields_of(line);
      if (f.size() < 5 || f[4] != "/") continue;
      dev = f[2];
      src = f[f.size() - 2];
      found = true;
    }
    if (!found) return st("error");
    if (dev.starts_with("0:")) {
      if (!src.starts_with("/dev/")) return st("error");
      const Tool t = tool("lsblk", {"-n", "-s", "-o", "TYPE", src});
      if (t.code != 0) return fail(t.code);
      return ok(t.out.find("crypt") != std::string::npos ? R"({"protection_status":1})" : R"({"protection_status":0})");
    }
    if (!exists(R + "/sys/dev/block/" + dev)) return st("error");
    return ok(crypt_below(dev) ? R"({"protection_status":1})" : R"({"protection_status":0})");
  }

  std::string secure_boot() {
    if (!is_dir(R + "/sys/firmware/efi")) return ok(R"({"enabled":false})");
    const std::string f = R + "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
    if (exists(f)) {
      Whole w = read_whole(f, 64);
      if (w.error != 0) return st(w.error == EACCES || w.error == EPERM ? "denied" : "error");
      if (w.text.size() < 5) return st("error");
      const auto b = static_cast<unsigned char>(w.text[4]);
      if (b == 1) return ok(R"({"enabled":true})");
      if (b == 0) return ok(R"({"enabled":false})");
      return st("error");
    }
    const Tool t = tool("mokutil", {"--sb-state"});
    if (t.code == 0) return ok(t.out.find("nabled") != std::string::npos ? R"({"enabled":true})" : R"({"enabled":false})");
    if (t.code == 2) return st("denied");
    return find_tool("mokutil") ? st("error") : ok(R"({"enabled":false})");
  }

  // A process folder below the root's /proc and its comm's first line, read once for the
  // sections that look at what runs.
  struct Process {
    std::string folder;
    std::string comm;
    bool whole_line = false;  // the comm ends its line, as the kernel writes it
  };
  const std::vector<Process>& processes() {
    if (processes_) return *processes_;
    processes_.emplace();
    const std::string proc = R + "/proc";
    for (const auto& pid : names_in(proc)) {
      if (pid[0] < '0' || pid[0] > '9') continue;
      Whole w = read_whole(proc + "/" + pid + "/comm", 4096);
      if (w.error != 0) continue;
      const auto nl = w.text.find('\n');
      processes_->push_back({proc + "/" + pid, w.text.substr(0, nl), nl != std::string::npos});
    }
    return *processes_;
  }

  // Whether `match` holds for a process; with `whole_line` only for one whose comm ends
  // its line.
  template <typename F>
  bool any_process(F&& match, bool whole_line = true) {
    for (const auto& p : processes()) {
      if (whole_line && !p.whole_line) continue;
      if (match(p.folder, std::string_view(p.comm))) return true;
    }
    return false;
  }

  std::string defender() {
    const bool on =
        any_process([](const std::string&, std::string_view comm) { return comm == "clamonacc"; }, false);
    return on ? ok(R"({"realtime_protection":true})") : st("error");
  }

  static bool input_drops(std::string_view ruleset) {
    bool input = false;
    for (auto line : lines_of(ruleset)) {
      const auto lead = line.find_first_not_of(" \t");
      if (lead != std::string_view::npos && line.substr(lead).starts_with("chain ")) input = false;
      if (line.find("hook input") != std::string_view::npos) input = true;
      if (!input) continue;
      if (line.find("policy drop") != std::string_view::npos) return true;
      for (std::string_view word : {"drop", "reject"}) {
        for (auto at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
          const bool before = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
          const auto end = at + word.size();
          const bool after = end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == ';';
          if (before && after) return true;
        }
      }
    }
    return false;
  }

  std::string firewall() {
    bool on = false, known = false, refusal = false;
    Tool t = tool("ufw", {"status"});
    if (t.code == 0) {
      if (t.out.find("Status: active") != std::string::npos) on = true;
      else known = true;
    } else if (t.code == 2) {
      refusal = true;
    }
    t = tool("systemctl", {"is-active", "firewalld"});
    if (t.code == 0 && t.out == "active") on = true;
    t = tool("nft", {"list", "ruleset"});
    if (t.code == 0) {
      known = true;
      if (input_drops(t.out)) on = true;
    } else if (t.code == 2) {
      refusal = true;
    }
    if (on) return ok(R"({"profiles":[true,true,true]})");
    if (known) return ok(R"({"profiles":[false,false,false]})");
    return st(refusal ? "denied" : "error");
  }

  std::string mdm() { return ok(R"({"enrollments":[]})"); }

  // Whether the user is root or in sudo, wheel or admin; the names of the user's real,
  // effective and other groups must all be known.
  std::string admin() {
    std::vector<gid_t> gids = {::getgid(), ::getegid()};
    const int n = ::getgroups(0, nullptr);
    if (n < 0) return st("error");
    std::vector<gid_t> more(static_cast<std::size_t>(n));
    if (n > 0 && ::getgroups(n, more.data()) < 0) return st("error");
    gids.insert(gids.end(), more.begin(), more.end());
    bool a = ::geteuid() == 0;
    std::string names;
    for (gid_t g : gids) {
      group gr{};
      group* found = nullptr;
      std::vector<char> buf(16384);
      while (::getgrgid_r(g, &gr, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 22))
        buf.resize(buf.size() * 2);
      if (found == nullptr) return st("error");
      const std::string_view name = found->gr_name;
      names += std::string(name) + " ";
      if (name == "sudo" || name == "wheel" || name == "admin") a = true;
    }
    if (refused(names)) return st("error");
    return ok(std::string("{\"is_admin\":") + (a ? "true" : "false") + "}");
  }

  std::string windows_update() {
    if (find_tool("apt-config") || is_dir(R + "/etc/apt")) {
      const Tool t = tool("apt-config", {"dump"});
      if (t.code == 2) return st("denied");
      bool unattended = false;
      if (t.code == 0) {
        for (auto line : lines_of(t.out))
          if (line.starts_with("APT::Periodic::Unattended-Upgrade \"1\";")) unattended = true;
      }
      if (unattended && (find_tool("unattended-upgrade") || exists(R + "/usr/bin/unattended-upgrade")))
        return ok(R"({"no_auto_update":0})");
      return ok(R"({"no_auto_update":1})");
    }
    if (find_tool("dnf") || is_dir(R + "/etc/dnf")) {
      for (const char* timer : {"dnf-automatic.timer", "dnf-automatic-install.timer", "dnf5-automatic.timer"}) {
        const Tool t = tool("systemctl", {"is-enabled", timer});
        if (t.code == 2) return st("denied");
        if (t.out == "enabled") return ok(R"({"no_auto_update":0})");
      }
      return ok(R"({"no_auto_update":1})");
    }
    return st("error");
  }

  // Whether a process of this user runs under one of `names` (its comm).
  bool user_runs(std::initializer_list<std::string_view> names) {
    const uid_t uid = ::geteuid();
    return any_process([&](const std::string& folder, std::string_view comm) {
      if (std::find(names.begin(), names.end(), comm) == names.end()) return false;
      struct stat s{};
      return ::stat(folder.c_str(), &s) == 0 && s.st_uid == uid;
    });
  }

  bool session_is(std::string_view desktop, std::initializer_list<std::string_view> processes) {
    const std::string listed = ":" + run_.desktop + ":";
    if (listed.find(":" + std::string(desktop) + ":") != std::string::npos) return true;
    return user_runs(processes);
  }

  std::string gnome_lock() {
    Tool t = tool("gsettings", {"get", "org.gnome.desktop.screensaver", "lock-enabled"});
    if (t.code == 2) return st("denied");
    if (t.code != 0) return st("error");
    const std::string lock = t.out;
    t = tool("gsettings", {"get", "org.gnome.desktop.session", "idle-delay"});
    if (t.code == 2) return st("denied");
    if (t.code != 0) return st("error");
    const auto space = t.out.rfind(' ');
    const std::string delay = space == std::string::npos ? t.out : t.out.substr(space + 1);
    const bool on = lock == "true" && decimal(delay) && delay.find_first_not_of('0') != std::string::npos;
    return ok(on ? R"({"enabled":true})" : R"({"enabled":false})");
  }

  // The value of the last line of `path` that starts with `prefix` (blanks after it
  // dropped when `blanks`), or a failed section when the file exists but cannot be read.
  std::variant<std::string, std::string> last_setting(const std::string& path, std::string_view prefix, bool blanks) {
    Whole w = read_whole(path, 1 << 20);
    if (w.error != 0) return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                                     st(w.error == EACCES || w.error == EPERM ? "denied" : "error"));
    std::string value;
    for (auto line : lines_of(w.text)) {
      if (!line.starts_with(prefix)) continue;
      auto v = line.substr(prefix.size());
      if (blanks)
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      value = v;
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, value);
  }

  // KDE locks on idle unless kscreenlockerrc says Autolock=false.
  std::string kde_lock() {
    const std::string k = run_.home + "/.config/kscreenlockerrc";
    if (run_.home.empty() || !exists(k)) return ok(R"({"enabled":true})");
    auto v = last_setting(k, "Autolock=", false);
    if (v.index() == 1) return std::get<1>(v);
    return ok(std::get<0>(v) == "false" ? R"({"enabled":false})" : R"({"enabled":true})");
  }

  // xscreensaver locks only with "lock: True" in ~/.xscreensaver (its default is False).
  std::string xscreensaver_lock() {
    const std::string f = run_.home + "/.xscreensaver";
    std::string v;
    if (!run_.home.empty() && exists(f)) {
      auto got = last_setting(f, "lock:", true);
      if (got.index() == 1) return std::get<1>(got);
      v = std::get<0>(got);
    }
    return ok(v == "True" || v == "true" ? R"({"enabled":true})" : R"({"enabled":false})");
  }

  std::string screen_lock() {
    if (session_is("GNOME", {"gnome-shell"})) return gnome_lock();
    if (session_is("KDE", {"plasmashell", "ksmserver"})) return kde_lock();
    if (user_runs({"xss-lock", "light-locker", "swayidle", "xautolock", "hypridle", "xidlehook"}))
      return ok(R"({"enabled":true})");
    if (user_runs({"xscreensaver"})) return xscreensaver_lock();
    return st("error");
  }

  const GatherRun& run_;
  const std::string R;
  const Clock::time_point deadline_;
  std::vector<std::string> env_;
  bool overran_ = false;
  std::optional<std::vector<Process>> processes_;
};

}  // namespace

std::optional<std::string> gather(const GatherRun& run) { return Gatherer(run).document(); }

}  // namespace platform::posture
