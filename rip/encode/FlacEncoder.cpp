// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/FlacEncoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Frames.h"
#include "rip/files/CoverImage.h"
#include "rip/encode/EncoderCalls.h"
#include "rip/encode/VorbisComments.h"

namespace sonavel {

namespace {

struct FlacEncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
struct FlacMetadataDeleter {
  void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
// Move-only owners of libFLAC's encoder and of one metadata block.
using FlacEncoderPtr = std::unique_ptr<FLAC__StreamEncoder, FlacEncoderDeleter>;
using FlacMetadataPtr = std::unique_ptr<FLAC__StreamMetadata, FlacMetadataDeleter>;

// Bytes of padding after the comments, so that a tag editor can grow them
// without rewriting the audio.
constexpr unsigned kPaddingBytes = 8192;
// Seek points at most; a longer track gets them further apart than
// kFlacSeekPointSpacing, which keeps the table small for any length a
// damaged table of contents may claim.
constexpr uint64_t kMaxSeekPoints = 10000;
// A metadata block holds at most 16 MiB; a picture block's own fields and
// its MIME type take part of that. A larger cover is left out.
constexpr size_t kMaxPictureBytes = (size_t(1) << 24) - 1024;
// Sample pairs converted to libFLAC's 32-bit samples per call.
constexpr size_t kChunkPairs = 4096;

// The one place where libFLAC's results become a Status. A failure of the
// sink is the sink's own Status; otherwise the init status when
// initialisation failed, else the encoder's state.
Status FlacFailure(const FLAC__StreamEncoder* encoder, const Status& sink,
                   FLAC__StreamEncoderInitStatus init = FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
  if (!sink.ok()) return sink;
  const char* why;
  switch (init) {
    case FLAC__STREAM_ENCODER_INIT_STATUS_OK:
    case FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR:
      why = nullptr;
      break;
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA: why = "invalid metadata"; break;
    default: why = "invalid settings"; break;
  }
  if (!why) {
    switch (encoder ? FLAC__stream_encoder_get_state(encoder) : FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR) {
      case FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR: why = "out of memory"; break;
      case FLAC__STREAM_ENCODER_CLIENT_ERROR:
      case FLAC__STREAM_ENCODER_IO_ERROR: why = "cannot write the file"; break;
      case FLAC__STREAM_ENCODER_FRAMING_ERROR: why = "cannot frame the audio"; break;
      case FLAC__STREAM_ENCODER_VERIFY_DECODER_ERROR:
      case FLAC__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA: why = "verification failed"; break;
      case FLAC__STREAM_ENCODER_UNINITIALIZED: why = "the stream could not be completed"; break;
      default: why = "failed"; break;
    }
  }
  std::string text = std::string("FLAC encoder: ") + why;
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    text += std::string(" (") + FLAC__StreamEncoderInitStatusString[init] + ")";
  else if (encoder)
    text += std::string(" (") + FLAC__stream_encoder_get_resolved_state_string(encoder) + ")";
  return Status::Internal(std::move(text));
}

class FlacEncoder final : public TrackEncoder {
 public:
  explicit FlacEncoder(int level) : m_level(level) {}
  FlacEncoder(const FlacEncoder&) = delete;
  FlacEncoder& operator=(const FlacEncoder&) = delete;

  ~FlacEncoder() override {
    // An unfinished stream is dropped without another byte reaching the
    // sink, which may be gone by now.
    m_sink = nullptr;
    if (m_encoder && FLAC__stream_encoder_get_state(m_encoder.get()) != FLAC__STREAM_ENCODER_UNINITIALIZED)
      FLAC__stream_encoder_finish(m_encoder.get());
  }

