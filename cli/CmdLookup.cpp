// sonavel-cli discid and lookup: the disc identifier of a drive, and the
// lookup of its disc in the default CDDB server (SONAVEL_CDDB_SERVER).
#include <cstdio>
#include <string>
#include <vector>

#include "CDDB.h"
#include "CDDBServerSetting.h"
#include "CdExtract.h"
#include "Cli.h"
#include "LastError.h"

namespace {

const char* Describe(int code) {
  switch (code) {
    case lasterror::kInvalidArgument: return "host not found";
    case lasterror::kProtoNotSupported: return "no usable reply from the server";
    case lasterror::kTimedOut: return "timed out";
    case lasterror::kConnRefused: return "connection refused";
    case lasterror::kNetUnreachable: return "network unreachable";
    case lasterror::kHostUnreachable: return "host unreachable";
    case lasterror::kConnReset: return "connection reset";
    default: return "network error";
  }
}

int Failure(const std::string& message) {
  int code = lasterror::Get();
  return CliError(message + " (error " + std::to_string(code) + ": " + Describe(code) + ")");
}

// The device's element name for the one argument, or false after printing why.
bool DriveArgument(const CliArgs& args, const char* command, std::string& drive, int& status) {
  if (args.size() != 1) {
    status = CliError(std::string("usage: sonavel-cli ") + command + " LETTER", 2);
    return false;
  }
  if (args[0].size() != 1 || !CdLibrary().Drives().ByLetter(args[0][0])) {
    status = CliError("no drive at letter '" + args[0] + "' (see 'sonavel-cli drives')");
    return false;
  }
  drive = args[0];
  return true;
}

// Identifier and positions of the disc, or false after printing the message.
bool Identify(CCDDB& cddb, const std::string& drive, uint32_t& discId, CCDDBTrackPositions& positions) {
  if (!cddb.ComputeDiscId(discId, drive.c_str()) || !cddb.GetTrackPositions(positions, drive.c_str())) {
    CliError("An error occurred while retrieving the DISC ID");
    return false;
  }
  return true;
}

}  // namespace

int CmdDiscId(const CliArgs& args) {
  std::string drive;
  int status = 0;
  if (!DriveArgument(args, "discid", drive, status)) return status;
  CCDDB cddb;
  uint32_t discId = 0;
  CCDDBTrackPositions positions;
  if (!Identify(cddb, drive, discId, positions)) return 1;
  std::printf("id       %08x\n", discId);
  std::printf("tracks   %zu\n", positions.size() - 1);
  std::printf("offsets ");
  for (size_t i = 0; i + 1 < positions.size(); ++i) std::printf(" %d", positions[i].FrameAddress());
  std::printf("\nlength   %d\n", positions.back().WholeSeconds());
  return 0;
}

int CmdLookup(const CliArgs& args) {
  std::string drive;
  int status = 0;
  if (!DriveArgument(args, "lookup", drive, status)) return status;
  CCDDB cddb;
  uint32_t discId = 0;
  CCDDBTrackPositions positions;
  if (!Identify(cddb, drive, discId, positions)) return 1;

  CCDDBServer server = DefaultCddbServer();
  std::vector<CCDDBQueryResult> results;
  if (!cddb.Query(server, discId, positions, results))
    return Failure("Cannot Query CD Database. Check your Internet connection.");
  if (results.empty()) return CliError("No CD info was found on the Internet. Sorry.");
  std::printf("matches:\n");
  for (const CCDDBQueryResult& r : results)
    std::printf("  %s %08x  %s / %s\n", r.category.c_str(), r.discId, r.artist.c_str(), r.title.c_str());

  const CCDDBQueryResult& first = results.front();
  CCDDBDiscRecord record;
  if (!cddb.Read(server, first.discId, first.category, record))
    return Failure("Error retriving CD information. Please try again later.");
  std::printf("artist:  %s\nalbum:   %s\nyear:    %d\ngenre:   %s\n", record.artist.c_str(), record.title.c_str(),
              record.year, record.genre.c_str());
  for (size_t i = 0; i < record.trackTitles.size(); ++i)
    std::printf("  %2zu  %s\n", i + 1, record.trackTitles[i].c_str());
  return 0;
}
