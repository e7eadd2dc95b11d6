#include "app/ui/update/updater.h"

#include "core/logging/logging.h"
#include "core/update/scope.h"

namespace update {
namespace {

std::string json_text_or_null(const std::optional<std::string>& s) {
  return s ? base::dump_compact(base::Json(*s)) : std::string("null");
}

base::Json check_status(std::string_view state, const std::optional<std::string>& version = std::nullopt) {
  base::Json j = base::Json::object();
  j["state"] = std::string(state);
  if (version) j["version"] = *version;
  return j;
}

}  // namespace

Updater::Updater(UpdateState& state, Settings settings, Ports ports)
    : state_(state), settings_(std::move(settings)), ports_(std::move(ports)) {}

Updater::~Updater() { wait_for_tasks(); }

void Updater::spawn(std::function<void()> task) {
  std::lock_guard lock(tasks_mu_);
  tasks_.emplace_back([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      logging::error(kLogTarget, std::string("update: a task ended with an exception: ") + e.what());
    } catch (...) {
      logging::error(kLogTarget, "update: a task ended with an exception");
    }
  });
}

void Updater::wait_for_tasks() {
  for (;;) {
    std::vector<std::thread> taken;
    {
      std::lock_guard lock(tasks_mu_);
      taken.swap(tasks_);
    }
    if (taken.empty()) return;
    for (auto& t : taken)
      if (t.joinable()) t.join();
  }
}

http::Client& Updater::client() { return ports_.client ? *ports_.client : http::default_client(); }

std::optional<fs::path> Updater::executable() { return ports_.executable ? ports_.executable() : std::nullopt; }

InstallScope Updater::install_scope() {
  return state_.install_scope([this] {
    const auto exe = executable();
    const InstallScope scope =
        exe && lies_inside_any(*exe, settings_.machine_folders) ? InstallScope::PerMachine : InstallScope::PerUser;
    logging::info(kLogTarget, "install scope: " + std::string(scope_name(scope)));
    return scope;
  });
}

std::string Updater::get_update_info() {
  const auto version = state_.read_pending_version();
  const auto installed = state_.read_installed_version();
  const bool notify_only = install_scope() == InstallScope::PerMachine;
  return std::string("{\"available\":") + (version ? "true" : "false") + ",\"version\":" + json_text_or_null(version) +
         ",\"installed\":" + json_text_or_null(installed) + ",\"notifyOnly\":" + (notify_only ? "true" : "false") + "}";
}

base::Status Updater::check_transport_url(const std::string& url, std::string_view what) const {
  if (url.starts_with("https://")) return {};
  if (settings_.allow_loopback_http && url.starts_with("http://") && http::is_loopback_url(url)) return {};
  return base::fail("the " + std::string(what) + " " + url + " does not use the `https` protocol");
}

base::Result<http::Response> Updater::fetch_feed(const std::string& url) {
  http::Request req;
  req.url = url;
  req.headers = settings_.headers;
  bool has_accept = false;
  for (const auto& [k, v] : req.headers) {
    std::string lower = k;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    has_accept = has_accept || lower == "accept";
  }
  if (!has_accept) req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("User-Agent", "tarvik-desktop/" + settings_.running_version);
  req.connect_timeout_ms = settings_.feed_connect_ms;
  req.timeout_ms = settings_.feed_total_ms;
  req.max_redirects = 5;
  req.max_response_bytes = 4u << 20;
  req.ca_file = settings_.ca_file;
  return client().send(req);
}