  Status Begin(OutputSink& sink, const TrackTags& tags, uint64_t expectedPairs) override {
    if (m_calls.stage != EncoderCalls::Stage::New)
      return m_calls.Fail(Status::Internal("FLAC encoder: Begin called twice"));
    m_calls.stage = EncoderCalls::Stage::Failed;
    if (m_level < kFlacMinLevel || m_level > kFlacMaxLevel)
      return m_calls.Fail(Status::InvalidArgument("FLAC encoder: compression level " + std::to_string(m_level) +
                                                  " is not between " + std::to_string(kFlacMinLevel) + " and " +
                                                  std::to_string(kFlacMaxLevel)));
    if (expectedPairs >= (uint64_t(1) << FLAC__STREAM_METADATA_STREAMINFO_TOTAL_SAMPLES_LEN))
      return m_calls.Fail(Status::InvalidArgument("FLAC encoder: the track is too long for FLAC"));
    // libFLAC goes back to absolute offsets it counts from the stream's start.
    if (sink.Size() != 0) return m_calls.Fail(Status::InvalidArgument("FLAC encoder: the file is not empty"));
    m_sink = &sink;
    m_position = 0;
    m_encoder.reset(FLAC__stream_encoder_new());
    if (!m_encoder) return m_calls.Fail(FlacFailure(nullptr, m_sinkStatus));
    FLAC__StreamEncoder* enc = m_encoder.get();
    if (!FLAC__stream_encoder_set_channels(enc, 2) || !FLAC__stream_encoder_set_bits_per_sample(enc, 16) ||
        !FLAC__stream_encoder_set_sample_rate(enc, kSampleRate) ||
        !FLAC__stream_encoder_set_compression_level(enc, unsigned(m_level)) ||
        !FLAC__stream_encoder_set_total_samples_estimate(enc, expectedPairs))
      return m_calls.Fail(FlacFailure(enc, m_sinkStatus));
    if (!MakeMetadata(tags, expectedPairs)) return m_calls.Fail(Status::Internal("FLAC encoder: out of memory"));
    if (!FLAC__stream_encoder_set_metadata(enc, m_metadataList.data(), unsigned(m_metadataList.size())))
      return m_calls.Fail(FlacFailure(enc, m_sinkStatus));
    FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(enc, &FlacEncoder::OnWrite, &FlacEncoder::OnSeek, &FlacEncoder::OnTell,
                                         nullptr, this);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK || !m_sinkStatus.ok())
      return m_calls.Fail(FlacFailure(enc, m_sinkStatus, init));
    m_calls.stage = EncoderCalls::Stage::Encoding;
    return Status::Ok();
  }

  Status Encode(const int16_t* samples, size_t pairs) override {
    if (m_calls.stage != EncoderCalls::Stage::Encoding) return m_calls.NotEncoding();
    while (pairs > 0) {
      size_t n = std::min(pairs, kChunkPairs);
      std::copy(samples, samples + 2 * n, m_chunk.begin());
      if (!FLAC__stream_encoder_process_interleaved(m_encoder.get(), m_chunk.data(), unsigned(n)) ||
          !m_sinkStatus.ok()) {
        m_calls.stage = EncoderCalls::Stage::Failed;
        return m_calls.Fail(FlacFailure(m_encoder.get(), m_sinkStatus));
      }
      samples += 2 * n;
      pairs -= n;
      m_pairsEncoded += n;
    }
    return Status::Ok();
  }

  Status Finish() override {
    if (m_calls.stage != EncoderCalls::Stage::Encoding) return m_calls.NotEncoding();
    m_calls.stage = EncoderCalls::Stage::Failed;
    // A track that ended early leaves seek points past its end unfilled;
    // they become placeholders, which readers skip, before libFLAC writes
    // the table back.
    if (m_seekTable) {
      for (uint32_t i = 0; i < m_seekTable->data.seek_table.num_points; ++i) {
        FLAC__StreamMetadata_SeekPoint& point = m_seekTable->data.seek_table.points[i];
        if (point.sample_number != FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER && point.sample_number >= m_pairsEncoded)
          point = {FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER, 0, 0};
      }
    }
    // finish() returns the encoder to its uninitialised state, so a failure
    // that is not the sink's is told without a state of its own.
    bool ok = FLAC__stream_encoder_finish(m_encoder.get());
    m_sink = nullptr;
    if (!ok || !m_sinkStatus.ok()) return m_calls.Fail(FlacFailure(m_encoder.get(), m_sinkStatus));
    m_calls.stage = EncoderCalls::Stage::Done;
    return Status::Ok();
  }

 private:


