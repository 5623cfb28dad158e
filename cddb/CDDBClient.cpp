// SPDX-License-Identifier: GPL-3.0-or-later
// The CDDB HTTP client: requests, the exchange over a fresh connection, and
// the receive loop.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "cddb/CDDB.h"
#include "cddb/LastError.h"
#include "platform/System.h"
#include "cddb/TextEncoding.h"

namespace sonavel {

namespace {

constexpr size_t kNameBuffer = 260;  // names that do not fit count as unknown

bool IsAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The three-digit status at the start of a body, digits only; none gives 0.
int LeadingStatus(std::string_view body) {
  int value = 0;
  for (size_t i = 0; i < 3 && i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i)
    value = value * 10 + (body[i] - '0');
  return value;
}

// Bytes of the UTF-8 character at the start of text (valid and complete), else 1.
size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty() || uint8_t(text[0]) < 0x80) return 1;
  for (size_t length = 2; length <= 4 && length <= text.size(); ++length)
    if (IsValidUtf8(text.substr(0, length))) return length;
  return 1;
}

// Every byte outside [A-Za-z0-9] and keep as "%XX".
std::string PercentEncode(std::string_view text, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (IsAsciiAlnum(c) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[uint8_t(c) >> 4];
      out += kHex[uint8_t(c) & 0xF];
    }
  }
  return out;
}

std::string DiscIdText(uint32_t discId) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", discId);
  return text;
}

}  // namespace

std::string CCDDB::SanitizeHelloName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t length = Utf8SequenceLength(name.substr(i));
    out += length == 1 && IsAsciiAlnum(name[i]) ? name[i] : '_';
    i += length;
  }
  return out;
}

std::string CCDDB::EncodeHelloPart(std::string_view part) { return PercentEncode(part, "._-"); }

std::string CCDDB::EncodeRequestWord(std::string_view word) { return PercentEncode(word, "_-"); }

std::string CCDDB::GetClientUserName() {
  std::string name;
  if (!sys::GetUserName(name) || name.size() >= kNameBuffer) return "Unknown";
  return SanitizeHelloName(name);
}

std::string CCDDB::GetClientHostName() {
  char buffer[kNameBuffer] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) return "Unknown";
  buffer[sizeof buffer - 1] = 0;
  return SanitizeHelloName(buffer);
}

std::string CCDDB::GetHelloString() {
  std::string user, host;
  size_t at = m_contactEmail.rfind('@');
  if (!m_contactEmail.empty() && at != std::string::npos) {
    user = EncodeHelloPart(std::string_view(m_contactEmail).substr(0, at));
    host = EncodeHelloPart(std::string_view(m_contactEmail).substr(at + 1));
  } else {
    user = GetClientUserName();
    host = GetClientHostName();
  }
  return "hello=" + user + "+" + host + "+" + m_clientName + "+" + m_clientVersion +
         "&proto=" + std::to_string(m_protocolLevel);
}

bool CCDDB::ReceiveResponse(CCDDBSocket& socket, std::string_view terminator, CCDDBReply& reply, int chunkSize,
                            int mode) {
  if (chunkSize < 2 || terminator.empty()) {
    lasterror::Set(lasterror::kInvalidArgument);
    return false;
  }
  reply.text.clear();
  reply.capacity = size_t(chunkSize);
  size_t headerEnd = std::string::npos;  // where the body starts, once known

  for (;;) {
    bool readable = false;
    if (!socket.WaitReadable(readable, m_timeout)) return false;
    if (!readable) {
      lasterror::Set(lasterror::kTimedOut);
      return false;
    }

    const size_t received = reply.text.size();
    const size_t room = reply.capacity > received + 1 ? reply.capacity - received - 1 : 0;
    reply.text.resize(received + room);
    ssize_t count = socket.Receive(reply.text.data() + received, room);
    reply.text.resize(received + size_t(count > 0 ? count : 0));
    if (count < 0 && lasterror::Get() == lasterror::kWouldBlock) continue;  // woken without data
    if (count <= 0) return false;  // closed before the reply was complete, or failed
    if (reply.text.size() > kMaxReplyBytes) {
      lasterror::Set(lasterror::kNoBuffers);
      return false;
    }
    if (size_t(count) == room) reply.capacity += size_t(chunkSize);

    // Only the new bytes and the tail before them can complete the terminator.
    size_t from = received >= terminator.size() ? received - (terminator.size() - 1) : 0;
    if (reply.text.find(terminator, from) != std::string::npos) {
      reply.text.resize(reply.text.size() - terminator.size());
      return true;
    }

    if (mode == kQueryMode) {
      // A single-line reply (exact match, no match, error) has no terminator:
      // it ends with its first line once the status shows it is not a list.
      if (headerEnd == std::string::npos) {
        size_t at = reply.text.find("\r\n\r\n", received >= 3 ? received - 3 : 0);
        if (at != std::string::npos) headerEnd = at + 4;
      }
      if (headerEnd != std::string::npos) {
        std::string_view body = std::string_view(reply.text).substr(headerEnd);
        int status = LeadingStatus(body);
        if (body.size() >= 3 && !(status >= 210 && status <= 219) && body.find('\n') != std::string_view::npos)
          return true;
      }
    }
  }
}

