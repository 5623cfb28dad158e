// SPDX-License-Identifier: GPL-3.0-or-later
// Parsers of CDDB replies: query matches, the read reply and the xmcd entry.
// They keep no state and touch nothing but their arguments and the slot.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "cddb/CDDB.h"
#include "cddb/LastError.h"

namespace sonavel {

namespace {

constexpr size_t npos = std::string_view::npos;
// Bounds AppendIndexed, so a key such as TTITLE100000 cannot grow a list to a huge size.
constexpr int kMaxTrackIndex = 99;  // a disc holds at most 99 tracks

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Leading white space, an optional sign, digits; stops at anything else; no
// digits give 0. Values beyond 32 bits saturate.
int32_t ReadDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  // The running value is capped at INT32_MAX + 1, so the int64 never overflows: "-2147483648"
  // gives INT32_MIN and "99999999999" gives INT32_MAX.
  for (; i < s.size() && IsDigit(s[i]); ++i) value = std::min<int64_t>(value * 10 + (s[i] - '0'), int64_t(INT32_MAX) + 1);
  value = negative ? -value : value;
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Hexadecimal digits from the start; stops at anything else; keeps the low 32 bits.
uint32_t ReadHex(std::string_view s) {
  uint32_t value = 0;
  for (char c : s) {
    int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) break;
    // Digits beyond eight push the high ones out: "1234567890" gives 0x34567890.
    value = (value << 4) | uint32_t(d);
  }
  return value;
}

// The three-character status at the start of a body, or -1 for a shorter body.
int ReadStatus(std::string_view body) {
  if (body.size() < 3) return -1;
  // ReadDecimal stops at the first non-digit, so "2x0" gives 2 and " 20" gives 20.
  return ReadDecimal(body.substr(0, 3));
}

// 21x replies carry a list of lines after the status line; the other statuses carry no list.
bool IsListStatus(int status) { return status >= 210 && status <= 219; }

// Takes lines off a text: each ends at the first "\r\n" from where it
// starts, or when there is none at the first "\n"; the last line may have no
// end. The next "\r\n" is remembered, so a text of LF-only lines is read in
// linear time.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : m_text(text) {}
  bool AtEnd() const { return m_pos >= m_text.size(); }
  std::string_view Next() {
    // The CRLF search runs only the first time, or once the remembered CRLF is behind m_pos; when
    // none was found it stays npos, so every later line ends at '\n' without scanning again.
    if (!m_crlfKnown || (m_crlf != npos && m_crlf < m_pos)) {
      m_crlf = m_text.find("\r\n", m_pos);
      m_crlfKnown = true;
    }
    size_t end = m_crlf;
    size_t skip = 2;
    if (end == npos) {
      end = m_text.find('\n', m_pos);
      skip = 1;
    }
    // Lines end only at "\r\n" when one lies ahead, so "a\nb\r\nc" gives "a\nb" and then "c". A
    // text ending in a line end yields no empty last line.
    std::string_view line = m_text.substr(m_pos, end == npos ? npos : end - m_pos);
    m_pos = end == npos ? m_text.size() : end + skip;
    return line;
  }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
  size_t m_crlf = npos;
  bool m_crlfKnown = false;
};

// The text after the first line end; false when there is none.
bool SkipFirstLine(std::string_view body, std::string_view& rest) {
  size_t end = body.find("\r\n");
  size_t skip = 2;
  if (end == npos) {
    end = body.find('\n');
    skip = 1;
  }
  if (end == npos) return false;
  rest = body.substr(end + skip);
  return true;
}

// TTITLEn / EXTTn: the value is appended to entry n, and the list is cut or
// grown to n + 1 entries. Numbers outside 0-99 are ignored.
void AppendIndexed(std::vector<std::string>& list, std::string_view number, const std::string& value) {
  // Repeated keys with the same number concatenate, so TTITLE0=ab followed by TTITLE0=cd gives
  // "abcd". A lower number after a higher one shortens the list.
  int32_t n = ReadDecimal(number);
  if (n < 0 || n > kMaxTrackIndex) return;
  list.resize(size_t(n) + 1);
  list[size_t(n)] += value;
}

bool Reject() {
  // Callers then read kProtoNotSupported as the cause of the failure.
  lasterror::Set(lasterror::kProtoNotSupported);
  return false;
}

}  // namespace

