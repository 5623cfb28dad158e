// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/OpusEncoder.h"

#include <opus/opusenc.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/Frames.h"
#include "rip/files/CoverImage.h"
#include "rip/encode/EncoderCalls.h"
#include "rip/encode/StreamDecoders.h"
#include "rip/encode/VorbisComments.h"

namespace sonavel {

namespace {

struct OpeCommentsDeleter {
  void operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }
};
struct OpeEncoderDeleter {
  void operator()(OggOpusEnc* encoder) const { ope_encoder_destroy(encoder); }
};
// Move-only owners of libopusenc's comment list and encoder.
using OpeCommentsPtr = std::unique_ptr<OggOpusComments, OpeCommentsDeleter>;
using OpeEncoderPtr = std::unique_ptr<OggOpusEnc, OpeEncoderDeleter>;

// Sample pairs handed to libopusenc per call; its count is an int.
constexpr size_t kChunkPairs = size_t(1) << 20;

// The one place where libopusenc's codes become a Status. Ok for OPE_OK
// when the sink has not failed; otherwise the sink's own failure, or one
// naming the call and libopusenc's reason.
Status OpeStatus(int code, const char* call, const Status& sink) {
  if (!sink.ok()) return sink;
  if (code == OPE_OK) return Status::Ok();
  return Status::Internal(std::string("Opus encoder: ") + call + ": " + ope_strerror(code) + " (" +
                          std::to_string(code) + ")");
}

class OggOpusTrackEncoder final : public TrackEncoder {
 public:
  explicit OggOpusTrackEncoder(int kbps) : m_kbps(kbps) {}
  OggOpusTrackEncoder(const OggOpusTrackEncoder&) = delete;
  OggOpusTrackEncoder& operator=(const OggOpusTrackEncoder&) = delete;

  ~OggOpusTrackEncoder() override {
    // Whatever libopusenc still writes while it is torn down is dropped:
    // the sink may be gone by now.
    m_sink = nullptr;
  }

  Status Begin(OutputSink& sink, const TrackTags& tags, uint64_t) override {
    if (m_calls.stage != EncoderCalls::Stage::New)
      return m_calls.Fail(Status::Internal("Opus encoder: Begin called twice"));
    m_calls.stage = EncoderCalls::Stage::Failed;
    if (m_kbps < kOpusMinKbps || m_kbps > kOpusMaxKbps)
      return m_calls.Fail(Status::InvalidArgument("Opus encoder: bitrate " + std::to_string(m_kbps) +
                                                  " kbit/s is not between " + std::to_string(kOpusMinKbps) +
                                                  " and " + std::to_string(kOpusMaxKbps)));
    m_sink = &sink;
    if (m_decodeSink) m_decoder = std::make_unique<OggOpusStreamDecoder>(*m_decodeSink);
    m_comments.reset(ope_comments_create());
    if (!m_comments) return m_calls.Fail(Status::Internal("Opus encoder: out of memory"));
    for (const auto& [field, value] : VorbisComments(tags))
      if (Status s = OpeStatus(ope_comments_add(m_comments.get(), field.c_str(), value.c_str()), "ope_comments_add",
                               m_sinkStatus);
          !s.ok())
        return m_calls.Fail(std::move(s));
    // libopusenc stores it as METADATA_BLOCK_PICTURE, the base64 of a FLAC
    // picture block, and reads the image's size itself.
    if (!CoverImageMime(tags.frontCover).empty())
      if (Status s = OpeStatus(ope_comments_add_picture_from_memory(
                                   m_comments.get(), reinterpret_cast<const char*>(tags.frontCover.data()),
                                   tags.frontCover.size(), kFrontCover, nullptr),
                               "ope_comments_add_picture_from_memory", m_sinkStatus);
          !s.ok())
        return m_calls.Fail(std::move(s));
    static const OpusEncCallbacks callbacks = {&OggOpusTrackEncoder::OnWrite, &OggOpusTrackEncoder::OnClose};
    int code = OPE_OK;
    m_encoder.reset(ope_encoder_create_callbacks(&callbacks, this, m_comments.get(), kSampleRate, 2, 0, &code));
    if (!m_encoder && code == OPE_OK) code = OPE_ALLOC_FAIL;
    Status s = OpeStatus(code, "ope_encoder_create_callbacks", m_sinkStatus);
    if (s.ok())
      s = OpeStatus(ope_encoder_ctl(m_encoder.get(), OPUS_SET_BITRATE(m_kbps * 1000)), "OPUS_SET_BITRATE",
                    m_sinkStatus);
    if (s.ok()) s = OpeStatus(ope_encoder_ctl(m_encoder.get(), OPUS_SET_VBR(1)), "OPUS_SET_VBR", m_sinkStatus);
    if (s.ok())
      s = OpeStatus(ope_encoder_ctl(m_encoder.get(), OPUS_SET_VBR_CONSTRAINT(0)), "OPUS_SET_VBR_CONSTRAINT",
                    m_sinkStatus);
    if (!s.ok()) return m_calls.Fail(std::move(s));
    m_calls.stage = EncoderCalls::Stage::Encoding;
    return Status::Ok();
  }

