#include "app/agent/state/threads.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace lib {

struct Threads::Start {
  Threads* owner;
  std::string name;
  std::function<void(const services::ThreadEnv&)> body;
};

Threads::Threads(base::Clock& clock, base::Sleeper& sleeper) : clock_(clock), sleeper_(sleeper) {}

Threads::~Threads() {
  // Bodies hold references to this object; give them a chance to return before it goes.
  request_stop();
  wait_until_ended(5000);
}

void* Threads::entry(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) {
    const std::string short_name = start->name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
  }
  Threads* owner = start->owner;
  try {
    services::ThreadEnv env{owner->clock_, owner->sleeper_, owner->stop_};
    start->body(env);
  } catch (...) {
    // Nothing may leave a thread entry.
  }
  start.reset();
  owner->ended();
  return nullptr;
}

void Threads::ended() {
  std::lock_guard lock(mu_);
  --running_;
  cv_.notify_all();
}

base::Status Threads::spawn(std::string name, std::function<void(const services::ThreadEnv&)> body,
                            std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return base::fail("the thread attributes could not be made");
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes > 0 && pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return base::fail("the thread stack size was refused");
  }
  auto* start = new Start{this, name, std::move(body)};
  {
    std::lock_guard lock(mu_);
    ++running_;
    started_.push_back(name);
  }
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, &Threads::entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    std::lock_guard lock(mu_);
    --running_;
    started_.pop_back();
    return base::fail(std::string("the thread ") + name + " could not be started (" + std::strerror(rc) + ")");
  }
  return {};
}

bool Threads::wait_until_ended(std::int64_t timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return running_ == 0; });
}

std::size_t Threads::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::vector<std::string> Threads::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

namespace {

struct StackRun {
  const std::function<void()>* body;
};

void* stack_entry(void* arg) {
  auto* run = static_cast<StackRun*>(arg);
  (*run->body)();
  return nullptr;
}

}  // namespace

base::Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return base::fail("the thread attributes could not be made");
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return base::fail("the thread stack size was refused");
  }
  StackRun run{&body};
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, &stack_entry, &run);
  pthread_attr_destroy(&attr);
  if (rc != 0) return base::fail(std::string("the thread could not be started (") + std::strerror(rc) + ")");
  pthread_join(tid, nullptr);
  return {};
}

}  // namespace lib
