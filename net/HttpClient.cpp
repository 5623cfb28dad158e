// SPDX-License-Identifier: GPL-3.0-or-later
// HttpClient over libcurl's multi interface: the wait for the socket also
// watches the cancel token's descriptor, so a cancel never waits for
// libcurl's next wake-up.
#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>

#include "platform/CancelToken.h"
#include "net/NetError.h"
#include "net/Wait.h"

namespace sonavel {

namespace {

// Deadline, idle and cancel are checked at least this often even when no socket wakes the wait.
constexpr long kWaitSliceMs = 50;        // longest sleep between checks of the limits
constexpr size_t kMaxReasonPhrase = 60;  // bytes of a reason phrase kept
// A Content-Length of more than 18 digits is refused as not a number; the value is kept as text
// and never converted.
constexpr size_t kMaxLengthDigits = 18;  // a longer Content-Length is no number we take

// curl_global_init is not thread-safe: once, by the first client (a static
// local's initialisation runs once, other callers wait for it).
CURLcode GlobalInit() {
  // A failing code is kept for good, and every Get of every client reports it.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// For example, 1500 gives "1500 ms", 1000 gives "1 second", 15000 gives "15 seconds" and 0 gives
// "0 seconds".
std::string Duration(uint32_t ms) {
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

// ASCII only and independent of the locale, which is enough for HTTP field names.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Only spaces and tabs are taken from the front, but line endings too from the back, since header
// lines arrive with their CR LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The host and host:port of a URL, for the sentences; the URL itself when it
// cannot be taken apart.
struct Peer {
  std::string scheme, host, server;
};

// If libcurl cannot parse the URL, scheme stays empty and Get refuses it as not an http or https
// address. For an https URL without a port, CURLU_DEFAULT_PORT makes server read "host:443".
Peer PeerOf(const std::string& url) {
  Peer peer;
  peer.host = peer.server = url;
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return peer;
  char* part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) peer.scheme = part;
  // curl_free accepts null; part is reset before each get so a failed get frees nothing twice.
  curl_free(part);
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) peer.host = part;
  curl_free(part);
  part = nullptr;
  peer.server = peer.host;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK)
    peer.server += std::string(":") + part;
  curl_free(part);
  return peer;
}

Status NotHttp() { return Status::ProtocolError("the server's reply is not HTTP"); }
Status TooLarge(size_t maxBytes) {
  return Status::ProtocolError("the reply is larger than " + std::to_string(maxBytes) + " bytes");
}

// What libcurl's code means for the user. The one conversion of a CURLcode.
Status CurlStatus(CURLcode code, const HttpRequest& request, const Peer& peer, long osErrno) {
  switch (code) {
    case CURLE_OK:
      return Status::Ok();
    case CURLE_UNSUPPORTED_PROTOCOL:  // also HTTP/0.9: a reply without a status line
    case CURLE_WEIRD_SERVER_REPLY:
      return NotHttp();
    case CURLE_URL_MALFORMAT:
      return Status::InvalidArgument("not a usable address: " + request.url);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetErrorStatus(NetError::kHostNotFound, peer.host, peer.server);
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      // The OS error picks the kind. A send or receive failure with an unrecognised errno counts
      // as a reset connection, while a failed connect stays as other.
      NetError error = NetErrorFromErrno(int(osErrno));
      if (error == NetError::kOther && code != CURLE_COULDNT_CONNECT) error = NetError::kReset;
      return NetErrorStatus(error, peer.host, peer.server);
    }
    case CURLE_OPERATION_TIMEDOUT:
      return Status::TimedOut("no complete reply within " + Duration(request.deadlineMs));
    case CURLE_PARTIAL_FILE:
      return Status::NetworkError("the reply was cut short");
    case CURLE_GOT_NOTHING:
      return Status::NetworkError("the server closed the connection without a reply");
    case CURLE_FILESIZE_EXCEEDED:
      return TooLarge(request.maxBytes);
    case CURLE_TOO_MANY_REDIRECTS:
      return Status::ProtocolError("the server redirected more than " + std::to_string(request.maxRedirects) +
                                   " times");
    case CURLE_ABORTED_BY_CALLBACK:
      return Status::Cancelled(NetErrorSentence(NetError::kCancelled, peer.host, peer.server));
    case CURLE_OUT_OF_MEMORY:
      return Status::Internal("out of memory");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Status::NetworkError("no secure connection to " + peer.server + ": " + curl_easy_strerror(code));
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP3:
      return Status::ProtocolError("the reply from " + peer.server + " breaks HTTP: " + curl_easy_strerror(code));
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return Status::Internal(std::string("the HTTP library cannot run the request: ") + curl_easy_strerror(code));
    default:
      return Status::NetworkError(NetErrorSentence(NetError::kOther, peer.host, peer.server) + ": " +
                                  curl_easy_strerror(code));
  }
}

