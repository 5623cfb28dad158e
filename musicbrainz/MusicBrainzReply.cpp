// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON reply of /ws/2/discid read into MusicBrainzMatch. Fields the
// program needs are checked for their type; fields it does not need are not
// looked at, so that additions to the web service do not break the lookup.
#include <nlohmann/json.hpp>

#include "musicbrainz/MusicBrainz.h"

namespace sonavel {

namespace {

using nlohmann::json;

// Where in the reply a value sits, for the error that names it.
class Reader {
 public:
  // Every reader error is a kProtocolError that names the JSON path of the fault, such as
  // "MusicBrainz reply: releases[2].media[0].tracks[4].title is not a text".
  Status Fail(const std::string& path, const char* what) {
    return Status::ProtocolError("MusicBrainz reply: " + path + " " + what);
  }

  // A text member; missing or null reads as empty.
  bool Text(const json& object, const char* key, const std::string& path, std::string& out, Status& error) {
    auto it = object.find(key);
    // A missing or null member leaves out as the caller had it. Track relies on this to tell
    // whether the track gave a title before it falls back to the recording's.
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) {
      error = Fail(path + "." + key, "is not a text");
      return false;
    }
    out = it->get<std::string>();
    return true;
  }

  // A whole number member; missing or null reads as 0.
  bool Number(const json& object, const char* key, const std::string& path, int& out, Status& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    // Only integers from 0 to 100000 are taken, so the cast to int below cannot overflow; a float
    // such as 3.0, a negative number or a text fails.
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 100000) {
      error = Fail(path + "." + key, "is not a count");
      return false;
    }
    out = int(it->get<int64_t>());
    return true;
  }

  // An array member; missing or null reads as empty.
  const json* Array(const json& object, const char* key, const std::string& path, Status& error) {
    // Built once and shared, so that a missing list reads as empty without the caller testing for
    // it; nullptr comes only with error set for a member of another type.
    static const json kEmpty = json::array();
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return &kEmpty;
    if (!it->is_array()) {
      error = Fail(path + "." + key, "is not a list");
      return nullptr;
    }
    // The pointer leads into the parsed document, so it stays valid only as long as that document
    // lives.
    return &*it;
  }

  bool Object(const json& value, const std::string& path, Status& error) {
    if (value.is_object()) return true;
    error = Fail(path, "is not an object");
    return false;
  }

  // Names are appended to out, not replacing it. For example, [{name:"A", joinphrase:" & "},
  // {name:"B"}] gives "A & B", and a missing artist-credit leaves out unchanged.
  bool Credit(const json& object, const std::string& path, MusicBrainzCredit& out, Status& error) {
    const std::string here = path + ".artist-credit";
    const json* names = Array(object, "artist-credit", path, error);
    if (!names) return false;
    for (size_t i = 0; i < names->size(); ++i) {
      const json& name = (*names)[i];
      const std::string at = here + "[" + std::to_string(i) + "]";
      std::string text, join, id;
      if (!Object(name, at, error) || !Text(name, "name", at, text, error) ||
          !Text(name, "joinphrase", at, join, error))
        return false;
      // The nested artist is optional; its name is used only when the credit entry gave none.
      if (auto artist = name.find("artist"); artist != name.end() && !artist->is_null()) {
        if (!Object(*artist, at + ".artist", error) || !Text(*artist, "id", at + ".artist", id, error)) return false;
        if (text.empty() && !Text(*artist, "name", at + ".artist", text, error)) return false;
      }
      out.text += text + join;
      // Ids are kept only when present, so artistIds can be shorter than the list of credit
      // entries.
      if (!id.empty()) out.artistIds.push_back(id);
    }
    return true;
  }

