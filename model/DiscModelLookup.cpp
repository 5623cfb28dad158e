#include "CDDB.h"
#include "CDDBServerSetting.h"
#include "DiscModel.h"

namespace {

// The wait cursor from the start of the command to its end, message boxes included.
class BusyScope {
 public:
  explicit BusyScope(UserNotice& notice) : m_notice(notice) { m_notice.BeginBusy(); }
  ~BusyScope() { m_notice.EndBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  UserNotice& m_notice;
};

}  // namespace

void DiscModel::QueryCdInfo() {
  BusyScope busy(*m_notice);
  CCDDB cddb;

  // The drive's letter is the CD-audio device's element name. Without a
  // selected drive there is no disc to identify.
  const char drive[2] = {GetDriveLetter(), 0};
  uint32_t discId = 0;
  if (!drive[0] || !cddb.ComputeDiscId(discId, drive)) {
    m_notice->Warn("An error occurred while retrieving the DISC ID");
    return;
  }
  CCDDBTrackPositions positions;
  if (!cddb.GetTrackPositions(positions, drive)) return;

  CCDDBServer server = DefaultCddbServer();
  std::vector<CCDDBQueryResult> results;
  if (!cddb.Query(server, discId, positions, results)) {
    m_notice->Warn("Cannot Query CD Database. Check your Internet connection.");
    return;
  }
  if (results.empty()) {
    m_notice->Warn("No CD info was found on the Internet. Sorry.");
    return;
  }

  // The first match wins; artist and album stay even if the read fails.
  const CCDDBQueryResult& match = results.front();
  SetArtist(match.artist, true);
  SetAlbum(match.title, true);

  CCDDBDiscRecord record;
  if (!cddb.Read(server, match.discId, match.category, record)) {
    m_notice->Warn("Error retriving CD information. Please try again later.");
    return;
  }
  for (size_t i = 0; i < record.trackTitles.size() && i < m_tracks.size(); ++i)
    SetTrackTitle(int(i), record.trackTitles[i]);
}