Outcome Updater::check_operation() {
  Outcome out;
  out.kind = Outcome::Kind::failure;
  if (settings_.endpoints.empty()) {
    out.error = "updater unavailable: " + std::string(kNoEndpoints);
    return out;
  }
  auto running = parse_release_version(settings_.running_version);
  if (!running) {
    out.error = "updater unavailable: the running version " + settings_.running_version + " is not a semantic version";
    return out;
  }
  auto fail = [&](const std::string& text) {
    out.error = "update check failed: " + text;
    return out;
  };
  const EndpointValues values{settings_.running_version, settings_.target, settings_.arch, settings_.bundle_type};
  std::optional<std::string> last_error;
  std::optional<Release> release;
  for (const auto& endpoint : settings_.endpoints) {
    const std::string url = request_url(endpoint, values);
    if (!is_valid_url(url)) return fail("the update endpoint " + url + " is not a valid URL");
    if (auto st = check_transport_url(url, "update endpoint"); !st) {
      logging::error(kComponentTarget, "failed to check for updates: " + st.error().message);
      last_error = st.error().message;
      continue;
    }
    logging::debug(kComponentTarget, "checking for updates " + url);
    auto got = fetch_feed(url);
    if (!got) {
      logging::error(kComponentTarget, "failed to check for updates: " + got.error().message);
      last_error = got.error().message;
      continue;
    }
    const long status = got->status;
    const std::string_view body = got->body;
    if (status == 204) {
      logging::debug(kComponentTarget, "update endpoint returned 204 No Content");
      out.kind = Outcome::Kind::none;
      return out;
    }
    if (status < 200 || status > 299) {
      logging::error(kComponentTarget, "update endpoint did not respond with a successful status code");
      continue;
    }
    logging::debug(kComponentTarget, "update response: " + std::string(body));
    auto doc = base::parse_strict(body);
    if (!doc) return fail("error decoding response body: " + doc.error().message);
    auto r = read_feed(*doc);
    if (!r) {
      logging::error(kComponentTarget, "failed to deserialize update response: " + r.error().message);
      last_error = r.error().message;
      continue;
    }
    logging::debug(kComponentTarget, "parsed release response " + to_text(r->version));
    release = std::move(*r);
    break;
  }
  if (!release) return fail(last_error.value_or(std::string(kNoValidRelease)));
  if (!is_newer(release->version, *running)) {
    out.kind = Outcome::Kind::none;
    return out;
  }
  const auto keys = platform_keys(settings_.target, settings_.arch, settings_.installer_kind);
  for (const auto& k : keys) logging::debug(kComponentTarget, "Searching for updater target '" + k + "' in release data");
  auto entry = choose_entry(*release, keys);
  if (!entry) return fail(entry.error().message);
  UpdateRecord rec;
  rec.semver = release->version;
  rec.version = to_text(release->version);
  rec.running_version = settings_.running_version;
  rec.download_url = entry->url;
  rec.signature = entry->signature;
  rec.notes = release->notes;
  rec.pub_date = release->pub_date;
  out.kind = Outcome::Kind::update;
  out.record = std::move(rec);
  return out;
}

void Updater::update_state_access(std::uint64_t check, const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::failure) {
    logging::warn(kLogTarget, outcome.error);
    return;
  }
  // A check that started earlier than one already applied has nothing newer to say.
  if (!state_.claim_outcome(check)) {
    logging::debug(kLogTarget, "update: an earlier check's outcome arrived after a later one; dropped");
    return;
  }
  if (outcome.kind == Outcome::Kind::none) {
    state_.set_pending_update(std::nullopt);
    refresh_tray();
    return;
  }
  logging::info(kLogTarget,
                "update available: " + outcome.record->version + " (running " + outcome.record->running_version + ")");
  state_.set_pending_update(outcome.record);
  refresh_tray();
  auto_install_decision();
}

void Updater::refresh_tray() {
  (void)install_scope();  // the row's text depends on it
  if (ports_.refresh_tray_row) ports_.refresh_tray_row();
}

void Updater::run_check() {
  retry_rule();
  const auto check = state_.begin_check();
  update_state_access(check, check_operation());
}

base::Json Updater::check_for_update() {
  if (ports_.emit_check) ports_.emit_check(check_status("checking"));
  const auto check = state_.begin_check();
  const Outcome outcome = check_operation();
  update_state_access(check, outcome);
  base::Json status = outcome.kind == Outcome::Kind::failure ? check_status("failed")
                      : outcome.kind == Outcome::Kind::none  ? check_status("up_to_date", settings_.running_version)
                                                             : check_status("available", outcome.record->version);
  if (ports_.emit_check) ports_.emit_check(status);
  return status;
}

void Updater::check_updates_now() {
  spawn([this] { (void)check_for_update(); });
}

void Updater::retry_rule() {
  const auto failed = state_.take_auto_failed();
  if (failed && state_.read_auto_attempted() == failed) state_.set_auto_attempted(std::nullopt);
}

void Updater::auto_install_decision() {
  if (install_scope() == InstallScope::PerMachine) return;
  auto pending = state_.copy_pending_update();
  if (!pending) return;
  const auto attempted = state_.read_auto_attempted();
  const auto installed = state_.read_installed_version();
  const bool on = ports_.auto_update ? ports_.auto_update() : true;
  if (!on || attempted == pending->version || installed == pending->version) return;
  state_.set_auto_attempted(pending->version);
  spawn([this, record = std::move(*pending)]() mutable { auto_install_task(std::move(record)); });
}

void Updater::auto_install_task(UpdateRecord record) {
  if (auto st = download_and_install(record); !st) {
    logging::warn(kLogTarget, "automatic update to " + record.version + " failed: " + st.error().message);
    state_.set_auto_failed(record.version);
    return;
  }
  logging::info(kLogTarget, "update " + record.version + " installed automatically, waiting for the relaunch");
  state_.set_installed_version(record.version);
  refresh_tray();
}

base::Status Updater::install_update() {
  if (install_scope() == InstallScope::PerMachine) return base::fail(std::string(kPerMachineRefusal));
  if (state_.read_installed_version()) {
    if (ports_.restart) ports_.restart();
    return {};
  }
  auto pending = state_.copy_pending_update();
  if (!pending) return base::fail(std::string(kNoUpdatePending));
  if (auto st = download_and_install(*pending); !st) return st;
  // The new version is in place; it takes effect at the restart.
  if (ports_.restart) ports_.restart();
  return {};
}

}  // namespace update