// Runs of spaces between fields are skipped. "rock 12345678 A / B" gives category rock, disc id
// 0x12345678, artist "A" and title "B". A line without text after the id is not a match.
bool CCDDBQueryResult::Parse(std::string_view line) {
  size_t space = line.find(' ');
  if (space == npos) return false;
  category = std::string(line.substr(0, space));

  size_t id = line.find_first_not_of(' ', space);
  if (id == npos) return false;
  size_t idEnd = line.find(' ', id);
  if (idEnd == npos) return false;
  discId = ReadHex(line.substr(id, idEnd - id));

  size_t text = line.find_first_not_of(' ', idEnd);
  if (text == npos) return false;
  std::string_view titleText = line.substr(text);
  // Cuts off the line end that a single-match 200 body still carries.
  size_t end = titleText.find("\r\n");
  if (end == npos) end = titleText.find('\n');
  titleText = titleText.substr(0, end);

  size_t slash = titleText.find('/');
  if (!titleText.empty() && slash != npos) {
    artist = std::string(Trim(titleText.substr(0, slash)));
    title = std::string(Trim(titleText.substr(slash + 1)));
  } else {
    title = std::string(titleText);
  }
  return true;
}

bool CCDDB::ParseQueryResponse(std::string_view body, std::vector<CCDDBQueryResult>& results) {
  results.clear();
  int status = ReadStatus(body);
  if (IsListStatus(status)) {
    std::string_view rest;
    if (!SkipFirstLine(body, rest)) return false;
    LineReader lines(rest);
    // Lines that do not parse, such as a blank line or a lone ".", are skipped; the list is cut at
    // kMaxMatches.
    while (!lines.AtEnd() && results.size() < kMaxMatches) {
      std::string_view line = lines.Next();
      CCDDBQueryResult result;
      if (result.Parse(line)) results.push_back(std::move(result));
    }
    return !results.empty();
  }
  // The match starts after "200 "; the length check ensures some text follows.
  if (status == 200 && body.size() > 5) {
    CCDDBQueryResult result;
    if (!result.Parse(body.substr(4))) return false;
    results.push_back(std::move(result));
    return true;
  }
  // 202 (no match) succeeds with results left empty.
  if (status == 202) return true;
  return Reject();
}

bool CCDDB::ParseReadResponse(std::string_view body, CCDDBDiscRecord& record) {
  // A reply that is not a list succeeds and leaves record untouched.
  if (!IsListStatus(ReadStatus(body))) return true;
  std::string_view entry;
  if (!SkipFirstLine(body, entry)) return Reject();
  return ParseDiscRecord(entry, record);
}

bool CCDDB::GetCommentText(std::string_view line, std::string& comment) {
  if (line.empty() || line.front() != '#') return false;
  std::string_view rest = line.substr(1);
  // A body of fewer than two characters gives an empty comment: "#x" counts as a comment with no
  // text.
  comment = rest.size() >= 2 ? std::string(Trim(rest)) : std::string();
  return true;
}

bool CCDDB::SplitKeyValue(std::string_view line, std::string& key, std::string& value) {
  size_t equals = line.find('=');
  if (equals == npos) return false;
  // Only the first '=' splits the line, so the value may contain more of them. The escapes are
  // undone in this order: "\n", then "\t", then "\\".
  key = std::string(line.substr(0, equals));
  value = std::string(line.substr(equals + 1));
  ReplaceAll(value, "\\n", "\n");
  ReplaceAll(value, "\\t", "\t");
  ReplaceAll(value, "\\\\", "\\");
  return true;
}

void CCDDB::ReplaceAll(std::string& target, std::string_view find, std::string_view replacement) {
  if (find.empty()) return;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = target.find(find, from)) != std::string::npos; from = at + find.size()) {
    out.append(target, from, at - from);
    out.append(replacement);
  }
  // Every match moves from past 0 because find is never empty, so from == 0 means no match was
  // found and target is left unchanged, without a copy.
  if (from == 0) return;
  out.append(target, from, std::string::npos);
  target = std::move(out);
}

