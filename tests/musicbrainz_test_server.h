// SPDX-License-Identifier: GPL-3.0-or-later
// tests/musicbrainz_server.py on 127.0.0.1 for one test (test_server.h), and
// a fetch function for MusicBrainzClient made of a plain libcurl GET with the
// request's User-Agent, deadline and size cap.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "musicbrainz/MusicBrainz.h"
#include "test_server.h"

// Its requests are logged to a file in a folder of its own.
class MusicBrainzTestServer {
 public:
  // `options` go to the server after its log, e.g. {"--alias", "ID=two-releases"}.
  explicit MusicBrainzTestServer(const std::vector<std::string>& options = {})
      : m_dir(MakeDir()), m_log(m_dir + "/requests.log"), m_server("musicbrainz_server.py", With(m_log, options)) {}

  ~MusicBrainzTestServer() {
    if (!m_dir.empty()) {
      std::remove(m_log.c_str());
      rmdir(m_dir.c_str());
    }
  }
  MusicBrainzTestServer(const MusicBrainzTestServer&) = delete;
  MusicBrainzTestServer& operator=(const MusicBrainzTestServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()); }

  // One line of JSON per request received: path, user_agent, time.
  std::vector<std::string> Requests() const {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::vector<std::string> With(const std::string& log, const std::vector<std::string>& options) {
    std::vector<std::string> all{"--log", log};
    all.insert(all.end(), options.begin(), options.end());
    return all;
  }
  static std::string MakeDir() {
    char dir[] = "/tmp/sonavel-mb-XXXXXX";
    if (!mkdtemp(dir)) {
      ADD_FAILURE() << "mkdtemp failed";
      return {};
    }
    return dir;
  }
  std::string m_dir, m_log;
  PythonTestServer m_server;
};

// A GET through libcurl, bounded by the request's deadline (on the system
// clock) and size cap; loopback only, as the tests use it.
inline sonavel::StatusOr<sonavel::MusicBrainzHttpResponse> CurlFetch(const sonavel::MusicBrainzHttpRequest& request) {
  using namespace sonavel;
  struct Sink {
    MusicBrainzHttpResponse response;
    size_t cap;
    bool over = false;
  } sink{{}, request.maxBytes};
  CURL* curl = curl_easy_init();
  if (!curl) return Status::Internal("curl_easy_init failed");
  auto onBody = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* s = static_cast<Sink*>(user);
    if (s->response.body.size() + size * count > s->cap) {
      s->over = true;
      return 0;
    }
    s->response.body.append(data, size * count);
    return size * count;
  };
  auto onHeader = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    std::string line(data, size * count);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      static_cast<Sink*>(user)->response.headers.emplace_back(line.substr(0, colon), value.substr(1));
    }
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (sink.over) return Status::ProtocolError("the reply is larger than " + std::to_string(sink.cap) + " bytes");
  if (rc != CURLE_OK) return Status::NetworkError(curl_easy_strerror(rc));
  sink.response.status = int(status);
  return std::move(sink.response);
}
