// SPDX-License-Identifier: GPL-3.0-or-later
// AccurateRip disc identifiers, the server setting and the lookup over HTTP 1.0.
#include "cddb/AccurateRip.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cddb/CDDB.h"
#include "cddb/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "cddb/CDDBSocket.h"
#include "cddb/CancelToken.h"
#include "platform/LastError.h"
#include "platform/Settings.h"

namespace sonavel {

namespace {

constexpr uint8_t kDataTrackBit = 0x04;  // in the control half of adrControl
constexpr uint32_t kMsfOffset = 150;     // absolute frame address of logical block 0
constexpr size_t kReceiveChunk = 16384;
constexpr size_t kMaxReasonPhrase = 60;

CCDDBTrackPosition Position(uint32_t block) {
  const uint32_t frames = block + kMsfOffset;
  CCDDBTrackPosition p;
  p.m_nMinute = int32_t(frames / 4500);
  p.m_nSecond = int32_t(frames / 75 % 60);
  p.m_nFrame = int32_t(frames % 75);
  return p;
}

AccurateRipLookup Failed(std::string reason) {
  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::kFailed;
  lookup.reason = std::move(reason);
  return lookup;
}

std::string Duration(uint32_t ms) {
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

std::string HostAndPort(const AccurateRipServer& server) {
  return server.host + ":" + std::to_string(server.port);
}

// The calling thread's last-error code in words.
std::string NetworkReason(const AccurateRipServer& server) {
  switch (int code = lasterror::Get()) {
    case lasterror::kInvalidArgument:
      return "cannot find the server " + server.host;
    case lasterror::kConnRefused:
      return "the server " + HostAndPort(server) + " refused the connection";
    case lasterror::kNetUnreachable:
    case lasterror::kHostUnreachable:
    case lasterror::kNetDown:
      return "the server " + HostAndPort(server) + " cannot be reached";
    case lasterror::kConnReset:
    case lasterror::kConnAborted:
      return "the server " + HostAndPort(server) + " reset the connection";
    case lasterror::kTimedOut:
      return "the server " + HostAndPort(server) + " did not answer";
    case lasterror::kInterrupted:
      return "the lookup was cancelled";
    default:
      return "network error " + std::to_string(code) + " with " + HostAndPort(server);
  }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The parts of an HTTP reply header the lookup needs.
struct ReplyHead {
  int status = 0;
  std::string reasonPhrase;  // printable ASCII only, cut to kMaxReasonPhrase
  bool hasLength = false;
  size_t length = 0;
  size_t bodyStart = 0;
};

// Where the header ends (CRLF CRLF, or LF LF from a careless server), or npos.
size_t FindBodyStart(std::string_view reply) {
  size_t crlf = reply.find("\r\n\r\n");
  size_t lf = reply.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
  return lf + 2;
}

// Reads the status line and the headers before bodyStart; false with reason.
bool ParseHead(std::string_view reply, size_t bodyStart, ReplyHead& head, std::string& reason) {
  std::string_view header = reply.substr(0, bodyStart);
  size_t lineEnd = header.find('\n');
  std::string_view status = Trim(header.substr(0, lineEnd));
  // "HTTP/x.y SSS reason"
  size_t space = status.find(' ');
  if (status.substr(0, 5) != "HTTP/" || space == std::string_view::npos || status.size() < space + 4 ||
      (status.size() > space + 4 && status[space + 4] != ' ')) {
    reason = "the server's reply is not HTTP";
    return false;
  }
  head.status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (status[i] < '0' || status[i] > '9') {
      reason = "the server's reply is not HTTP";
      return false;
    }
    head.status = head.status * 10 + (status[i] - '0');
  }
  if (status.size() > space + 5) {
    for (char c : status.substr(space + 5, kMaxReasonPhrase))
      if (c >= 0x20 && c < 0x7F) head.reasonPhrase += c;
  }

  while (lineEnd != std::string_view::npos && lineEnd + 1 < header.size()) {
    size_t start = lineEnd + 1;
    lineEnd = header.find('\n', start);
    std::string_view line = header.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                                 : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Length")) {
      if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string_view::npos) {
        reason = "the reply's Content-Length is not a number";
        return false;
      }
      head.hasLength = true;
      head.length = size_t(std::strtoull(std::string(value).c_str(), nullptr, 10));
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding") && !EqualsIgnoringCase(value, "identity")) {
      reason = "the reply's transfer encoding is not supported";
      return false;
    }
  }
  head.bodyStart = bodyStart;
  return true;
}

}  // namespace

bool ComputeAccurateRipDiscId(const CdToc& toc, AccurateRipDiscId& id) {
  if (toc.firstTrack > toc.lastTrack) return false;
  const int tracks = toc.lastTrack - toc.firstTrack + 1;
  if (tracks + 1 > kTocDescriptors) return false;

  AccurateRipDiscId result;
  CCDDBTrackPositions positions;
  uint32_t previous = 0;
  for (int k = 0; k <= tracks; ++k) {
    const uint32_t start = TocAddress(toc.descriptors[k]);
    if (k > 0 && start <= previous) return false;
    previous = start;
    positions.push_back(Position(start));
    if (k < tracks && !(toc.descriptors[k].adrControl & kDataTrackBit)) result.audioRows.push_back(k);
  }
  if (result.audioRows.empty()) return false;

  result.leadOut = TocAddress(toc.descriptors[tracks]);
  uint32_t position = 0;
  for (int row : result.audioRows) {
    const uint32_t start = TocAddress(toc.descriptors[row]);
    result.id1 += start;
    result.id2 += std::max<uint32_t>(start, 1) * ++position;
  }
  result.id1 += result.leadOut;
  result.id2 += result.leadOut * (position + 1);
  result.cddbId = CCDDB::ComputeDiscIdFromPositions(positions);
  id = std::move(result);
  return true;
}