bool CCDDB::Exchange(const CCDDBServer& server, const std::string& request, int mode, std::string& body) {
  m_lastStatus = -1;
  CCDDBSocket socket;
  socket.SetLimits(m_deadlineMs ? NetClock::now() + std::chrono::milliseconds(m_deadlineMs)
                                : NetClock::time_point::max(),
                   m_cancel);
  if (!socket.Create() || !socket.Connect(server.host, server.port) || !socket.Send(request)) return false;
  CCDDBReply reply;
  if (!ReceiveResponse(socket, kTerminator, reply, kChunkSize, mode)) {
    int code = lasterror::Get();
    bool ended = (code == lasterror::kTimedOut && socket.DeadlinePassed()) ||
                 (code == lasterror::kInterrupted && socket.Cancelled());
    if (!ended) lasterror::Set(lasterror::kProtoNotSupported);
    return false;
  }
  socket.Close();
  // The body replaces the reply in place; only a reply with a line that is
  // not UTF-8 is copied, to decode it.
  size_t headerEnd = reply.text.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    reply.text.clear();
  } else {
    reply.text.erase(0, headerEnd + 4);
  }
  if (!IsValidUtf8(reply.text)) reply.text = ReplyTextToUtf8(reply.text);
  body = std::move(reply.text);
  m_lastStatus = body.size() < 3 ? -1 : LeadingStatus(body);
  return true;
}

bool CCDDB::Query(const CCDDBServer& server, uint32_t discId, const CCDDBTrackPositions& positions,
                  std::vector<CCDDBQueryResult>& results) {
  if (positions.size() < 2) {  // at least one track and the lead-out
    lasterror::Set(lasterror::kInvalidArgument);
    return false;
  }
  const size_t tracks = positions.size() - 1;
  std::string offsets;
  for (size_t i = 0; i < tracks; ++i) {
    if (i) offsets += '+';
    offsets += std::to_string(positions[i].FrameAddress());
  }
  std::string request = "GET " + server.cgiPath + "?cmd=cddb+query+" + DiscIdText(discId) + "+" +
                        std::to_string(tracks) + "+" + offsets + "+" +
                        std::to_string(positions[tracks].WholeSeconds()) + "&" + GetHelloString() +
                        " HTTP/1.0\r\n\r\n";
  std::string body;
  if (!Exchange(server, request, kQueryMode, body)) return false;
  return ParseQueryResponse(body, results);
}

bool CCDDB::Read(const CCDDBServer& server, uint32_t discId, const std::string& category, CCDDBDiscRecord& record) {
  std::string request = "GET " + server.cgiPath + "?cmd=cddb+read+" + EncodeRequestWord(category) + "+" +
                        DiscIdText(discId) + "&" + GetHelloString() + " HTTP/1.0\r\n\r\n";
  std::string body;
  if (!Exchange(server, request, kPlainMode, body)) return false;
  bool ok = ParseReadResponse(body, record);
  record.discId = discId;
  return ok;
}

}  // namespace sonavel