  bool Track(const json& value, const std::string& path, MusicBrainzTrack& out, Status& error) {
    if (!Object(value, path, error) || !Number(value, "position", path, out.position, error) ||
        !Text(value, "title", path, out.title, error) || !Text(value, "id", path, out.trackId, error) ||
        !Credit(value, path, out.artist, error))
      return false;
    // The recording only fills gaps the track left. Credit is called for it only on empty text,
    // because Credit appends and would otherwise join both credits.
    if (auto recording = value.find("recording"); recording != value.end() && !recording->is_null()) {
      const std::string at = path + ".recording";
      if (!Object(*recording, at, error) || !Text(*recording, "id", at, out.recordingId, error)) return false;
      if (out.title.empty() && !Text(*recording, "title", at, out.title, error)) return false;
      if (out.artist.text.empty() && !Credit(*recording, at, out.artist, error)) return false;
      // ISRCs are read from the recording only, and each entry must be a text.
      const json* isrcs = Array(*recording, "isrcs", at, error);
      if (!isrcs) return false;
      for (size_t i = 0; i < isrcs->size(); ++i) {
        if (!(*isrcs)[i].is_string()) {
          error = Fail(at + ".isrcs[" + std::to_string(i) + "]", "is not a text");
          return false;
        }
        out.isrcs.push_back((*isrcs)[i].get<std::string>());
      }
    }
    return true;
  }

  bool Medium(const json& value, const std::string& path, MusicBrainzMedium& out, Status& error) {
    if (!Object(value, path, error) || !Number(value, "position", path, out.position, error) ||
        !Text(value, "format", path, out.format, error) || !Number(value, "track-count", path, out.trackCount, error))
      return false;
    const json* discs = Array(value, "discs", path, error);
    if (!discs) return false;
    for (size_t i = 0; i < discs->size(); ++i) {
      const std::string at = path + ".discs[" + std::to_string(i) + "]";
      std::string id;
      if (!Object((*discs)[i], at, error) || !Text((*discs)[i], "id", at, id, error)) return false;
      // A disc object without an id still adds an empty entry.
      out.discIds.push_back(id);
    }
    const json* tracks = Array(value, "tracks", path, error);
    if (!tracks) return false;
    for (size_t i = 0; i < tracks->size(); ++i) {
      MusicBrainzTrack track;
      if (!Track((*tracks)[i], path + ".tracks[" + std::to_string(i) + "]", track, error)) return false;
      out.tracks.push_back(std::move(track));
    }
    if (auto pregap = value.find("pregap"); pregap != value.end() && !pregap->is_null()) {
      if (!Track(*pregap, path + ".pregap", out.pregap, error)) return false;
      // Position 0 is forced whatever the reply says, so the pregap track can never be taken for a
      // numbered one.
      out.pregap.position = 0;
    }
    return true;
  }

  bool Release(const json& value, const std::string& path, MusicBrainzRelease& out, Status& error) {
    if (!Object(value, path, error) || !Text(value, "id", path, out.id, error) ||
        !Text(value, "title", path, out.title, error) || !Credit(value, path, out.artist, error) ||
        !Text(value, "date", path, out.date, error) || !Text(value, "country", path, out.country, error) ||
        !Text(value, "barcode", path, out.barcode, error))
      return false;
    // The id is the one member a release cannot lack; every other text member may be missing and
    // reads as empty.
    if (out.id.empty()) {
      error = Fail(path + ".id", "is missing");
      return false;
    }
    if (auto group = value.find("release-group"); group != value.end() && !group->is_null()) {
      if (!Object(*group, path + ".release-group", error) ||
          !Text(*group, "id", path + ".release-group", out.releaseGroupId, error))
        return false;
    }
    // Absent from replies of servers that keep no cover art: no cover then.
    if (auto art = value.find("cover-art-archive"); art != value.end() && art->is_object()) {
      // A cover-art-archive of another type, or a front that is not true, leaves no cover without
      // an error. It is the one member read without a type check.
      auto front = art->find("front");
      out.frontCover = front != art->end() && front->is_boolean() && front->get<bool>();
    }
    const json* labels = Array(value, "label-info", path, error);
    if (!labels) return false;
    for (size_t i = 0; i < labels->size(); ++i) {
      const std::string at = path + ".label-info[" + std::to_string(i) + "]";
      const json& info = (*labels)[i];
      std::string catalog, name;
      if (!Object(info, at, error) || !Text(info, "catalog-number", at, catalog, error)) return false;
      if (auto label = info.find("label"); label != info.end() && !label->is_null()) {
        if (!Object(*label, at + ".label", error) || !Text(*label, "name", at + ".label", name, error)) return false;
      }
      // Label and catalogue number each come from the first entry that has one, so they can come
      // from different entries. An entry with only a catalogue number, followed by one with only a
      // label, yields both.
      if (out.label.empty()) out.label = name;
      if (out.catalogNumber.empty()) out.catalogNumber = catalog;
    }
    const json* media = Array(value, "media", path, error);
    if (!media) return false;
    for (size_t i = 0; i < media->size(); ++i) {
      MusicBrainzMedium medium;
      if (!Medium((*media)[i], path + ".media[" + std::to_string(i) + "]", medium, error)) return false;
      out.media.push_back(std::move(medium));
    }
    return true;
  }
};