AccurateRipServer AccurateRipServerSetting(const Settings& settings) {
  const HostPort server = settings.Server(setting::kAccurateRipServer);
  return AccurateRipServer{server.host, server.port};
}

AccurateRipLookupLimits AccurateRipLimitsSetting(const Settings& settings, const CancelToken* cancel) {
  AccurateRipLookupLimits limits;
  limits.deadlineMs = uint32_t(settings.Number(setting::kCddbDeadlineMs));
  limits.cancel = cancel;
  return limits;
}

AccurateRipLookup LookUpAccurateRip(const AccurateRipServer& server, const AccurateRipDiscId& disc,
                                    const AccurateRipLookupLimits& limits) {
  // The host goes into the request's Host line: nothing but a plain name.
  const bool plainHost = !server.host.empty() && std::none_of(server.host.begin(), server.host.end(), [](char c) {
    return uint8_t(c) <= ' ' || uint8_t(c) >= 0x7F;
  });
  if (!plainHost || server.port < 1 || server.port > 65535) return Failed("no usable AccurateRip server is set");
  if (disc.audioRows.empty()) return Failed("the disc has no audio track");

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.deadlineMs);
  if (limits.cancel && limits.cancel->IsCancelled()) return Failed("the lookup was cancelled");
  CCDDBSocket socket;
  socket.SetLimits(deadline, limits.cancel);
  if (!socket.Create() || !socket.Connect(server.host, server.port)) return Failed(NetworkReason(server));
  const std::string host = server.port == 80 ? server.host : HostAndPort(server);
  if (!socket.Send("GET " + AccurateRipRequestPath(disc) + " HTTP/1.0\r\nHost: " + host +
                   "\r\nAccept: */*\r\n\r\n"))
    return Failed(NetworkReason(server));

  // Read until the server closes, or until the whole body announced by
  // Content-Length is in, or the header of a reply without a file is.
  std::string reply;
  std::vector<char> chunk(kReceiveChunk);
  ReplyHead head;
  bool haveHead = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Failed("no complete reply within " + Duration(limits.deadlineMs));
    const uint32_t wait = uint32_t(std::min<long long>(limits.waitMs, left));
    bool readable = false;
    if (!socket.WaitReadable(readable, wait)) {
      if (lasterror::Get() == lasterror::kTimedOut)
        return Failed("no complete reply within " + Duration(limits.deadlineMs));
      return Failed(NetworkReason(server));
    }
    if (!readable) {
      if (wait < limits.waitMs) return Failed("no complete reply within " + Duration(limits.deadlineMs));
      return Failed("no reply from the server for " + Duration(limits.waitMs));
    }
    const ssize_t count = socket.Receive(chunk.data(), chunk.size());
    if (count < 0) return Failed(NetworkReason(server));
    if (count == 0) break;
    reply.append(chunk.data(), size_t(count));
    if (reply.size() > limits.maxBytes) return Failed("the reply is larger than " + std::to_string(limits.maxBytes) + " bytes");

    if (!haveHead) {
      const size_t bodyStart = FindBodyStart(reply);
      if (bodyStart != std::string::npos) {
        std::string reason;
        if (!ParseHead(reply, bodyStart, head, reason)) return Failed(reason);
        haveHead = true;
      }
    }
    if (haveHead && (head.status != 200 || (head.hasLength && reply.size() - head.bodyStart >= head.length)))
      break;
  }
  socket.Close();

  if (!haveHead) {
    if (reply.empty()) return Failed("the server closed the connection without a reply");
    if (reply.compare(0, 5, "HTTP/") != 0) return Failed("the server's reply is not HTTP");
    return Failed("the reply was cut short");
  }
  if (head.status == 404) {
    AccurateRipLookup lookup;
    lookup.status = AccurateRipLookup::kNotInDatabase;
    return lookup;
  }
  if (head.status != 200) {
    std::string answer = "the server answered " + std::to_string(head.status);
    if (!head.reasonPhrase.empty()) answer += " " + head.reasonPhrase;
    return Failed(answer);
  }

  std::string_view body = std::string_view(reply).substr(head.bodyStart);
  if (head.hasLength) {
    if (body.size() < head.length) return Failed("the reply was cut short");
    body = body.substr(0, head.length);
  }
  AccurateRipLookup lookup;
  std::string error;
  if (!ParseAccurateRipFile(body, lookup.blocks, error)) return Failed(error);
  for (const AccurateRipBlock& block : lookup.blocks) {
    if (block.id1 != disc.id1 || block.id2 != disc.id2 || block.cddbId != disc.cddbId ||
        block.tracks.size() != disc.AudioTrackCount())
      return Failed("the database file is for another disc");
  }
  lookup.status = AccurateRipLookup::kFound;
  return lookup;
}

}  // namespace sonavel