// One Get's state, shared with libcurl's callbacks on the calling thread.
class Transfer {
 public:
  // The deadline clock starts when the transfer is built, just before the options are set.
  explicit Transfer(const HttpRequest& request)
      : m_request(request), m_deadline(NetClock::now() + std::chrono::milliseconds(request.deadlineMs)) {}

  // False once the request must end; abort() then says why.
  bool Check() {
    // The first reason stays: once m_abort is set, every later check fails with it.
    if (!m_abort.ok()) return false;
    if (m_request.cancel && m_request.cancel->IsCancelled()) {
      m_abort = Status::Cancelled(NetErrorSentence(NetError::kCancelled, m_peer.host, m_peer.server));
      return false;
    }
    const NetClock::time_point now = NetClock::now();
    if (now >= m_deadline) {
      m_abort = Status::TimedOut("no complete reply within " + Duration(m_request.deadlineMs));
      return false;
    }
    // Silence is timed only when idleMs is nonzero and the connection is up; before that only the
    // whole deadline applies.
    if (m_request.idleMs && m_heardFrom != NetClock::time_point() &&
        now - m_heardFrom >= std::chrono::milliseconds(m_request.idleMs)) {
      m_abort = Status::TimedOut("no reply from the server for " + Duration(m_request.idleMs));
      return false;
    }
    return true;
  }

  // The connection is up: the server's silence counts from now on.
  void Connected() {
    // Only the first call counts; Header and Body move m_heardFrom on as data arrives.
    if (m_heardFrom == NetClock::time_point()) m_heardFrom = NetClock::now();
  }

  long MillisecondsLeft() const { return sonavel::MillisecondsLeft(m_deadline); }
  const Status& abort() const { return m_abort; }
  HttpResponse& response() { return m_response; }
  bool sawStatusLine() const { return m_sawStatusLine; }
  void SetPeer(Peer peer) { m_peer = std::move(peer); }

