// SPDX-License-Identifier: GPL-3.0-or-later
// ReplayGain 2.0 by EBU R 128 loudness (libebur128): measured on what each
// file plays, then written into the finished files: a FLAC file's audio as
// it goes to the encoder (it decodes to the same), an MP3 or Opus file's as
// its encoder's output decodes (rip/encode/StreamDecoders.h), as it is written. Track gain = -18 LUFS - the track's integrated loudness; the album
// gain the same over all tracks of a rip together; peaks are sample peaks
// (linear, 1.0 = full scale). No window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "rip/encode/AudioFormat.h"
#include "rip/encode/TrackAudio.h"

namespace sonavel {

inline constexpr double kReplayGainReference = -18.0;  // LUFS
inline constexpr double kR128Reference = -23.0;        // LUFS, the Opus R128_* tags'

struct GainValue {
  double gainDb = 0;  // to bring the audio to the reference
  double peak = 0;    // sample peak, linear
  double lufs = 0;    // integrated loudness
};

// One track's meter: passes the audio on unchanged (after `before`, when
// given, e.g. the de-emphasis, so that it measures what the file holds).
// A meter of decoded audio (`decoded`) measures only what an encoder hands
// it as a DecodedAudioSink, and passes the audio on unmeasured.
class LoudnessMeter final : public TrackAudioHook, public DecodedAudioSink {
 public:
  explicit LoudnessMeter(std::shared_ptr<TrackAudioHook> before = nullptr, bool decoded = false);
  ~LoudnessMeter() override;
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  const int16_t* Process(const int16_t* samples, size_t pairs) override;
  void Restart() override;
  void BeginDecoded(unsigned sampleRate) override;
  void AddDecoded(const float* samples, size_t frames) override;
  void DecodeFailed() override;
  // The track's values; none for audio with no loudness to measure (digital
  // silence, or shorter than one 400 ms block), which gets no gain tag.
  // After the rip, on any thread, once Process is no longer called.
  std::optional<GainValue> Track() const;

 private:
  friend std::optional<GainValue> AlbumGain(const std::vector<const LoudnessMeter*>& meters);
  struct State;
  std::unique_ptr<State> m_state;
  std::shared_ptr<TrackAudioHook> m_before;
  bool m_decoded = false;
};

// The values over all `meters` together; none when there is nothing to
// measure in them all.
std::optional<GainValue> AlbumGain(const std::vector<const LoudnessMeter*>& meters);

// "-6.54 dB" (ASCII minus), and "0.988525".
std::string GainText(double gainDb);
std::string PeakText(double peak);
// An Opus R128 gain: (reference - lufs) as Q7.8, rounded, within 16 bits.
int R128Gain(double lufs);

// The tags a finished file gets; none of album: a partial rip.
struct ReplayGainTags {
  std::optional<GainValue> track;
  std::optional<GainValue> album;
};

// The comments of `tags` in a file of `format`: REPLAYGAIN_TRACK_GAIN,
// _TRACK_PEAK, _ALBUM_GAIN, _ALBUM_PEAK for FLAC and MP3 (TXXX), and
// R128_TRACK_GAIN, R128_ALBUM_GAIN for Opus; each pair only when known.
std::vector<std::pair<std::string, std::string>> ReplayGainFields(const ReplayGainTags& tags, AudioFormat format);

// A FLAC or Opus file's bytes with `fields` added to its Vorbis comments
// (replacing fields of those names); an error for bytes that are not such a
// file as the encoders of this program write. Pure.
StatusOr<std::vector<uint8_t>> FlacWithComments(const std::vector<uint8_t>& file,
                                                const std::vector<std::pair<std::string, std::string>>& fields);
StatusOr<std::vector<uint8_t>> OpusWithComments(const std::vector<uint8_t>& file,
                                                const std::vector<std::pair<std::string, std::string>>& fields);
// An MP3 file's bytes with its leading ID3v2 tag replaced by `id3v2`.
StatusOr<std::vector<uint8_t>> Mp3WithId3v2(const std::vector<uint8_t>& file, const std::vector<uint8_t>& id3v2);

// Rewrites the file at `path` with `fields` added, when it is still the
// file this rip wrote: device `device` and inode `inode`, checked on the
// open descriptor and again before the rename. The new bytes go to a hidden
// file in the same folder with the old file's mode (SafeFile: written,
// fsynced), which then takes the name `path` by rename: the name holds the
// whole old file or the whole new one at every instant, and a hard link to
// the old file keeps the old bytes. For MP3, id3v2 is the new tag
// (RenderId3Tags of the track's tags with the fields). On failure the file
// at `path` is left as it was: kNotFound when nothing has the name any more;
// kAlreadyExists when another file (or a link) has it, which is never read
// or touched; another error (a full disk, a file that may not be replaced)
// with the OS's text. *replaced (when given) says whether the new file took
// the name, which it has even when the folder's sync then failed.
Status RewriteTags(const std::string& path, uint64_t device, uint64_t inode, AudioFormat format,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   const std::vector<uint8_t>& id3v2 = {}, bool* replaced = nullptr);

}  // namespace sonavel
