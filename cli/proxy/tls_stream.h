// The proxies' TLS stream: one OpenSSL connection over a connected socket, with the
// ciphertext in buffers of its own instead of a BIO pair.
//
// A read takes as much from the socket as one call gives (up to 64 KiB) and decrypts every
// record of it into the caller's buffer before it returns, so a host that writes many
// small records costs one system call and one completion for all of them; a write
// encrypts the caller's bytes (up to 64 KiB, small pieces of a buffer sequence joined
// first) and hands all their records to the socket in one call. An operation waits for
// the socket only when the socket has nothing to give or no room, and then through the
// socket's own executor, so that a cancel or close of the socket ends it.
//
// One read and one write may be pending at once (HTTP/2 runs a reader and a writer); both
// run on the stream's executor, which one thread runs. A peer that ends without close_notify gives
// asio::ssl::error::stream_truncated, a close_notify asio::error::eof, any other TLS
// failure the OpenSSL error in the SSL category, as Asio's own stream does.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>

namespace proxy {

// The ciphertext buffers of one stream, reached by OpenSSL through a BIO of ours.
struct TlsWire {
  static constexpr std::size_t kInput = 65536;
  static constexpr std::size_t kPiece = 65536;
  std::unique_ptr<char[]> in;
  std::size_t in_begin = 0, in_end = 0;
  bool in_eof = false;
  std::string out;
  std::size_t out_at = 0;

  std::size_t held() const { return in_end - in_begin; }
  bool output_pending() const { return out_at < out.size(); }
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

  TlsStream(Next next, boost::asio::ssl::context& context)
      : next_(std::forward<Next>(next)), wire_(std::make_unique<TlsWire>()), ssl_(new_wired_ssl(context, *wire_)) {}
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  SSL* native_handle() { return ssl_; }
  next_layer_type& next_layer() { return next_; }
  lowest_layer_type& lowest_layer() { return next_.lowest_layer(); }
  executor_type get_executor() { return lowest_layer().get_executor(); }

  // True when a read would give bytes without the socket: decrypted bytes are held, or
  // received bytes wait to be decrypted.
  bool input_at_hand() const { return ssl_ != nullptr && (SSL_pending(ssl_) > 0 || wire_->held() > 0); }

  // Reads what can be read without waiting for the socket: the bytes read (> 0), 0 when
  // there are none now, -1 at the end or on a failure (in `ec`).
  long read_now(char* out, std::size_t size, boost::system::error_code& ec) {
    if (ssl_ == nullptr || read_error_) {
      ec = ssl_ == nullptr ? boost::system::error_code(boost::asio::error::no_memory) : read_error_;
      return -1;
    }
    while (true) {
      if (ERR_peek_error() != 0) ERR_clear_error();
      std::size_t n = 0;
      const int rv = SSL_read_ex(ssl_, out, size, &n);
      if (rv == 1) return static_cast<long>(n);
      const int code = SSL_get_error(ssl_, rv);
      if (code != SSL_ERROR_WANT_READ) {
        read_error_ = tls_error(code);
        ec = read_error_;
        return -1;
      }
      const int got = receive(ec);
      if (got < 0) return -1;
      if (got == 0) return 0;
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

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<Buffers>{this, buffers}, token, lowest_layer());
  }

 private:
  enum class Step { start, waited, ready };

  template <class Buffers>
  static boost::asio::mutable_buffer first_mutable(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (boost::asio::mutable_buffer b(*it); b.size() > 0) return b;
    return {};
  }

  int fd() { return lowest_layer().native_handle(); }

  // Bytes the next layer already read ahead of the handshake (a ClientHello that came
  // with the CONNECT head) go first.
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

  void ensure_input() {
    if (!wire_->in) wire_->in = std::make_unique<char[]>(TlsWire::kInput);
    if (wire_->in_begin == wire_->in_end) wire_->in_begin = wire_->in_end = 0;
  }

