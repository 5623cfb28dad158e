// SPDX-License-Identifier: GPL-3.0-or-later
// The CDDB lookup client: the disc identifier and track positions of a disc,
// the query and read commands of the CDDB protocol (level 5) over HTTP 1.0,
// and the parsers of the server's replies.
//
// One object serves one lookup on one thread; each Query and Read opens, uses
// and closes its own connection. Operations that fail leave their reason in
// the calling thread's last-error slot (LastError.h) with Winsock's numbers:
// 10022 for a host that cannot be resolved, connect()'s own code (10061 when
// refused), 10043 for a reply that did not arrive whole or cannot be used,
// 10060 when an exchange outlives m_deadlineMs, and 10004 when m_cancel fires.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cddb/CDDBRecords.h"
#include "cddb/CDDBSocket.h"
#include "platform/Version.h"

namespace sonavel {

class CancelToken;
struct Toc;

// The receive buffer of one exchange.
struct CCDDBReply {
  std::string text;     // the bytes received; on success without the terminator's length
  size_t capacity = 0;  // room including the closing zero: the chunk size, grown by it
};

class CCDDB {
 public:
  static constexpr int kChunkSize = 4096;
  // A reply that grows past this fails the exchange.
  static constexpr size_t kMaxReplyBytes = size_t(4) << 20;
  static constexpr const char* kTerminator = "\r\n.\r\n";
  // A query keeps the first this many matches of a list and skips the rest
  // unparsed, which bounds the memory a long list takes.
  static constexpr size_t kMaxMatches = 1000;
  enum ReceiveMode { kPlainMode = 0, kQueryMode = 1 };

  CCDDB() = default;
  CCDDB(const CCDDB&) = delete;
  CCDDB& operator=(const CCDDB&) = delete;
  virtual ~CCDDB() = default;

  // "hello=USER+HOST+CLIENT+VERSION&proto=LEVEL", built anew for each
  // request. With m_contactEmail set, USER and HOST are its local part and
  // its domain, each EncodeHelloPart-ed; otherwise the login and host names.
  virtual std::string GetHelloString();
  // The login name, SanitizeHelloName-d; "Unknown" when it cannot be found
  // or has 260 bytes or more.
  virtual std::string GetClientUserName();
  // gethostname(), treated the same way.
  virtual std::string GetClientHostName();
  // Collects one reply into reply: waits up to m_timeout for each chunk and
  // stops at the terminator (plain mode), or in query mode also at a
  // complete first body line whose status is not 210-219. False when the
  // peer closes or a wait fails first (errno's code), when no data comes
  // for m_timeout or the socket's deadline passes (10060), on cancel
  // (10004), or when the reply grows past kMaxReplyBytes (10055). chunkSize
  // must be at least 2.
  virtual bool ReceiveResponse(CCDDBSocket& socket, std::string_view terminator, CCDDBReply& reply,
                               int chunkSize, int mode);

  // Disc identification from a table of contents. GetTrackPositions fills
  // N + 1 absolute positions (tracks, data tracks included, then the
  // lead-out) and is true on success; on failure the array is empty. It
  // fails for a table with no tracks or no audio track, a track that does
  // not start on the disc, the last track not ending after its start, or a
  // position past 255 minutes.
  static bool GetTrackPositions(const Toc& toc, CCDDBTrackPositions& positions);
  // The identifier is written only on success.
  static bool ComputeDiscId(const Toc& toc, uint32_t& discId);
  // The CDDB disc identifier of a filled position array; 0 for an empty one.
  static uint32_t ComputeDiscIdFromPositions(const CCDDBTrackPositions& positions);

  // Asks the server which entries match the disc. True when it answered:
  // with matches (in results, in reply order, at most kMaxMatches) or with
  // none (status 202, results empty). positions needs at least two entries.
  bool Query(const CCDDBServer& server, uint32_t discId, const CCDDBTrackPositions& positions,
             std::vector<CCDDBQueryResult>& results);
  // Fetches one entry into record. On a completed exchange record.discId is
  // the identifier asked for. A reply status outside 210-219 is a success
  // that leaves the record as it was.
  bool Read(const CCDDBServer& server, uint32_t discId, const std::string& category, CCDDBDiscRecord& record);

  // Reply parsers; body is the text after the HTTP header. They keep no state.
  static bool ParseQueryResponse(std::string_view body, std::vector<CCDDBQueryResult>& results);
  static bool ParseReadResponse(std::string_view body, CCDDBDiscRecord& record);
  // Parses one xmcd entry into record (reset first); false with 10043 when
  // the entry is incomplete. TTITLE and EXTT keys numbered 100 or more are
  // ignored: a disc has at most 99 tracks.
  static bool ParseDiscRecord(std::string_view entry, CCDDBDiscRecord& record);
  // True for a line that begins with "#"; comment is the rest, trimmed, or
  // empty when the rest is shorter than 2 bytes.
  static bool GetCommentText(std::string_view line, std::string& comment);
  // True for a line with "="; key and value untrimmed, escapes \n \t \\ undone.
  static bool SplitKeyValue(std::string_view line, std::string& key, std::string& value);
  // Replaces each occurrence from left to right, never searching inserted text.
  static void ReplaceAll(std::string& target, std::string_view find, std::string_view replacement);

  // The name as sent in the hello: each byte outside [A-Za-z0-9] becomes
  // "_", but a whole multi-byte UTF-8 character becomes one "_".
  static std::string SanitizeHelloName(std::string_view name);
  // Percent-encodes every byte outside [A-Za-z0-9._-]: a part of the contact
  // address as sent in the hello.
  static std::string EncodeHelloPart(std::string_view part);
  // Percent-encodes every byte outside [A-Za-z0-9_-], so that a category
  // from a reply stays one word of the request line.
  static std::string EncodeRequestWord(std::string_view word);

  uint32_t m_timeout = 2000;  // milliseconds for each wait for reply data
  std::string m_clientName = kProgramName;
  std::string m_clientVersion = kVersion;
  int32_t m_protocolLevel = 5;
  std::string m_contactEmail;  // local@domain, or empty for the login and host names
  // Each Query and Read, from the name look-up to the last byte, ends by
  // then with 10060. 0 means no deadline.
  uint32_t m_deadlineMs = 20000;
  const CancelToken* m_cancel = nullptr;  // may be fired from another thread
  // The CDDB status at the start of the last reply's body; -1 when it had
  // none (shorter than 3 bytes) or no reply came.
  int m_lastStatus = -1;

 private:
  // Sends request over a fresh connection and gives the reply's body,
  // decoded to UTF-8. False with the slot set.
  bool Exchange(const CCDDBServer& server, const std::string& request, int mode, std::string& body);
};

}  // namespace sonavel
