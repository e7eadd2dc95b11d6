// Named secret entries (the session record, the device key, the event queue key) behind
// one small interface. The real store keeps them in the owner-only secret file; tests and
// modules that only need a store use MemorySecretStore, which can be told to fail or to
// lose its entries.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace secrets {

// Why a store operation failed: the store's result code and its text. The text never
// holds a secret value.
struct SecretFailure {
  int code = -4;
  std::string text;
};

// A read: the value, nothing when the entry does not exist, or a failure.
using GetResult = std::expected<std::optional<std::string>, SecretFailure>;
using PutResult = std::expected<void, SecretFailure>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Reads the named entry.
  virtual GetResult get(std::string_view name) = 0;
  // Stores the value under the name, replacing an existing value.
  virtual PutResult put(std::string_view name, std::string_view value) = 0;
  // Deletes the named entry; deleting an entry that does not exist succeeds.
  virtual PutResult remove(std::string_view name) = 0;
  // Keeps a stored file that cannot be read under a new name, so that the store starts
  // empty: that name's path, nothing when the store reads (or keeps no file), or the
  // failure. Only at the user's request (a new enrolment), never on its own.
  virtual std::expected<std::optional<std::string>, SecretFailure> set_aside_unreadable() {
    return std::optional<std::string>{};
  }
};

// Which operations of the fake fail.
enum class FakeOp : std::uint8_t { get, put, remove };

// In-memory store for tests. Thread-safe. Failures can be scheduled per operation (once
// or until cleared); lose() drops entries as a store whose key was lost would.
class MemorySecretStore final : public SecretStore {
 public:
  GetResult get(std::string_view name) override {
    std::lock_guard lock(mutex_);
    ++gets_;
    if (auto f = take_failure(FakeOp::get)) return std::unexpected(*f);
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }

  PutResult put(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mutex_);
    ++puts_;
    if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
      return std::unexpected(SecretFailure{-1, "a name or value with a NUL character"});
    if (auto f = take_failure(FakeOp::put)) return std::unexpected(*f);
    entries_[std::string(name)] = std::string(value);
    return {};
  }

  PutResult remove(std::string_view name) override {
    std::lock_guard lock(mutex_);
    ++removes_;
    if (auto f = take_failure(FakeOp::remove)) return std::unexpected(*f);
    entries_.erase(std::string(name));
    return {};
  }

  // The next call of `op` fails with `failure` (once).
  void fail_next(FakeOp op, SecretFailure failure = {-4, "store failure"}) {
    std::lock_guard lock(mutex_);
    once_[op] = std::move(failure);
  }
  // Every call of `op` fails until clear_failures().
  void fail_always(FakeOp op, SecretFailure failure = {-4, "store failure"}) {
    std::lock_guard lock(mutex_);
    always_[op] = std::move(failure);
  }
  void clear_failures() {
    std::lock_guard lock(mutex_);
    once_.clear();
    always_.clear();
  }

  // Drops one entry, or every entry when no name is given.
  void lose(std::optional<std::string_view> name = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (name) entries_.erase(std::string(*name));
    else entries_.clear();
  }

  // Direct access for tests (no failure injection).
  std::optional<std::string> peek(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void seed(std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    entries_[std::string(name)] = std::string(value);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  int gets() const { std::lock_guard lock(mutex_); return gets_; }
  int puts() const { std::lock_guard lock(mutex_); return puts_; }
  int removes() const { std::lock_guard lock(mutex_); return removes_; }

 private:
  std::optional<SecretFailure> take_failure(FakeOp op) {
    if (auto it = always_.find(op); it != always_.end()) return it->second;
    if (auto it = once_.find(op); it != once_.end()) {
      SecretFailure f = std::move(it->second);
      once_.erase(it);
      return f;
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<FakeOp, SecretFailure> once_;
  std::map<FakeOp, SecretFailure> always_;
  int gets_ = 0;
  int puts_ = 0;
  int removes_ = 0;
};

}  // namespace secrets
