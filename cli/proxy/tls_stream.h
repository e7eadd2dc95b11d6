// The proxies' TLS stream: one OpenSSL connection over a connected socket, with the
// ciphertext in buffers of its own instead of a BIO pair.
//
// A read takes as much from the socket as one call gives (up to 64 KiB, OpenSSL's record
// layer reading ahead into a buffer of that size) and decrypts every
// record of it into the caller's buffer before it returns, so a host that writes many
// small records costs one system call and one completion for all of them; a write
// encrypts the caller's bytes (up to 128 KiB, so that a frame of 64 KiB with its framing
// is one write; small pieces of a buffer sequence joined first) and hands all their
// records to the socket in one call. An operation waits for the socket only when the
// socket has nothing to give or no room, and then through the socket's own executor, so
// that a cancel or close of the socket ends it.
//
// A write of at least kSealAway bytes is encrypted and sent on the sealing lane of the
// stream's context (tls_offload.h) while the stream's own thread goes on with its other
// work: a proxy decrypts and parses one side while the other side's records are sealed.
// The lane sends on a duplicate of the socket's descriptor, made for that one write, so
// that a close of the socket meanwhile can never leave it sending on a number that names
// another file by then; it never waits for the socket itself, the stream's thread does. A
// smaller write (a paced event) is sealed in place and costs no hand-over, and so is every
// write while the writer asks for that (`seal_in_place`). Every use of the OpenSSL object
// and of the buffers it reaches is under the stream's lock.
//
// One read and one write may be pending at once (HTTP/2 runs a reader and a writer); both
// are started on the stream's executor, which one thread runs. A peer that ends without
// close_notify gives asio::ssl::error::stream_truncated, a close_notify asio::error::eof,
// any other TLS failure the OpenSSL error in the SSL category, as Asio's own stream does.
#pragma once

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/compose.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>

#include "cli/proxy/tls_offload.h"

namespace proxy {

// The ciphertext buffers of one stream, reached by OpenSSL through a BIO of ours. The
// record layer reads the input first; once it is empty, a read that the stream allows
// (`direct_fd`) receives from the socket straight into OpenSSL's buffer. The input only
// takes what the socket's reactor receives after a wait (and the bytes that came with
// the CONNECT head): room for one whole record.
struct TlsWire {
  static constexpr std::size_t kInput = 16384 + 512;
  static constexpr std::size_t kPiece = 131072;
  // OpenSSL's record buffer, which reads ahead: room for several records a receive.
  static constexpr std::size_t kRecordBuffer = 65536;
  std::unique_ptr<char[]> in;
  std::size_t in_begin = 0, in_end = 0;
  bool in_eof = false;
  int direct_fd = -1;
  int recv_errno = 0;  // a receive failed
  std::string out;
  std::size_t out_at = 0;

  std::size_t held() const { return in_end - in_begin; }
  bool output_pending() const { return out_at < out.size(); }
};

// A completion condition for asio::async_write on a TLS stream: each call may take all that
// is left. Asio's own conditions offer a stream at most 64 KiB a call, which would cut a
// frame of 64 KiB with its framing into two writes, the second one of a few bytes.
struct TransferWhole {
  std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

// An SSL object for `context` whose reads and writes go to `wire`; null on failure.
SSL* new_wired_ssl(boost::asio::ssl::context& context, TlsWire& wire);

// The error of a failed SSL call (after SSL_get_error gave `code`).
boost::system::error_code tls_error(int code);

template <class Next>
class TlsStream {
 public:
  using next_layer_type = std::remove_reference_t<Next>;
  using lowest_layer_type = typename next_layer_type::lowest_layer_type;
  using executor_type = typename lowest_layer_type::executor_type;

  // The smallest write that goes to the sealing lane: one full record.
  static constexpr std::size_t kSealAway = 16384;

  TlsStream(Next next, boost::asio::ssl::context& context)
      : next_(std::forward<Next>(next)), wire_(std::make_unique<TlsWire>()), ssl_(new_wired_ssl(context, *wire_)) {}
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // The OpenSSL object, for its settings and what the handshake agreed; not for reading or
  // writing.
  SSL* native_handle() { return ssl_; }
  next_layer_type& next_layer() { return next_; }
  lowest_layer_type& lowest_layer() { return next_.lowest_layer(); }
  executor_type get_executor() { return lowest_layer().get_executor(); }