  // One receive without waiting: 1 with bytes (or the end), 0 when the socket has none,
  // -1 on an error (in `ec`).
  int receive(boost::system::error_code& ec) {
    take_early_bytes();
    if (wire_->held() > 0) return 1;
    ensure_input();
    while (true) {
      const ssize_t n = ::recv(fd(), wire_->in.get() + wire_->in_end, TlsWire::kInput - wire_->in_end, MSG_DONTWAIT);
      if (n > 0) {
        wire_->in_end += static_cast<std::size_t>(n);
        return 1;
      }
      if (n == 0) {
        wire_->in_eof = true;
        return 1;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
      return -1;
    }
  }

  // Receives through the socket's reactor into the input once the socket had nothing,
  // completing `self` with the error and the bytes. The reactor queues the receive on the
  // descriptor as registered; a wait for readiness instead would re-arm the descriptor
  // (epoll_ctl, which also reports it writable at once) every time.
  template <class Self>
  void receive_async(Self& self) {
    ensure_input();
    // The next layer holds no early bytes by now: its reads are the socket's.
    next_.async_read_some(
        boost::asio::buffer(wire_->in.get() + wire_->in_end, TlsWire::kInput - wire_->in_end), std::move(self));
  }

  // Takes what `receive_async` gave: false when `ec` ends the read (in `ec`).
  bool received(boost::system::error_code& ec, std::size_t n) {
    if (ec == boost::asio::error::eof) {
      wire_->in_eof = true;
      ec = {};
      return true;
    }
    if (ec) return false;
    wire_->in_end += n;
    return true;
  }

  // Sends what OpenSSL wrote without waiting: true once all of it is out; false when the
  // socket has no room (or on an error, in `ec`).
  bool send_output(boost::system::error_code& ec) {
    TlsWire& w = *wire_;
    while (w.output_pending()) {
      const ssize_t n = ::send(fd(), w.out.data() + w.out_at, w.out.size() - w.out_at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        w.out_at += static_cast<std::size_t>(n);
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
      while (true) {
        if (s->wire_->output_pending()) {
          boost::system::error_code send_ec;
          if (!s->send_output(send_ec)) {
            if (send_ec) return finish(self, first, send_ec);
            s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
            return;
          }
        }
        ERR_clear_error();
        const int rv = SSL_do_handshake(s->ssl_);
        if (rv == 1) {
          if (s->wire_->output_pending()) continue;
          return finish(self, first, {});
        }
        const int code = SSL_get_error(s->ssl_, rv);
        if (code != SSL_ERROR_WANT_READ) {
          // A failed handshake may still owe the peer its alert.
          boost::system::error_code ignored;
          s->send_output(ignored);
          return finish(self, first, tls_error(code));
        }
        if (s->wire_->output_pending()) continue;
        boost::system::error_code recv_ec;
        const int got = s->receive(recv_ec);
        if (got < 0) return finish(self, first, recv_ec);
        if (got == 0) {
          s->lowest_layer().async_wait(lowest_layer_type::wait_read, std::move(self));
          return;
        }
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
      while (true) {
        if (s->wire_->output_pending()) {
          // What reading made OpenSSL answer (a key update) goes out first.
          boost::system::error_code send_ec;
          if (!s->send_output(send_ec)) {
            if (send_ec) return finish(self, first, got > 0 ? boost::system::error_code() : send_ec);
            s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
            return;
          }
        }
        if (ERR_peek_error() != 0) ERR_clear_error();
        std::size_t n = 0;
        const int rv = SSL_read_ex(s->ssl_, out + got, into.size() - got, &n);
        if (rv == 1) {
          got += n;
          if (got == into.size()) return finish(self, first, {});
          continue;
        }
        const int code = SSL_get_error(s->ssl_, rv);
        if (code == SSL_ERROR_WANT_READ) {
          if (s->wire_->output_pending()) continue;
          if (got > 0) return finish(self, first, {});
          // Bytes the next layer read ahead go first. Otherwise the socket's reactor
          // receives: it tries the socket at once when it may hold bytes, so trying it
          // here too would only add a receive that finds nothing.
          s->take_early_bytes();
          if (s->wire_->held() > 0) continue;
          s->receive_async(self);
          return;
        }
        // The end or a failure, for good; bytes read before it are given first, the error
        // with the next read.
        s->read_error_ = tls_error(code);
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
        step = Step::waited;
        if (s->ssl_ == nullptr) return finish(self, true, boost::asio::error::no_memory);
        // Output still owed (by a read) goes out before these bytes are encrypted.
        boost::system::error_code send_ec;
        if (s->wire_->output_pending() && !s->send_output(send_ec)) {
          if (send_ec) return finish(self, true, send_ec);
          s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
          return;
        }
        if (!encrypt(send_ec)) return finish(self, true, send_ec);
      } else if (taken == 0) {
        boost::system::error_code enc_ec;
        if (!encrypt(enc_ec)) return finish(self, false, enc_ec);
      }
      boost::system::error_code send_ec;
      if (s->send_output(send_ec)) return finish(self, first, {});
      if (send_ec) return finish(self, first, send_ec);
      s->lowest_layer().async_wait(lowest_layer_type::wait_write, std::move(self));
    }

    // Encrypts the first piece of the buffers (small pieces joined up to 64 KiB) into the
    // output; false on a failure.
    bool encrypt(boost::system::error_code& ec) {
      const char* data = nullptr;
      std::size_t size = 0;
      auto it = boost::asio::buffer_sequence_begin(buffers);
      const auto end = boost::asio::buffer_sequence_end(buffers);
      while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
      if (it == end) return true;
      const boost::asio::const_buffer head(*it);
      if (head.size() >= 16384 || std::next(it) == end) {
        data = static_cast<const char*>(head.data());
        size = std::min(head.size(), TlsWire::kPiece);
      } else {
        s->stage_.clear();
        for (; it != end && s->stage_.size() < TlsWire::kPiece; ++it) {
          const boost::asio::const_buffer b(*it);
          s->stage_.append(static_cast<const char*>(b.data()), std::min(b.size(), TlsWire::kPiece - s->stage_.size()));
        }
        data = s->stage_.data();
        size = s->stage_.size();
      }
      if (size == 0) return true;
      if (ERR_peek_error() != 0) ERR_clear_error();
      std::size_t n = 0;
      const int rv = SSL_write_ex(s->ssl_, data, size, &n);
      if (rv != 1) {
        ec = tls_error(SSL_get_error(s->ssl_, rv));
        return false;
      }
      taken = n;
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
  std::string stage_;
  boost::system::error_code read_error_;
};

}  // namespace proxy
