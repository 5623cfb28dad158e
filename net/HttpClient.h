// SPDX-License-Identifier: GPL-3.0-or-later
// The one HTTP client of the online services: a GET of a URL over libcurl,
// bounded in time and size, cancellable, and strict about what a reply is.
//
// Thread safety: one HttpClient serves one thread at a time; clients on
// different threads run at once (libcurl's global set-up is done once, by the
// first client made, under a lock). The only thing another thread may do to
// a running Get is fire its request's CancelToken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Status.h"
#include "platform/Version.h"

namespace sonavel {

class CancelToken;

struct HttpRequest {
  std::string url;                   // http:// or https:// only
  std::vector<std::string> headers;  // extra "Name: value" lines
  // Names this program truthfully, as each service asks its clients to.
  std::string userAgent = std::string(kProgramName) + "/" + kVersion;
  bool http10 = false;  // ask in HTTP/1.0: one request per connection, no chunks
  // The whole request, name look-up, connect, redirects and body included.
  uint32_t deadlineMs = 20000;
  // Once connected, the longest silence of the server; 0: only the deadline.
  uint32_t idleMs = 0;
  // A reply (status line, header fields and body) larger than this fails;
  // so does a Content-Length above it, before any of the body is read.
  size_t maxBytes = size_t(4) << 20;
  // Redirects followed (http and https only); past this many the request
  // fails. 0: a redirect is returned as the response.
  int maxRedirects = 0;
  // When set and cancelled, the request ends within a few milliseconds,
  // whatever it waits for. Must outlive the call.
  const CancelToken* cancel = nullptr;
};

struct HttpResponse {
  int status = 0;           // the three digits of the status line
  std::string reason;       // its reason phrase: printable ASCII, at most 60 bytes
  std::string httpVersion;  // "1.0", "1.1" or "2"
  // The final response's header fields in order, names as sent, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string url;  // after redirects

  // The first value of the field, the name compared ignoring case
  // ("Retry-After", "Content-Type"); empty when there is none.
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET. Any status the server answers with (404, 503 included) is a
  // response; the errors are the request's own failures, each with the
  // sentence a user reads:
  //   kInvalidArgument  not an http(s) URL, or a header line with a line break
  //   kNotFound         the host name cannot be found
  //   kNetworkError     refused, unreachable, reset, closed without a reply,
  //                     the body cut short of its Content-Length
  //   kTimedOut         the deadline, or the idle limit
  //   kCancelled        the request's token fired
  //   kProtocolError    not an HTTP/1.x or HTTP/2 reply (a bad status line,
  //                     HTTP/0.9), a bad or twice-different Content-Length,
  //                     a body past maxBytes, too many redirects
  //   kInternal         libcurl could not run the request (memory, set-up)
  // Blocks the calling thread; never throws for these failures.
  StatusOr<HttpResponse> Get(const HttpRequest& request);

 private:
  struct Handles;
  std::unique_ptr<Handles> m_handles;
};

}  // namespace sonavel