  // Reads what can be read without waiting: what is held, and what the socket has now.
  // The bytes read (> 0), 0 when there are none now, -1 at the end or on a failure (in
  // `ec`).
  long read_now(char* out, std::size_t size, boost::system::error_code& ec) {
    std::lock_guard lock(mu_);
    if (ssl_ == nullptr || read_error_) {
      ec = ssl_ == nullptr ? boost::system::error_code(boost::asio::error::no_memory) : read_error_;
      return -1;
    }
    while (true) {
      std::size_t n = 0;
      const int code = read_records(out, size, n);
      if (code == SSL_ERROR_NONE) return static_cast<long>(n);
      if (code != SSL_ERROR_WANT_READ) {
        read_error_ = read_failure(code);
        ec = read_error_;
        return -1;
      }
      take_early_bytes();
      if (wire_->held() == 0) return 0;
    }
  }

  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    if (ssl_ != nullptr) {
      if (type == boost::asio::ssl::stream_base::client)
        SSL_set_connect_state(ssl_);
      else
        SSL_set_accept_state(ssl_);
    }
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(HandshakeOp{this}, token,
                                                                              lowest_layer());
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp{this, first_mutable(buffers)}, token, lowest_layer());
  }

  // While set, every write is sealed on the stream's own thread, however large: for a
  // writer whose peer can take nothing more until it has read this write (an HTTP/2 peer
  // whose window it fills), the hand-over's wait each way only delays the bytes the peer
  // waits for. For the writes started from then on.
  void seal_in_place(bool in_place) { in_place_ = in_place; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<Buffers>{this, buffers}, token, lowest_layer());
  }

 private:
  enum class Step { start, waited, away, back, ready };
  // Runs a write's step on the sealing lane.
  struct SealTag {};

  template <class Buffers>
  static boost::asio::mutable_buffer first_mutable(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (boost::asio::mutable_buffer b(*it); b.size() > 0) return b;
    return {};
  }

  int fd() { return lowest_layer().native_handle(); }

  // The sealing lane of the stream's context, looked up once; none when it cannot run.
  std::optional<TlsOffload::Executor> sealer() {
    if (!sealer_looked_up_) {
      sealer_looked_up_ = true;
      auto& owner = boost::asio::query(get_executor(), boost::asio::execution::context);
      sealer_ = boost::asio::use_service<TlsOffload>(owner).executor();
    }
    return sealer_;
  }

  // A duplicate of the socket's descriptor for a lane; -1 when none can be made.
  int duplicate_fd() { return ::fcntl(fd(), F_DUPFD_CLOEXEC, 0); }

  // Bytes the next layer already read ahead of the handshake (a ClientHello that came
  // with the CONNECT head) go first. On the stream's thread, under the lock.
  void take_early_bytes() {
    if constexpr (requires { next_.buffer(); }) {
      auto& early = next_.buffer();
      if (early.size() == 0) return;
      ensure_input();
      const std::size_t n = std::min(early.size(), TlsWire::kInput - wire_->in_end);
      std::memcpy(wire_->in.get() + wire_->in_end, early.data().data(), n);
      wire_->in_end += n;
      early.consume(n);
    }
  }

  // Under the lock, and never while a receive is pending.
  void ensure_input() {
    if (!wire_->in) wire_->in = std::make_unique<char[]>(TlsWire::kInput);
    if (wire_->in_begin == wire_->in_end) wire_->in_begin = wire_->in_end = 0;
  }

  // Decrypts into `out` what the records at hand hold, receiving from the socket itself
  // when the input is empty (straight into OpenSSL's record buffer, which reads ahead as
  // much as the socket gives); `n` bytes read. SSL_ERROR_NONE, SSL_ERROR_WANT_READ when
  // the socket had nothing, or the failure. Under the lock.
  int read_records(char* out, std::size_t size, std::size_t& n) {
    if (ERR_peek_error() != 0) ERR_clear_error();
    wire_->direct_fd = fd();
    const int rv = SSL_read_ex(ssl_, out, size, &n);
    wire_->direct_fd = -1;
    return rv == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rv);
  }

  // The error of a failed read: the socket's own when a receive failed.
  boost::system::error_code read_failure(int code) {
    if (code == SSL_ERROR_SYSCALL && wire_->recv_errno != 0) {
      ERR_clear_error();
      return boost::system::error_code(wire_->recv_errno, boost::asio::error::get_system_category());
    }
    return tls_error(code);
  }

  // Receives through the socket's reactor into the input once the socket had nothing,
  // completing `self` with the error and the bytes. The reactor queues the receive on the
  // descriptor as registered; a wait for readiness instead would re-arm the descriptor
  // (epoll_ctl, which also reports it writable at once) every time. Not under the lock:
  // the receive fills the input past its end, where nothing else looks.
  template <class Self>
  void receive_async(Self& self) {
    // The next layer holds no early bytes by now: its reads are the socket's.
    next_.async_read_some(
        boost::asio::buffer(wire_->in.get() + wire_->in_end, TlsWire::kInput - wire_->in_end), std::move(self));
  }

  // Takes what `receive_async` gave: false when `ec` ends the read (in `ec`).
  bool received(boost::system::error_code& ec, std::size_t n) {
    std::lock_guard lock(mu_);
    if (ec == boost::asio::error::eof) {
      wire_->in_eof = true;
      ec = {};
      return true;
    }
    if (ec) return false;
    wire_->in_end += n;
    return true;
  }

  // Sends what OpenSSL wrote, on `fd`, without waiting: true once all of it is out; false
  // when the socket has no room (or on an error, in `ec`). Under the lock.
  bool send_output(int fd, boost::system::error_code& ec) {
    TlsWire& w = *wire_;
    while (w.output_pending()) {
      const ssize_t n = ::send(fd, w.out.data() + w.out_at, w.out.size() - w.out_at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        w.out_at += static_cast<std::size_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      ec = boost::system::error_code(n < 0 ? errno : EPIPE, boost::asio::error::get_system_category());
      return false;
    }
    w.out.clear();
    w.out_at = 0;
    return true;
  }
  bool send_output(boost::system::error_code& ec) { return send_output(fd(), ec); }

  // Output that the stream's thread may send now: none while a write is with the sealing
  // lane, which sends everything there is before it gives the write back. Under the lock.
  bool output_owed() const { return !sealing_ && wire_->output_pending(); }

  struct HandshakeOp {
    TlsStream* s;
    Step step = Step::start;
    boost::system::error_code result{};

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (step == Step::ready) {
        self.complete(result);
        return;
      }
      if (ec) {
        self.complete(ec);
        return;
      }
      const bool first = step == Step::start;
      step = Step::waited;
      if (s->ssl_ == nullptr) return finish(self, first, boost::asio::error::no_memory);
      std::unique_lock lock(s->mu_);
      while (true) {
        if (s->wire_->output_pending()) {
          boost::system::error_code send_ec;
          if (!s->send_output(send_ec)) {
            lock.unlock();
            if (send_ec) return finish(self, first, send_ec);
            s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
            return;
          }
        }
        ERR_clear_error();
        s->take_early_bytes();
        s->wire_->direct_fd = s->fd();
        const int rv = SSL_do_handshake(s->ssl_);
        s->wire_->direct_fd = -1;
        if (rv == 1) {
          if (s->wire_->output_pending()) continue;
          lock.unlock();
          return finish(self, first, {});
        }
        const int code = SSL_get_error(s->ssl_, rv);
        if (code != SSL_ERROR_WANT_READ) {
          // A failed handshake may still owe the peer its alert.
          boost::system::error_code ignored;
          s->send_output(ignored);
          const auto failure = s->read_failure(code);
          lock.unlock();
          return finish(self, first, failure);
        }
        if (s->wire_->output_pending()) continue;
        // The record layer found the socket empty.
        lock.unlock();
        s->lowest_layer().async_wait(lowest_layer_type::wait_read, std::move(self));
        return;
      }
    }

    template <class Self>
    void finish(Self& self, bool first, boost::system::error_code ec) {
      if (!first) {
        self.complete(ec);
        return;
      }
      // Never complete inside the initiating call.
      step = Step::ready;
      result = ec;
      boost::asio::post(s->get_executor(), std::move(self));
    }
  };

  struct ReadOp {
    TlsStream* s;
    boost::asio::mutable_buffer into;
    Step step = Step::start;
    boost::system::error_code result{};
    std::size_t got = 0;

    // A receive of the socket's reactor completed (only while nothing was read yet).
    template <class Self>
    void operator()(Self& self, boost::system::error_code ec, std::size_t n) {
      if (!s->received(ec, n)) {
        self.complete(ec, 0);
        return;
      }
      (*this)(self);
    }

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (step == Step::ready) {
        self.complete(result, got);
        return;
      }
      if (ec) {
        self.complete(ec, 0);
        return;
      }
      const bool first = step == Step::start;
      step = Step::waited;
      if (s->ssl_ == nullptr) return finish(self, first, boost::asio::error::no_memory);
      if (s->read_error_) return finish(self, first, s->read_error_);
      if (into.size() == 0) return finish(self, first, {});
      auto* out = static_cast<char*>(into.data());
      std::unique_lock lock(s->mu_);
      while (true) {
        if (s->output_owed()) {
          // What reading made OpenSSL answer (a key update) goes out first.
          boost::system::error_code send_ec;
          if (!s->send_output(send_ec)) {
            lock.unlock();
            if (send_ec) return finish(self, first, got > 0 ? boost::system::error_code() : send_ec);
            s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
            return;
          }
        }
        std::size_t n = 0;
        const int code = s->read_records(out + got, into.size() - got, n);
        if (code == SSL_ERROR_NONE) {
          got += n;
          if (got == into.size()) {
            lock.unlock();
            return finish(self, first, {});
          }
          continue;
        }
        if (code == SSL_ERROR_WANT_READ) {
          if (s->output_owed()) continue;
          if (got > 0) {
            lock.unlock();
            return finish(self, first, {});
          }
          // Bytes the next layer read ahead go first. Otherwise the socket's reactor
          // receives: the record layer found the socket empty just now.
          s->take_early_bytes();
          if (s->wire_->held() > 0) continue;
          s->ensure_input();
          lock.unlock();
          s->receive_async(self);
          return;
        }
        // The end or a failure, for good; bytes read before it are given first, the error
        // with the next read.
        s->read_error_ = s->read_failure(code);
        lock.unlock();
        return finish(self, first, got > 0 ? boost::system::error_code() : s->read_error_);
      }
    }

    template <class Self>
    void finish(Self& self, bool first, boost::system::error_code ec) {
      if (!first) {
        self.complete(ec, got);
        return;
      }
      step = Step::ready;
      result = ec;
      boost::asio::post(s->get_executor(), std::move(self));
    }
  };

  template <class Buffers>
  struct WriteOp {
    TlsStream* s;
    Buffers buffers;
    Step step = Step::start;
    boost::system::error_code result{};
    std::size_t taken = 0;
    // The piece of the buffers this write encrypts (small pieces joined in `stage`),
    // whether it is encrypted, and the output's end once its records are in it: the write
    // is done when everything up to there is sent.
    const char* data = nullptr;
    std::size_t size = 0;
    std::vector<char> stage{};
    bool sealed = false;
    std::uint64_t mark = 0;
    // With the sealing lane: the duplicate descriptor it sends on, and what it met.
    int away_fd = -1;
    boost::system::error_code away_ec{};

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (step == Step::ready) {
        self.complete(result, taken);
        return;
      }
      if (ec) {
        self.complete(ec, 0);
        return;
      }
      const bool first = step == Step::start;
      if (first) {
        if (s->ssl_ == nullptr) return finish(self, true, boost::asio::error::no_memory);
        choose_piece();
      } else if (step == Step::back) {
        // Back from the sealing lane: done, or the socket had no room for all of it.
        if (away_ec) return finish(self, false, away_ec);
        step = Step::waited;
        std::unique_lock lock(s->mu_);
        if (s->sent_ >= mark) {
          lock.unlock();
          return finish(self, false, {});
        }
        lock.unlock();
        s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
        return;
      } else {
        // The socket has room again; a read may have sent the records meanwhile.
        std::unique_lock lock(s->mu_);
        if (sealed && s->sent_ >= mark) {
          lock.unlock();
          return finish(self, false, {});
        }
      }
      step = Step::waited;
      if (go_seal(self)) return;
      std::unique_lock lock(s->mu_);
      boost::system::error_code send_ec;
      if (!sealed) {
        // Output still owed (by a read) goes out before these bytes are encrypted.
        if (s->wire_->output_pending() && !s->send_output(send_ec)) {
          lock.unlock();
          if (send_ec) return finish(self, first, send_ec);
          s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
          return;
        }
        if (!seal(send_ec)) {
          lock.unlock();
          return finish(self, first, send_ec);
        }
      }
      s->send_output(send_ec);
      const bool done = s->sent_ >= mark;
      lock.unlock();
      if (done) return finish(self, first, {});
      if (send_ec) return finish(self, first, send_ec);
      s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
    }

    // The step on the sealing lane: encrypts the piece unless it is, sends what there is
    // on the duplicate descriptor without waiting, and gives the write back.
    template <class Self>
    void operator()(Self& self, SealTag) {
      {
        std::lock_guard lock(s->mu_);
        if (!sealed) seal(away_ec);
        if (!away_ec) s->send_output(away_fd, away_ec);
        s->sealing_ = false;
      }
      ::close(std::exchange(away_fd, -1));
      step = Step::back;
      auto executor = self.get_executor();
      boost::asio::post(executor, std::move(self));
    }

    // Hands the write to the sealing lane when it has enough to encrypt: false when it
    // stays here. What is left to send once the socket has room again is sent here: a
    // system call, for which a hand-over each way would cost more.
    template <class Self>
    bool go_seal(Self& self) {
      if (sealed || size < kSealAway || s->in_place_) return false;
      const auto lane = s->sealer();
      if (!lane) return false;
      away_fd = s->duplicate_fd();
      if (away_fd < 0) return false;
      {
        std::lock_guard lock(s->mu_);
        s->sealing_ = true;
      }
      step = Step::away;
      boost::asio::post(*lane, [self = std::move(self)]() mutable { self(SealTag{}); });
      return true;
    }

    // Chooses the first piece of the buffers (small pieces joined up to kPiece).
    void choose_piece() {
      auto it = boost::asio::buffer_sequence_begin(buffers);
      const auto end = boost::asio::buffer_sequence_end(buffers);
      while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
      if (it == end) return;
      const boost::asio::const_buffer head(*it);
      if (head.size() >= 16384 || std::next(it) == end) {
        data = static_cast<const char*>(head.data());
        size = std::min(head.size(), TlsWire::kPiece);
        return;
      }
      for (; it != end && stage.size() < TlsWire::kPiece; ++it) {
        const boost::asio::const_buffer b(*it);
        const auto* bytes = static_cast<const char*>(b.data());
        stage.insert(stage.end(), bytes, bytes + std::min(b.size(), TlsWire::kPiece - stage.size()));
      }
      data = stage.data();
      size = stage.size();
    }

    // Encrypts the piece into the output and marks its end there; false on a failure.
    // Under the lock.
    bool seal(boost::system::error_code& ec) {
      sealed = true;
      if (size > 0) {
        if (ERR_peek_error() != 0) ERR_clear_error();
        std::size_t n = 0;
        const int rv = SSL_write_ex(s->ssl_, data, size, &n);
        if (rv != 1) {
          ec = tls_error(SSL_get_error(s->ssl_, rv));
          return false;
        }
        taken = n;
      }
      mark = s->sent_ + (s->wire_->out.size() - s->wire_->out_at);
      return true;
    }

    template <class Self>
    void finish(Self& self, bool first, boost::system::error_code ec) {
      if (!first) {
        self.complete(ec, ec ? 0 : taken);
        return;
      }
      step = Step::ready;
      result = ec;
      if (ec) taken = 0;
      boost::asio::post(s->get_executor(), std::move(self));
    }
  };

  Next next_;
  std::unique_ptr<TlsWire> wire_;
  SSL* ssl_ = nullptr;
  boost::system::error_code read_error_;  // the stream's thread's own
  // Guards `ssl_`'s state, `wire_`, `sent_` and `sealing_` against the sealing lane.
  std::mutex mu_;
  std::uint64_t sent_ = 0;  // bytes of output sent so far
  bool sealing_ = false;    // a write is with the sealing lane
  bool sealer_looked_up_ = false;
  bool in_place_ = false;  // the stream's thread's own
  std::optional<TlsOffload::Executor> sealer_;
};

}  // namespace proxy