  Status Encode(const int16_t* samples, size_t pairs) override {
    if (m_calls.stage != EncoderCalls::Stage::Encoding) return m_calls.NotEncoding();
    while (pairs > 0) {
      size_t n = std::min(pairs, kChunkPairs);
      if (Status s = OpeStatus(ope_encoder_write(m_encoder.get(), samples, int(n)), "ope_encoder_write", m_sinkStatus);
          !s.ok()) {
        m_calls.stage = EncoderCalls::Stage::Failed;
        return m_calls.Fail(std::move(s));
      }
      samples += 2 * n;
      pairs -= n;
      m_pairsWritten += n;
    }
    return Status::Ok();
  }

  void DecodeInto(DecodedAudioSink* sink) override { m_decodeSink = sink; }

  Status Finish() override {
    if (m_calls.stage != EncoderCalls::Stage::Encoding) return m_calls.NotEncoding();
    m_calls.stage = EncoderCalls::Stage::Failed;
    // libopusenc 0.2.1 may abort when a stream without any audio is drained,
    // so an empty track gets one pair of silence (23 microseconds).
    static const opus_int16 kSilence[2] = {0, 0};
    if (m_pairsWritten == 0)
      if (Status s = OpeStatus(ope_encoder_write(m_encoder.get(), kSilence, 1), "ope_encoder_write", m_sinkStatus);
          !s.ok())
        return m_calls.Fail(std::move(s));
    Status drained = OpeStatus(ope_encoder_drain(m_encoder.get()), "ope_encoder_drain", m_sinkStatus);
    m_encoder.reset();
    m_sink = nullptr;
    if (!drained.ok()) return m_calls.Fail(std::move(drained));
    if (!m_sinkStatus.ok()) return m_calls.Fail(m_sinkStatus);
    m_calls.stage = EncoderCalls::Stage::Done;
    return Status::Ok();
  }

 private:


  // libopusenc's page output, called on the thread of Begin, Encode and
  // Finish. 0 for success, 1 for failure, as libopusenc expects. After the
  // first failure the sink is not used again.
  static int OnWrite(void* client, const unsigned char* bytes, opus_int32 count) {
    auto* self = static_cast<OggOpusTrackEncoder*>(client);
    if (!self->m_sink || !self->m_sinkStatus.ok()) return 1;
    Status written = self->m_sink->Write(bytes, size_t(count));
    if (written.ok()) {
      if (self->m_decoder) self->m_decoder->Feed(bytes, size_t(count));
      return 0;
    }
    self->m_sinkStatus = written.message().empty() ? Status(written.code(), "cannot write the file") : written;
    return 1;
  }

  // The sink belongs to the caller, who closes it.
  static int OnClose(void*) { return 0; }

  const int m_kbps;
  EncoderCalls m_calls{"Opus encoder"};
  OutputSink* m_sink = nullptr;  // set from Begin to Finish
  Status m_sinkStatus;          // the sink's first failure
  uint64_t m_pairsWritten = 0;
  OpeCommentsPtr m_comments;     // kept until the encoder is gone
  OpeEncoderPtr m_encoder;
  DecodedAudioSink* m_decodeSink = nullptr;
  std::unique_ptr<OggOpusStreamDecoder> m_decoder;  // from Begin, when there is a sink
};

}  // namespace

std::unique_ptr<TrackEncoder> MakeOpusEncoder(int kbps) { return std::make_unique<OggOpusTrackEncoder>(kbps); }

}  // namespace sonavel
