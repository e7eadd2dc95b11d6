#include "cli/proxy/tls_stream.h"

#include <openssl/bio.h>

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace proxy {
namespace {

TlsWire& wire_of(BIO* bio) { return *static_cast<TlsWire*>(BIO_get_data(bio)); }

int wire_write(BIO* bio, const char* data, int len) {
  BIO_clear_retry_flags(bio);
  if (len <= 0) return 0;
  wire_of(bio).out.append(data, static_cast<std::size_t>(len));
  return len;
}

int wire_read(BIO* bio, char* out, int len) {
  BIO_clear_retry_flags(bio);
  TlsWire& w = wire_of(bio);
  if (len <= 0) return 0;
  if (const std::size_t n = std::min(static_cast<std::size_t>(len), w.held()); n > 0) {
    std::memcpy(out, w.in.get() + w.in_begin, n);
    w.in_begin += n;
    return static_cast<int>(n);
  }
  if (w.in_eof) return 0;
  while (w.direct_fd >= 0) {
    const ssize_t n = ::recv(w.direct_fd, out, static_cast<std::size_t>(len), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      w.in_eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    w.recv_errno = errno;
    return -1;
  }
  BIO_set_retry_read(bio);
  return -1;
}

long wire_ctrl(BIO* bio, int cmd, long /*num*/, void* /*ptr*/) {
  TlsWire& w = wire_of(bio);
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return w.in_eof && w.held() == 0 ? 1 : 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(std::min<std::size_t>(w.held(), LONG_MAX));
    case BIO_CTRL_WPENDING:
      return static_cast<long>(std::min<std::size_t>(w.out.size() - w.out_at, LONG_MAX));
    default:
      return 0;
  }
}

int wire_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* wire_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "proxy wire");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, wire_write);
    BIO_meth_set_read(m, wire_read);
    BIO_meth_set_ctrl(m, wire_ctrl);
    BIO_meth_set_create(m, wire_create);
    return m;
  }();
  return method;
}

}  // namespace

SSL* new_wired_ssl(boost::asio::ssl::context& context, TlsWire& wire) {
  const BIO_METHOD* method = wire_method();
  if (method == nullptr) return nullptr;
  SSL* ssl = SSL_new(context.native_handle());
  if (ssl == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) {
    SSL_free(ssl);
    return nullptr;
  }
  BIO_set_data(bio, &wire);
  // One BIO both ways: the SSL object owns its one reference.
  SSL_set_bio(ssl, bio, bio);
  // The record layer takes as much as a receive gives into a buffer of several records,
  // not one record header and body at a time.
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, TlsWire::kRecordBuffer);
  return ssl;
}

boost::system::error_code tls_error(int code) {
  namespace error = boost::asio::error;
  if (code == SSL_ERROR_ZERO_RETURN) return error::eof;
  const unsigned long err = ERR_get_error();
  ERR_clear_error();
  if (code == SSL_ERROR_SYSCALL && err == 0) return boost::asio::ssl::error::stream_truncated;
  if (err == 0) return error::operation_not_supported;
  if (ERR_GET_LIB(err) == ERR_LIB_SSL && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return boost::asio::ssl::error::stream_truncated;
  return boost::system::error_code(static_cast<int>(err), error::get_ssl_category());
}

}  // namespace proxy
