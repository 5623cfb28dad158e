// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP client against tests/http_server.py on 127.0.0.1: answers,
// redirects, limits, cancel, and replies that are not HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/CancelToken.h"
#include "net/HttpClient.h"
#include "platform/Version.h"
#include "test_server.h"

using namespace sonavel;

namespace sonavel {
// Lets gtest print a Status in failure messages as its numeric code followed by the quoted
// message. It sits in namespace sonavel so that argument-dependent lookup finds it.
void PrintTo(const Status& status, std::ostream* os) { *os << int(status.code()) << " \"" << status.message() << "\""; }
}  // namespace sonavel

namespace {

// One server process is shared by every test in the suite, while each test gets its own HttpClient
// member.
class HttpClientTest : public testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so dir must be a writable array. The server is told to
  // log its request lines into that fresh directory, and the cancel test reads that log.
  static void SetUpTestSuite() {
    char dir[] = "/tmp/sonavel-http-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    log = std::string(dir) + "/requests.log";
    server = std::make_unique<PythonTestServer>("http_server.py", std::vector<std::string>{"--log", log});
  }
  // The server is stopped first so nothing writes the log any more. Then the log is removed, and
  // its directory is found by cutting the path at the last slash. rmdir only removes an empty
  // directory, so the log has to go first.
  static void TearDownTestSuite() {
    server.reset();
    std::remove(log.c_str());
    rmdir(log.substr(0, log.rfind('/')).c_str());
  }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server->Port()) + path;
  }
  // The starting request for every test, with a 5-second deadline so a server that hangs fails the
  // test instead of blocking it. Tests then override the fields they vary.
  static HttpRequest Request(const std::string& path) {
    HttpRequest request;
    request.url = Url(path);
    request.deadlineMs = 5000;
    return request;
  }

  // The server's log of request lines, one line each as it arrives.
  static inline std::string log;
  // An inline static, so it needs no definition outside the class. It lives from SetUpTestSuite to
  // TearDownTestSuite.
  static inline std::unique_ptr<PythonTestServer> server;
  HttpClient client;
};

// Statuses such as 404 and 503 must still come back as ok() responses with their status, reason,
// headers and body, not as errors. The no-length row sits exactly at its cap of 119 (19 + 100),
// while FailuresGiveTheirReason shows that 118 fails.
TEST_F(HttpClientTest, AnyStatusIsAResponse) {
  struct Row {
    const char* path;
    size_t maxBytes;
    int status;
    const char* reason;
    const char* header;  // name, and its expected value below
    const char* value;
    size_t bodySize;
  } rows[] = {
      {"/ok", 1000, 200, "OK", "content-type", "text/plain; charset=utf-8", 5},
      {"/missing", 1000, 404, "Not Found", "Content-Type", "text/html", 35},
      {"/retry", 1000, 503, "Service Unavailable", "Retry-After", "120", 0},
      {"/same-lengths", 1000, 200, "OK", "Content-Length", "2", 2},
      {"/big/100", 1000, 200, "OK", "Content-Length", "100", 100},
      // The close ends the body; the cap counts the whole reply (19 bytes of header here) and is inclusive.
      {"/big-nolength/100", 119, 200, "OK", "Content-Length", "", 100},
  };
  // One client for every row: a client serves request after request.
  for (const Row& row : rows) {
    HttpRequest request = Request(row.path);
    request.maxBytes = row.maxBytes;
    StatusOr<HttpResponse> response = client.Get(request);
    ASSERT_TRUE(response.ok()) << row.path << ": " << response.status().message();
    EXPECT_EQ(response->status, row.status) << row.path;
    EXPECT_EQ(response->reason, row.reason) << row.path;
    // Header gives an empty string for a header the reply lacks, which is why the no-length row
    // expects "" for Content-Length.
    EXPECT_EQ(response->Header(row.header), row.value) << row.path;
    EXPECT_EQ(response->body.size(), row.bodySize) << row.path;
    // This is the reply's version. It is checked apart from the request line, which the echo test
    // shows is HTTP/1.1 unless http10 is set.
    EXPECT_EQ(response->httpVersion, "1.0") << row.path;
  }
}

// /echo answers with the request it received as its body, so the test searches that body for the
// request line and headers.
TEST_F(HttpClientTest, SendsItsNameAndTheExtraHeaders) {
  HttpRequest request = Request("/echo");
  request.headers = {"Accept: application/json"};
  StatusOr<HttpResponse> response = client.Get(request);
  ASSERT_TRUE(response.ok()) << response.status().message();
  // rfind(x, 0) == 0 holds only when the body begins with x.
  EXPECT_EQ(response->body.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << response->body;
  EXPECT_NE(response->body.find("\r\nUser-Agent: Sonavel/" + std::string(kVersion) + "\r\n"), std::string::npos)
      << response->body;
  EXPECT_NE(response->body.find("\r\nAccept: application/json\r\n"), std::string::npos) << response->body;

  // http10 is set before the bad header and kept after it, so the same request also checks the
  // HTTP/1.0 request line once the headers are cleared.
  request.http10 = true;
  // The CRLF inside the value would add a second header line (here a Host), so the client is
  // expected to refuse the request with kInvalidArgument.
  request.headers = {"X-Bad: a\r\nHost: elsewhere"};
  EXPECT_EQ(client.Get(request).status().code(), StatusCode::kInvalidArgument);
  request.headers.clear();
  response = client.Get(request);
  ASSERT_TRUE(response.ok()) << response.status().message();
  EXPECT_EQ(response->body.rfind("GET /echo HTTP/1.0\r\n", 0), 0u) << response->body;
}

// A limit of 4 reaches /ok while 3 fails, so the chain from /redirect/3 takes exactly four hops.
TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlySoFar) {
  HttpRequest request = Request("/redirect/3");
  request.maxRedirects = 4;
  StatusOr<HttpResponse> response = client.Get(request);
  ASSERT_TRUE(response.ok()) << response.status().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  // url is where the answer finally came from, not the address that was asked for.
  EXPECT_EQ(response->url, Url("/ok"));
  EXPECT_EQ(response->Header("Location"), "");  // the redirects' headers are not the answer's

  request.maxRedirects = 3;
  EXPECT_EQ(client.Get(request).status(), Status::ProtocolError("the server redirected more than 3 times"));
  // /loop redirects to itself (its Location is "/loop", as shown below), so any limit runs out.
  request.url = Url("/loop");
  request.maxRedirects = 10;
  EXPECT_EQ(client.Get(request).status(), Status::ProtocolError("the server redirected more than 10 times"));

  // With a limit of 0, redirects are not followed: the 302 itself is the answer, with its Location
  // header intact.
  request.maxRedirects = 0;
  response = client.Get(request);
  ASSERT_TRUE(response.ok()) << response.status().message();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->Header("Location"), "/loop");
}