// The index of the medium that is this disc, or media.size() when none is.
size_t FindMedium(const MusicBrainzRelease& release, const std::string& discId, int trackCount) {
  // A disc ID match on any medium wins before any track count is tried. With media of 10 and 12
  // tracks and the ID on the second, the second is chosen even for a 10-track disc.
  for (size_t i = 0; i < release.media.size(); ++i)
    for (const std::string& id : release.media[i].discIds)
      if (id == discId) return i;
  // The fallback compares the medium's track-count member, not the size of its track list.
  for (size_t i = 0; i < release.media.size(); ++i)
    if (release.media[i].trackCount == trackCount) return i;
  // For a release without media this is 0, which the caller also reads as no medium.
  return release.media.size();
}

}  // namespace

StatusOr<MusicBrainzMatch> ParseMusicBrainzReply(std::string_view body, const MusicBrainzDiscId& disc,
                                                 int trackCount) {
  // Whitespace is skipped only to look at the first real byte; the parser still gets the whole
  // body.
  const size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return Status::ProtocolError("MusicBrainz reply is empty");
  // A body starting with '<' is HTML or XML, so it is refused before the JSON parser reports a
  // less telling error.
  if (body[start] == '<') return Status::ProtocolError("MusicBrainz reply is a web page, not data");
  json root;
  try {
    root = json::parse(body);
  } catch (const json::parse_error& e) {
    // nlohmann counts bytes from 1, so the end of the input is one past its size.
    if (e.byte > body.size())
      return Status::ProtocolError("MusicBrainz reply is cut short after " + std::to_string(body.size()) + " bytes");
    return Status::ProtocolError("MusicBrainz reply is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    // A number beyond what a double holds.
    return Status::ProtocolError("MusicBrainz reply is not valid JSON (a number out of range)");
  }
  Reader reader;
  Status error;
  if (!reader.Object(root, "the reply", error)) return error;
  auto releases = root.find("releases");
  // The stub check runs only when there is no releases member at all.
  if (releases == root.end()) {
    // A disc known only as an unreviewed stub comes with tracks of its own
    // and no release.
    if (root.contains("tracks")) return Status::NotFound("MusicBrainz has only an unreviewed stub for this disc");
    return reader.Fail("releases", "is missing");
  }
  // A null releases reads as an empty list and ends in kNotFound below. For another type, the
  // error Array set is dropped for one whose path is "releases" without a leading '.'.
  const json* list = reader.Array(root, "releases", "", error);
  if (!list) return reader.Fail("releases", "is not a list");

  MusicBrainzMatch match;
  // A disc that is known answers with the disc (its id and its releases);
  // a match by the toc answers with a release list alone.
  match.byTrackLengths = !root.contains("id");
  for (size_t i = 0; i < list->size(); ++i) {
    MusicBrainzRelease release;
    // One malformed release fails the whole reply rather than being skipped.
    if (!reader.Release((*list)[i], "releases[" + std::to_string(i) + "]", release, error)) return error;
    release.medium = FindMedium(release, disc.id, trackCount);
    // A release with no medium that fits the disc is left out without an error.
    if (release.medium == release.media.size()) continue;
    const MusicBrainzMedium& medium = release.media[release.medium];
    // The length of the track list counts first, and track-count only when the list is empty. A
    // medium found by ID with track-count 12 and no track list, on an 11-track disc, sets
    // trackCountDiffers.
    const int listed = medium.tracks.empty() ? medium.trackCount : int(medium.tracks.size());
    release.trackCountDiffers = listed != trackCount;
    release.discNumber = release.media[release.medium].position;
    release.discTotal = int(release.media.size());
    match.releases.push_back(std::move(release));
  }
  if (match.releases.empty())
    return Status::NotFound(match.byTrackLengths ? "MusicBrainz has no release with these track lengths"
                                                 : "MusicBrainz has no release with this disc ID");
  return match;
}

}  // namespace sonavel