  // Returning fewer bytes than libcurl gave stops the transfer with a write error; the real reason
  // is then in m_abort.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->Header(std::string_view(data, size * count)) ? size * count : 0;
  }
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->Body(std::string_view(data, size * count)) ? size * count : 0;
  }
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this repeatedly while it runs, so the limits are also checked inside
    // curl_multi_perform, not only between waits.
    return static_cast<Transfer*>(self)->Check() ? 0 : 1;
  }

 private:
  // One line of a header block: a status line, a field, or the blank line
  // that ends it. Each new response (after a redirect or a 100) starts over.
  bool Header(std::string_view line) {
    m_heardFrom = NetClock::now();
    // Once the body has begun, header lines are trailers: they are neither parsed nor counted. The
    // empty test also keeps front() below off an empty line.
    if (m_inBody || line.empty()) return true;  // trailers of a chunked body
    if (m_expectStatus) {
      // The count restarts at each status line, so the header blocks of a redirect or a 100 do not
      // count against the final response's cap.
      if (!StatusLine(line)) return Fail(NotHttp());
      m_replyBytes = 0;
      m_expectStatus = false;
      m_sawStatusLine = true;
      return Count(line.size());
    }
    if (!Count(line.size())) return false;
    // After a blank line, any further header block must start with a status line; the body of the
    // final response goes to Body instead.
    if (line == "\r\n" || line == "\n") {
      m_expectStatus = true;  // a redirect's or a 1xx's block; the final one is followed by the body
      return true;
    }
    if (line.front() == ' ' || line.front() == '\t') return Fail(NotHttp());  // obsolete folding
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail(NotHttp());
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return Fail(NotHttp());
    std::string_view value = Trim(line.substr(colon + 1));
    // A repeated Content-Length with the same value passes; StatusLine clears the remembered value
    // for each new response.
    if (EqualsIgnoringCase(name, "Content-Length")) {
      if (value.empty() || value.size() > kMaxLengthDigits ||
          value.find_first_not_of("0123456789") != std::string_view::npos)
        return Fail(Status::ProtocolError("the reply's Content-Length is not a number"));
      if (!m_contentLength.empty() && m_contentLength != value)
        return Fail(Status::ProtocolError("the reply has two different Content-Length values"));
      m_contentLength = value;
    }
    // Every field is kept in arrival order, repeats included; HttpResponse::Header returns the
    // first match.
    m_response.headers.emplace_back(std::string(name), std::string(value));
    return true;
  }

  // "HTTP/1.0 200 OK", "HTTP/1.1 404", "HTTP/2 200 ": exactly three digits.
  bool StatusLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    std::string_view rest;
    HttpResponse fresh;
    // substr clamps on short lines, so a line shorter than the prefix simply fails to match. Any
    // other prefix is reported as not HTTP.
    if (line.substr(0, 9) == "HTTP/1.0 " || line.substr(0, 9) == "HTTP/1.1 ") {
      fresh.httpVersion = line.substr(5, 3);
      rest = line.substr(9);
    } else if (line.substr(0, 7) == "HTTP/2 ") {
      fresh.httpVersion = "2";
      rest = line.substr(7);
    } else {
      return false;
    }
    // Codes 100 to 599 only, followed by nothing or a space. "HTTP/1.1 404 Not Found" gives 404
    // and "Not Found", while "HTTP/1.1 2000" fails because its fourth byte is not a space.
    if (rest.size() < 3 || rest[0] < '1' || rest[0] > '5' || !IsDigit(rest[1]) || !IsDigit(rest[2]) ||
        (rest.size() > 3 && rest[3] != ' '))
      return false;
    fresh.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    if (rest.size() > 4) {
      // The reason is trimmed and cut to 60 bytes, then control and non-ASCII bytes are dropped.
      for (char c : Trim(rest.substr(4)).substr(0, kMaxReasonPhrase))
        if (c >= 0x20 && c < 0x7F) fresh.reason += c;
    }
    // Replacing the response drops the headers and body of an earlier response in a redirect
    // chain, so only the last one is returned.
    m_response = std::move(fresh);
    m_contentLength.clear();
    return true;
  }

  bool Body(std::string_view data) {
    m_heardFrom = NetClock::now();
    m_inBody = true;
    if (!Count(data.size())) return false;
    m_response.body.append(data);
    return true;
  }

  // Adds bytes of the reply to the count that maxBytes bounds.
  bool Count(size_t bytes) {
    // The min keeps the subtraction from wrapping. With maxBytes 100 and 90 counted, 10 more bytes
    // pass and 11 fail.
    if (bytes > m_request.maxBytes - std::min(m_replyBytes, m_request.maxBytes))
      return Fail(TooLarge(m_request.maxBytes));
    m_replyBytes += bytes;
    return true;
  }

  bool Fail(Status status) {
    if (m_abort.ok()) m_abort = std::move(status);
    return false;
  }

  // A reference: the request must outlive the transfer, as it does in Get where both live in one
  // call.
  const HttpRequest& m_request;
  const NetClock::time_point m_deadline;
  NetClock::time_point m_heardFrom;  // zero until connected
  Peer m_peer;
  Status m_abort;
  HttpResponse m_response;
  std::string m_contentLength;  // of the response being read
  size_t m_replyBytes = 0;      // of the response being read, header block included
  bool m_expectStatus = true;
  bool m_sawStatusLine = false;
  bool m_inBody = false;
};

}  // namespace

// One easy and one multi handle, reused by every Get on this client.
struct HttpClient::Handles {
  CURLcode init = CURLE_OK;
  EasyHandle easy;
  MultiHandle multi;
};

// Field names match in any letter case; a missing field and an empty one both give an empty text.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [field, value] : headers)
    if (EqualsIgnoringCase(field, name)) return value;
  return {};
}

// When the global init fails, no handles are made; Get then reports the init code before anything
// else.
HttpClient::HttpClient() : m_handles(std::make_unique<Handles>()) {
  m_handles->init = GlobalInit();
  if (m_handles->init != CURLE_OK) return;
  m_handles->easy.reset(curl_easy_init());
  m_handles->multi.reset(curl_multi_init());
}

HttpClient::~HttpClient() = default;