bool CCDDB::ParseDiscRecord(std::string_view entry, CCDDBDiscRecord& record) {
  // Starting from a default record means fields from an earlier entry never carry over.
  record = CCDDBDiscRecord();
  std::string titleText, playOrderText;
  bool xmcdSeen = false, inOffsets = false, lengthSeen = false, submitterSeen = false, discIdSeen = false,
       titleSeen = false;

  std::string comment, key, value;
  LineReader lines(entry);
  while (!lines.AtEnd()) {
    std::string_view line = lines.Next();
    if (GetCommentText(line, comment)) {
      std::string_view c = comment;
      if (StartsWith(c, "xmcd")) {
        xmcdSeen = true;
      } else if (c.find("Track frame offsets:") != npos) {
        inOffsets = true;
      } else if (StartsWith(c, "Disc length:")) {
        inOffsets = false;
        lengthSeen = true;
        // "Disc length:" is 12 characters; taking at most 13 keeps the substr within range, so
        // "Disc length: 3000 seconds" gives 3000 and a bare "Disc length:" gives 0.
        record.discLength = ReadDecimal(c.substr(std::min<size_t>(13, c.size())));
      } else if (StartsWith(c, "Revision:")) {
        record.revision = ReadDecimal(c.substr(9));
      } else if (StartsWith(c, "Submitted via:")) {
        submitterSeen = true;
        std::vector<std::string_view> words;
        std::string_view rest = c.substr(14);
        // "Submitted via: app 1.0 some note" gives the name "app", the version "1.0" and the
        // comment "some", since only the third word is kept.
        while (words.size() < 3) {
          size_t start = rest.find_first_not_of(' ');
          if (start == npos) break;
          rest = rest.substr(start);
          size_t end = rest.find(' ');
          words.push_back(rest.substr(0, end));
          rest = end == npos ? std::string_view() : rest.substr(end);
        }
        if (words.size() < 2) return Reject();
        record.submitterName = std::string(words[0]);
        record.submitterVersion = std::string(words[1]);
        record.submitterComment = words.size() > 2 ? std::string(words[2]) : std::string();
      } else if (inOffsets && !c.empty()) {
        // While in the offsets section, each non-empty comment that matches none of the branches
        // above is read as a number, e.g. "# 150" gives 150.
        record.trackOffsets.push_back(ReadDecimal(c));
      }
      continue;
    }

    if (!SplitKeyValue(line, key, value)) continue;
    if (key == "DISCID") {
      // Values shorter than eight characters are ignored and leave discIdSeen false; ReadHex stops
      // at the first comma, so a list keeps only its first id.
      if (value.size() >= 8) {
        discIdSeen = true;
        record.discId = ReadHex(value);
      }
    } else if (key == "DTITLE") {
      titleSeen = true;
      titleText += value;
    } else if (key == "DYEAR") {
      record.year = ReadDecimal(value);
    } else if (key == "DGENRE") {
      record.genre += value;
    } else if (StartsWith(key, "TTITLE")) {
      AppendIndexed(record.trackTitles, std::string_view(key).substr(6), value);
    } else if (key == "EXTD") {
      record.extendedData += value;
    } else if (StartsWith(key, "EXTT")) {
      AppendIndexed(record.extendedTrackData, std::string_view(key).substr(4), value);
    } else if (key == "PLAYORDER") {
      playOrderText += value;
    }
  }

  // An entry missing any of the required lines fails. The two lists must have equal size, and each
  // list's size is set by the last number seen among its keys.
  if (!xmcdSeen || record.trackOffsets.empty() || !lengthSeen || !submitterSeen || !discIdSeen || !titleSeen ||
      record.trackTitles.size() != record.extendedTrackData.size())
    return Reject();

  // Without " / ", the whole title becomes both the artist and the title.
  size_t split = titleText.find(" / ");
  if (split != npos) {
    record.artist = titleText.substr(0, split);
    record.title = titleText.substr(split + 3);
  } else {
    record.artist = record.title = titleText;
  }

  std::string_view order = playOrderText;
  // "3,1,2" gives {3,1,2}; an empty field, as in "1,,2", gives 0, and a trailing comma adds
  // nothing.
  for (size_t comma; (comma = order.find(',')) != npos; order = order.substr(comma + 1))
    record.playOrder.push_back(ReadDecimal(order.substr(0, comma)));
  if (!order.empty()) record.playOrder.push_back(ReadDecimal(order));
  return true;
}

}  // namespace sonavel
