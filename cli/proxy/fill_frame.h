// Reading an HTTP/1.1 body into the parser's frame, for both proxies' forwarding.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace proxy {

// Reads body bytes into the parser's frame (a buffer body): one read, then more only while
// they are already at hand (parsed from the buffer, or received and not yet decrypted) and
// the frame has room. A host writing many small pieces (an event per chunk) is passed on in
// whole frames, and a piece is never held back waiting for the next. The error of the last
// read; need_buffer (the frame is full) counts as none.
template <class Stream, class Parser>
boost::asio::awaitable<boost::system::error_code> fill_frame(Stream& stream, boost::beast::flat_buffer& buffer,
                                                             Parser& parser) {
  namespace http = boost::beast::http;
  constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  const auto ignorable = [](const boost::system::error_code& ec) { return !ec || ec == http::error::need_buffer; };
  auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, tuple);
  while (ignorable(ec) && !parser.is_done() && parser.get().body().size > 0) {
    if (buffer.size() > 0) {
      boost::system::error_code put_ec;
      const std::size_t used = parser.put(buffer.data(), put_ec);
      buffer.consume(used);
      if (put_ec && put_ec != http::error::need_more && put_ec != http::error::need_buffer) {
        ec = put_ec;
        break;
      }
      if (used > 0) continue;
    }
    if (!stream.input_at_hand()) break;
    auto [more_ec, more] = co_await http::async_read_some(stream, buffer, parser, tuple);
    ec = more_ec;
  }
  co_return ec;
}

}  // namespace proxy
