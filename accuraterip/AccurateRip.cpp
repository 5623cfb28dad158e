// SPDX-License-Identifier: GPL-3.0-or-later
// AccurateRip disc identifiers, the server setting and the lookup over the
// HTTP client.
#include "accuraterip/AccurateRip.h"

#include <algorithm>
#include <cstdio>

#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CDDB.h"
#include "cddb/CddbSettings.h"
#include "platform/CancelToken.h"
#include "net/HttpClient.h"
#include "platform/Frames.h"
#include "platform/Settings.h"

namespace sonavel {

namespace {

CCDDBTrackPosition Position(uint32_t block) {
  const Msf msf = FramesToMsf(AbsoluteFrame(block));
  CCDDBTrackPosition p;
  p.m_nMinute = int32_t(msf.minute);
  p.m_nSecond = int32_t(msf.second);
  p.m_nFrame = int32_t(msf.frame);
  return p;
}

AccurateRipLookup Failed(std::string reason) {
  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::kFailed;
  lookup.reason = std::move(reason);
  return lookup;
}

// The host goes into the URL: a name or a dotted address, nothing that
// could end it or add a user or a path.
bool IsUsableServer(const AccurateRipServer& server) {
  const bool plainHost = !server.host.empty() && std::all_of(server.host.begin(), server.host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
  return plainHost && server.port >= 1 && server.port <= 65535;
}

}  // namespace

bool ComputeAccurateRipDiscId(const Toc& toc, AccurateRipDiscId& id) {
  const size_t tracks = toc.tracks.size();
  if (tracks == 0) return false;

  AccurateRipDiscId result;
  CCDDBTrackPositions positions;
  uint32_t previous = 0;
  for (size_t k = 0; k <= tracks; ++k) {
    const uint32_t start = k < tracks ? toc.tracks[k].start : toc.leadOut;
    if (k > 0 && start <= previous) return false;
    previous = start;
    positions.push_back(Position(start));
    if (k < tracks && !toc.tracks[k].IsData()) result.audioRows.push_back(int(k));
  }
  if (result.audioRows.empty()) return false;

  result.leadOut = toc.leadOut;
  uint32_t position = 0;
  for (int row : result.audioRows) {
    const uint32_t start = toc.tracks[size_t(row)].start;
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

StatusOr<HttpResponse> AccurateRipGet(const AccurateRipServer& server, std::string_view path,
                                      const AccurateRipLookupLimits& limits) {
  if (!IsUsableServer(server)) return Status::InvalidArgument("no usable AccurateRip server is set");
  if (limits.cancel && limits.cancel->IsCancelled()) return Status::Cancelled("the lookup was cancelled");
  HttpRequest request;
  request.url = "http://" + server.host + ":" + std::to_string(server.port) + std::string(path);
  request.http10 = true;
  request.deadlineMs = limits.deadlineMs;
  request.idleMs = limits.waitMs;
  request.maxBytes = limits.maxBytes;
  request.cancel = limits.cancel;
  HttpClient client;
  StatusOr<HttpResponse> reply = client.Get(request);
  if (!reply.ok() && reply.status().IsCancelled()) return Status::Cancelled("the lookup was cancelled");
  return reply;
}

AccurateRipLookup LookUpAccurateRip(const AccurateRipServer& server, const AccurateRipDiscId& disc,
                                    const AccurateRipLookupLimits& limits) {
  if (!IsUsableServer(server)) return Failed("no usable AccurateRip server is set");
  if (disc.audioRows.empty()) return Failed("the disc has no audio track");

  StatusOr<HttpResponse> reply = AccurateRipGet(server, AccurateRipRequestPath(disc), limits);
  if (!reply.ok()) return Failed(reply.status().message());
  if (reply->status == 404) {
    AccurateRipLookup lookup;
    lookup.status = AccurateRipLookup::kNotInDatabase;
    return lookup;
  }
  if (reply->status != 200) {
    std::string answer = "the server answered " + std::to_string(reply->status);
    if (!reply->reason.empty()) answer += " " + reply->reason;
    return Failed(answer);
  }

  const std::string_view body = reply->body;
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