// Each row is compared as a whole Status, so a change in either the code or the message fails the
// row.
TEST_F(HttpClientTest, FailuresGiveTheirReason) {
  // A port with nothing listening on it, for the refused-connection row.
  const std::string closed = std::to_string(ClosedPort());
  struct Row {
    std::string url;  // a path on the test server, or a whole URL
    uint32_t deadlineMs, idleMs;
    size_t maxBytes;
    // The 118-byte row is one byte under the reply's 119 bytes, which shows the cap is inclusive.
    // /trickle runs into its 300 ms deadline, while /silent runs into its 200 ms idle limit first.
    Status status;
  } rows[] = {
      {"/truncated", 5000, 0, 1000, Status::NetworkError("the reply was cut short")},
      {"/empty", 5000, 0, 1000, Status::NetworkError("the server closed the connection without a reply")},
      {"/big/1000", 5000, 0, 999, Status::ProtocolError("the reply is larger than 999 bytes")},
      {"/big-nolength/100000", 5000, 0, 999, Status::ProtocolError("the reply is larger than 999 bytes")},
      {"/big-nolength/100", 5000, 0, 118, Status::ProtocolError("the reply is larger than 118 bytes")},
      {"/trickle", 300, 0, 1000, Status::TimedOut("no complete reply within 300 ms")},
      {"/silent", 5000, 200, 1000, Status::TimedOut("no reply from the server for 200 ms")},
      {"/garbage", 5000, 0, 1000, Status::ProtocolError("the server's reply is not HTTP")},
      {"/status2000", 5000, 0, 1000, Status::ProtocolError("the server's reply is not HTTP")},
      {"/xttp", 5000, 0, 1000, Status::ProtocolError("the server's reply is not HTTP")},
      {"/inbody", 5000, 0, 1000, Status::ProtocolError("the server's reply is not HTTP")},
      {"/indented", 5000, 0, 1000, Status::ProtocolError("the server's reply is not HTTP")},
      {"/two-lengths", 5000, 0, 1000, Status::ProtocolError("the reply has two different Content-Length values")},
      {"http://127.0.0.1:" + closed + "/ok", 5000, 0, 1000,
       Status::NetworkError("the server 127.0.0.1:" + closed + " refused the connection")},
      {"ftp://127.0.0.1/ok", 5000, 0, 1000,
       Status::InvalidArgument("not an http or https address: ftp://127.0.0.1/ok")},
  };
  for (const Row& row : rows) {
    HttpRequest request = Request(row.url);
    // Rows that start with '/' are paths on the test server. Any other row replaces the whole URL,
    // as the closed-port and ftp rows do.
    if (row.url[0] != '/') request.url = row.url;
    request.deadlineMs = row.deadlineMs;
    request.idleMs = row.idleMs;
    request.maxBytes = row.maxBytes;
    EXPECT_EQ(client.Get(request).status(), row.status) << row.url;
  }
}

// The cancel comes once the server has the request: the client then waits on
// a reply that would take 10 seconds (and end otherwise) or 20 (the deadline).
TEST_F(HttpClientTest, CancelFromAnotherThreadEndsTheRequest) {
  for (const char* path : {"/silent", "/trickle"}) {
    CancelToken cancel;
    HttpRequest request = Request(path);
    // A 20-second deadline leaves the cancel as the only thing that can end the wait while the
    // test runs.
    request.deadlineMs = 20000;
    request.cancel = &cancel;
    const std::string line = std::string("GET ") + path + " ";
    // Counting the request line before and after the call tells the canceller that this request
    // has reached the server, not an earlier request with the same path.
    const size_t before = CountInFile(log, line);
    std::thread canceller([&] {
      // If the request never shows up, only this expectation fails. Cancel still runs, so Get
      // returns and join does not hang.
      EXPECT_TRUE(WaitFor([&] { return CountInFile(log, line) > before; })) << path;
      cancel.Cancel();
    });
    const Status status = client.Get(request).status();
    // The lambda holds cancel and line by reference, and both die at the end of the iteration.
    // Joining here keeps them alive until the thread is done.
    canceller.join();
    EXPECT_EQ(status.code(), StatusCode::kCancelled) << path << ": " << status.message();
  }
  // A token cancelled before Get starts must give kCancelled even for /ok, which would otherwise
  // answer at once.
  CancelToken fired;
  fired.Cancel();
  HttpRequest request = Request("/ok");
  request.cancel = &fired;
  EXPECT_EQ(client.Get(request).status().code(), StatusCode::kCancelled);
}

}  // namespace