StatusOr<HttpResponse> HttpClient::Get(const HttpRequest& request) {
  if (m_handles->init != CURLE_OK)
    return Status::Internal(std::string("the HTTP library cannot start: ") + curl_easy_strerror(m_handles->init));
  CURL* easy = m_handles->easy.get();
  CURLM* multi = m_handles->multi.get();
  // Null handles mean libcurl could not allocate them.
  if (!easy || !multi) return Status::Internal("out of memory");

  const Peer peer = PeerOf(request.url);
  // The scheme is checked before any libcurl work; PROTOCOLS_STR below also keeps redirects to
  // http and https.
  if (peer.scheme != "http" && peer.scheme != "https")
    return Status::InvalidArgument("not an http or https address: " + request.url);
  curl_slist* list = nullptr;
  for (const std::string& line : request.headers) {
    // A line break would let one header add further lines to the request.
    if (line.find_first_of("\r\n") != std::string::npos)
      return Status::InvalidArgument("a request header holds a line break");
    // When the append fails, the old list is still valid and is freed here.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return Status::Internal("out of memory");
    }
    list = grown;
  }
  // From here the list is owned by headers and freed on every return below.
  HeaderList headers(list);
  if (request.cancel && request.cancel->IsCancelled())
    return Status::Cancelled(NetErrorSentence(NetError::kCancelled, peer.host, peer.server));

  Transfer transfer(request);
  transfer.SetPeer(peer);
  // The easy handle is reused, so the options of the previous Get are cleared first.
  curl_easy_reset(easy);
  CURLcode set = CURLE_OK;
  // After the first failing option, the rest are skipped and that code is reported through
  // CurlStatus.
  auto option = [&](CURLoption o, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(easy, o, value);
  };
  option(CURLOPT_URL, request.url.c_str());
  option(CURLOPT_HTTPGET, 1L);
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  option(CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  option(CURLOPT_MAXREDIRS, long(request.maxRedirects));
  // CURL_HTTP_VERSION_2TLS tries HTTP/2 only over https and uses HTTP/1.1 for plain http.
  option(CURLOPT_HTTP_VERSION, request.http10 ? long(CURL_HTTP_VERSION_1_0) : long(CURL_HTTP_VERSION_2TLS));
  option(CURLOPT_HTTP09_ALLOWED, 0L);
  option(CURLOPT_USERAGENT, request.userAgent.c_str());
  option(CURLOPT_HTTPHEADER, headers.get());
  option(CURLOPT_PROXY, "");  // no proxy from the environment: the request goes where it says
  option(CURLOPT_TIMEOUT_MS, long(request.deadlineMs));
  // libcurl refuses early when Content-Length exceeds this; Count still caps the bytes that
  // actually arrive.
  option(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<size_t>(request.maxBytes, INT64_MAX)));
  // No signals are used for timeouts, which matters in a program with several threads.
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_QUICK_EXIT, 1L);  // an abandoned name look-up is left to finish on its own
  option(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  option(CURLOPT_HEADERDATA, &transfer);
  option(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  option(CURLOPT_WRITEDATA, &transfer);
  // Progress calls must be switched on, or OnProgress would never run.
  option(CURLOPT_NOPROGRESS, 0L);
  option(CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  option(CURLOPT_XFERINFODATA, &transfer);
  if (set != CURLE_OK) return CurlStatus(set, request, peer, 0);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return Status::Internal("the HTTP library cannot start");

  // Without a token the wait below watches no extra descriptor.
  const int cancelFd = request.cancel ? request.cancel->Handle() : -1;
  CURLcode result = CURLE_OK;
  bool done = false;
  Status broken;
  while (!done) {
    int running = 0;
    if (CURLMcode m = curl_multi_perform(multi, &running); m != CURLM_OK) {
      broken = Status::Internal(std::string("the HTTP library failed: ") + curl_multi_strerror(m));
      break;
    }
    int queued = 0;
    // All queued messages are drained; only the completion of this easy handle ends the loop.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    curl_off_t connectUs = 0;
    // A connect time above zero means the connection is up; Connected acts only the first time.
    if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectUs) == CURLE_OK && connectUs > 0)
      transfer.Connected();
    if (!transfer.Check()) break;
    curl_waitfd extra{cancelFd, CURL_WAIT_POLLIN, 0};
    // The wait lasts 1 to 50 ms and never runs past the deadline: 30 ms left waits 30 ms, 2 s left
    // waits 50 ms.
    const int waitMs = int(std::min(kWaitSliceMs, std::max(1L, transfer.MillisecondsLeft())));
    if (CURLMcode m = curl_multi_wait(multi, cancelFd >= 0 ? &extra : nullptr, cancelFd >= 0 ? 1 : 0, waitMs,
                                      nullptr);
        m != CURLM_OK) {
      broken = Status::Internal(std::string("the HTTP library failed: ") + curl_multi_strerror(m));
      break;
    }
  }
  long osErrno = 0;
  // The OS error and the effective URL are read before the handle leaves the multi handle, while
  // they still describe this transfer.
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  char* effective = nullptr;
  std::string url = request.url;
  // After redirects this is the last URL asked, used to name the server in errors and as
  // response.url.
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) url = effective;
  curl_multi_remove_handle(multi, easy);

  // The callbacks' own reason (cancel, deadline, silence, size or not HTTP) comes first, so a
  // write error caused by the size cap is reported as too large rather than as a libcurl code.
  if (!transfer.abort().ok()) return transfer.abort();
  if (!broken.ok()) return broken;
  // The peer is taken from the effective URL, so errors name the server of the last redirect.
  if (result != CURLE_OK) return CurlStatus(result, request, PeerOf(url), osErrno);
  // A transfer that ends without error but without a status line is still not HTTP.
  if (!transfer.sawStatusLine()) return NotHttp();
  HttpResponse response = std::move(transfer.response());
  response.url = std::move(url);
  return response;
}

}  // namespace sonavel