  // The seek table template, the comments, the front cover when there is
  // one that fits a metadata block, and the padding, in file order.
  bool MakeMetadata(const TrackTags& tags, uint64_t expectedPairs) {
    if (expectedPairs > 0) {
      const uint64_t spacing = std::max<uint64_t>(kFlacSeekPointSpacing, expectedPairs / kMaxSeekPoints + 1);
      FlacMetadataPtr seekTable(FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE));
      if (!seekTable ||
          !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(seekTable.get(),
                                                                                  uint32_t(spacing), expectedPairs) ||
          !FLAC__metadata_object_seektable_template_sort(seekTable.get(), true))
        return false;
      m_seekTable = seekTable.get();
      m_metadata.push_back(std::move(seekTable));
    }
    FlacMetadataPtr comments(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    if (!comments) return false;
    for (const auto& [field, value] : VorbisComments(tags)) {
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, field.c_str(), value.c_str()))
        return false;
      if (!FLAC__metadata_object_vorbiscomment_append_comment(comments.get(), entry, /*copy=*/false)) {
        free(entry.entry);
        return false;
      }
    }
    m_metadata.push_back(std::move(comments));
    const std::string mime = CoverImageMime(tags.frontCover);
    if (!mime.empty() && tags.frontCover.size() <= kMaxPictureBytes) {
      FlacMetadataPtr picture(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
      if (!picture) return false;
      const CoverImageSize size = ReadCoverImageSize(tags.frontCover);
      picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
      picture->data.picture.width = size.width;
      picture->data.picture.height = size.height;
      picture->data.picture.depth = size.depth;
      if (!FLAC__metadata_object_picture_set_mime_type(picture.get(), const_cast<char*>(mime.c_str()), true) ||
          !FLAC__metadata_object_picture_set_data(picture.get(), const_cast<FLAC__byte*>(tags.frontCover.data()),
                                                  FLAC__uint32(tags.frontCover.size()), true))
        return false;
      m_metadata.push_back(std::move(picture));
    }
    FlacMetadataPtr padding(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
    if (!padding) return false;
    padding->length = kPaddingBytes;
    m_metadata.push_back(std::move(padding));
    for (const FlacMetadataPtr& block : m_metadata) m_metadataList.push_back(block.get());
    return true;
  }

  // libFLAC's output callbacks, called on the thread of Begin, Encode and
  // Finish. Writes at the end append; writes after a seek back go over
  // earlier bytes. After the first failure the sink is not used again.
  static FLAC__StreamEncoderWriteStatus OnWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* client) {
    auto* self = static_cast<FlacEncoder*>(client);
    if (!self->m_sink || !self->m_sinkStatus.ok()) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    Status written = self->m_position == self->m_sink->Size()
                         ? self->m_sink->Write(buffer, bytes)
                         : self->m_sink->WriteAt(self->m_position, buffer, bytes);
    if (!written.ok()) {
      self->m_sinkStatus = written.message().empty() ? Status(written.code(), "cannot write the file") : written;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    self->m_position += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  static FLAC__StreamEncoderSeekStatus OnSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    auto* self = static_cast<FlacEncoder*>(client);
    if (!self->m_sink || offset > self->m_sink->Size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    self->m_position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }

  static FLAC__StreamEncoderTellStatus OnTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    auto* self = static_cast<FlacEncoder*>(client);
    if (!self->m_sink) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = self->m_position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  const int m_level;
  EncoderCalls m_calls{"FLAC encoder"};
  OutputSink* m_sink = nullptr;  // set from Begin to Finish
  uint64_t m_position = 0;       // where the next write of libFLAC goes
  Status m_sinkStatus;          // the sink's first failure
  uint64_t m_pairsEncoded = 0;
  FLAC__StreamMetadata* m_seekTable = nullptr;  // in m_metadata, when there is one
  std::vector<FLAC__int32> m_chunk = std::vector<FLAC__int32>(2 * kChunkPairs);
  // Blocks must outlive finish(); declared before the encoder so that they
  // are released after it.
  std::vector<FlacMetadataPtr> m_metadata;
  std::vector<FLAC__StreamMetadata*> m_metadataList;
  FlacEncoderPtr m_encoder;
};

}  // namespace

std::unique_ptr<TrackEncoder> MakeFlacEncoder(int level) { return std::make_unique<FlacEncoder>(level); }

}  // namespace sonavel
