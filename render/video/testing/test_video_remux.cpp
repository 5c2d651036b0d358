/*
 * Copies a test video's packets into a new file without decoding them. yrnRemuxTestVideo opens the
 * input, can cut at a time, builds a bitstream filter (a null one when none is asked for), and
 * sets up the output stream from the filter's output parameters before writing the header. It then
 * pumps packets through the filter: first the input's, then those of the Then file shifted to
 * follow them, then a flush. Before each filtered packet is written, TSilence encodes silent AAC
 * up to that packet's decode time, so both tracks reach the muxer in step. Every libav failure
 * becomes std::runtime_error through RemuxCheck and RemuxFail.
 */
#include "render/video/testing/test_video_remux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "render/video/av_handles.h"

namespace yrn {

namespace {

// 100 ns ticks, the unit of the times in TyrnTestRemuxParams.
constexpr AVRational kRemuxTime{1, 10'000'000};
constexpr int kSampleRate = 48'000;

// aCode is passed to avhandles::ErrorText together with the message; RemuxCheck passes the failing
// libav code, and direct calls pass 0.
[[noreturn]] void RemuxFail(const std::string& aWhat, int aCode = 0) {
  throw std::runtime_error(avhandles::ErrorText("yrnRemuxTestVideo: " + aWhat, aCode));
}

// Only negative codes fail, following libav's rule that errors are negative and 0 or above is
// success.
void RemuxCheck(int aCode, const std::string& aWhat) {
  if (aCode < 0) RemuxFail(aWhat, aCode);
}

// av_bsf_free takes the pointer's address, so unique_ptr needs this adapter as its deleter.
struct FilterFree {
  void operator()(AVBSFContext* p) const { av_bsf_free(&p); }
};

// The silent sound track: frames of silence encoded as they are due.
class TSilence {
 public:
  // Must be built before avformat_write_header, since it adds the sound stream to aOut. The
  // encoder is opened first so that its parameters, including any global header, can be copied
  // into the stream.
  TSilence(AVFormatContext& aOut, std::int64_t aDuration) : fOut(aOut) {
    const AVCodec* lEncoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (lEncoder == nullptr) RemuxFail("no AAC encoder");
    fCtx.reset(avcodec_alloc_context3(lEncoder));
    if (!fCtx) RemuxFail("avcodec_alloc_context3");
    fCtx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    fCtx->sample_rate = kSampleRate;
    av_channel_layout_default(&fCtx->ch_layout, 1);
    fCtx->time_base = AVRational{1, kSampleRate};
    fCtx->bit_rate = 32'000;
    // Containers that keep codec setup in their header set AVFMT_GLOBALHEADER; the flag makes the
    // encoder put that setup in extradata rather than in its packets.
    if (aOut.oformat->flags & AVFMT_GLOBALHEADER) fCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    RemuxCheck(avcodec_open2(fCtx.get(), lEncoder, nullptr), "avcodec_open2 (AAC)");
    fStream = avformat_new_stream(&aOut, nullptr);
    if (fStream == nullptr) RemuxFail("avformat_new_stream (sound)");
    RemuxCheck(avcodec_parameters_from_context(fStream->codecpar, fCtx.get()), "avcodec_parameters_from_context");
    fStream->time_base = fCtx->time_base;
    // The track length in samples: e.g. 60'000'000 (6 s) at 48 kHz gives 288'000.
    fSamples = av_rescale_q(aDuration, kRemuxTime, fCtx->time_base);
    fFrame.reset(av_frame_alloc());
    fPacket.reset(av_packet_alloc());
    if (!fFrame || !fPacket) RemuxFail("out of memory");
  }

  // Encodes the silence due up to aTime (100 ns), at most its whole length.
  void Until(std::int64_t aTime) {
    // Never past the track's length, so a video longer than AudioDuration leaves the sound shorter
    // than the video.
    const std::int64_t lDue = std::min(fSamples, av_rescale_q(aTime, kRemuxTime, fCtx->time_base));
    while (fDone < lDue) {
      // Every frame holds frame_size samples except the last, which is cut to what remains; e.g.
      // 288'000 samples at 1024 a frame make 281 full frames and one of 256.
      const int lCount = static_cast<int>(std::min<std::int64_t>(fCtx->frame_size, fSamples - fDone));
      // The buffer is released and a fresh one is allocated on each round, because the encoder may
      // still hold a reference to the previous one.
      av_frame_unref(fFrame.get());
      fFrame->format = fCtx->sample_fmt;
      fFrame->sample_rate = fCtx->sample_rate;
      fFrame->nb_samples = lCount;
      RemuxCheck(av_channel_layout_copy(&fFrame->ch_layout, &fCtx->ch_layout), "av_channel_layout_copy");
      RemuxCheck(av_frame_get_buffer(fFrame.get(), 0), "av_frame_get_buffer (sound)");
      RemuxCheck(av_samples_set_silence(fFrame->extended_data, 0, lCount, fCtx->ch_layout.nb_channels, fCtx->sample_fmt),
            "av_samples_set_silence");
      // pts counts samples, which matches the 1/48000 time base.
      fFrame->pts = fDone;
      fDone += lCount;
      RemuxCheck(avcodec_send_frame(fCtx.get(), fFrame.get()), "avcodec_send_frame (sound)");
      Drain();
    }
  }

  void Finish() {
    // A time one tick past the end keeps the rescale round trip from falling a sample short of
    // fSamples; the min in Until caps any overshoot.
    Until(av_rescale_q(fSamples, fCtx->time_base, kRemuxTime) + 1);
    // A null frame starts the encoder's flush; Drain then writes the packets it was holding.
    RemuxCheck(avcodec_send_frame(fCtx.get(), nullptr), "avcodec_send_frame (sound flush)");
    Drain();
  }

 private:
  void Drain() {
    for (;;) {
      const int lResult = avcodec_receive_packet(fCtx.get(), fPacket.get());
      // EAGAIN means the encoder needs more input, and EOF means it is fully flushed; both end
      // this drain without an error.
      if (lResult == AVERROR(EAGAIN) || lResult == AVERROR_EOF) return;
      RemuxCheck(lResult, "avcodec_receive_packet (sound)");
      // The muxer may change the stream's time base while writing the header, so packets are
      // rescaled from the encoder's base to the stream's actual one.
      av_packet_rescale_ts(fPacket.get(), fCtx->time_base, fStream->time_base);
      fPacket->stream_index = fStream->index;
      RemuxCheck(av_interleaved_write_frame(&fOut, fPacket.get()), "av_interleaved_write_frame (sound)");
    }
  }

  AVFormatContext& fOut;
  avhandles::TCodecContext fCtx;
  avhandles::TFrame fFrame;
  avhandles::TPacket fPacket;
  AVStream* fStream = nullptr;
  std::int64_t fSamples = 0;  // the track's length
  std::int64_t fDone = 0;     // samples encoded
};

}  // namespace

void yrnRemuxTestVideo(const std::string& aInput, const std::string& aOutput, const TyrnTestRemuxParams& aParams) {
  AVFormatContext* lRawIn = nullptr;
  RemuxCheck(avformat_open_input(&lRawIn, aInput.c_str(), nullptr, nullptr), "cannot open " + aInput);
  avhandles::TInputFormat lIn(lRawIn);
  RemuxCheck(avformat_find_stream_info(lIn.get(), nullptr), "no stream info in " + aInput);
  const int lVideo = av_find_best_stream(lIn.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (lVideo < 0) RemuxFail("no video in " + aInput);
  const AVStream* lInStream = lIn->streams[lVideo];
  // A missing start time counts as 0.
  const std::int64_t lStart = lInStream->start_time != AV_NOPTS_VALUE ? lInStream->start_time : 0;
  // A cut: from the key frame at or before it, stamped from it.
  const std::int64_t lCut = aParams.Cut > 0 ? lStart + av_rescale_q(aParams.Cut, kRemuxTime, lInStream->time_base) : 0;
  // BACKWARD lands on the key frame at or before lCut, so the first packet read decodes on its
  // own; e.g. Cut 21'000'000 at 1/90000 with start 0 gives lCut 189'000.
  if (aParams.Cut > 0) RemuxCheck(av_seek_frame(lIn.get(), lVideo, lCut, AVSEEK_FLAG_BACKWARD), "av_seek_frame");

  AVBSFContext* lRawFilter = nullptr;
  // The null filter passes packets through unchanged, so both cases share one send/receive path.
  if (aParams.VideoFilter.empty())
    RemuxCheck(av_bsf_get_null_filter(&lRawFilter), "av_bsf_get_null_filter");
  else
    RemuxCheck(av_bsf_list_parse_str(aParams.VideoFilter.c_str(), &lRawFilter), "bad filter " + aParams.VideoFilter);
  std::unique_ptr<AVBSFContext, FilterFree> lFilter(lRawFilter);
  // The filter takes the input stream as it is; after av_bsf_init, its par_out and time_base_out
  // describe what comes out.
  RemuxCheck(avcodec_parameters_copy(lFilter->par_in, lInStream->codecpar), "avcodec_parameters_copy");
  lFilter->time_base_in = lInStream->time_base;
  RemuxCheck(av_bsf_init(lFilter.get()), "av_bsf_init");

  AVFormatContext* lRawOut = nullptr;
  RemuxCheck(avformat_alloc_output_context2(&lRawOut, nullptr, nullptr, aOutput.c_str()), "no muxer for " + aOutput);
  avhandles::TOutputFormat lOut(lRawOut);
  AVStream* lOutStream = avformat_new_stream(lOut.get(), nullptr);
  if (lOutStream == nullptr) RemuxFail("avformat_new_stream");
  RemuxCheck(avcodec_parameters_copy(lOutStream->codecpar, lFilter->par_out), "avcodec_parameters_copy");
  // A zero tag lets the output muxer choose its own tag for the codec instead of carrying over the
  // input container's.
  lOutStream->codecpar->codec_tag = 0;
  // Only a request: avformat_write_header may replace it, which is why lWrite rescales every
  // packet.
  lOutStream->time_base = lFilter->time_base_out;
  lOutStream->avg_frame_rate = lInStream->avg_frame_rate;
  lOutStream->r_frame_rate = lInStream->r_frame_rate;
  std::unique_ptr<TSilence> lSilence;
  // Created before the header is written, because streams are added before avformat_write_header.
  if (aParams.AudioDuration > 0) lSilence = std::make_unique<TSilence>(*lOut, aParams.AudioDuration);

  // Formats flagged AVFMT_NOFILE do their own I/O; every other format needs the file opened here.
  if (!(lOut->oformat->flags & AVFMT_NOFILE)) RemuxCheck(avio_open(&lOut->pb, aOutput.c_str(), AVIO_FLAG_WRITE), "avio_open");
  AVDictionary* lOptions = nullptr;
  for (const auto& [lKey, lValue] : aParams.MuxerOptions) av_dict_set(&lOptions, lKey.c_str(), lValue.c_str(), 0);
  const int lHeader = avformat_write_header(lOut.get(), &lOptions);
  av_dict_free(&lOptions);
  // Checked only after the dictionary is freed, so a failure does not leave it allocated.
  RemuxCheck(lHeader, "avformat_write_header");

  avhandles::TPacket lPacket(av_packet_alloc());
  if (!lPacket) RemuxFail("out of memory");
  auto lWrite = [&] {
    for (;;) {
      const int lResult = av_bsf_receive_packet(lFilter.get(), lPacket.get());
      if (lResult == AVERROR(EAGAIN) || lResult == AVERROR_EOF) return;
      RemuxCheck(lResult, "av_bsf_receive_packet");
      // Silence is encoded up to this packet's decode time, measured from the input start, before
      // the packet itself goes to the interleaver.
      if (lSilence && lPacket->dts != AV_NOPTS_VALUE)
        lSilence->Until(av_rescale_q(lPacket->dts - lStart, lFilter->time_base_out, kRemuxTime));
      av_packet_rescale_ts(lPacket.get(), lFilter->time_base_out, lOutStream->time_base);
      lPacket->stream_index = lOutStream->index;
      // Byte positions from the input file have no meaning in the output.
      lPacket->pos = -1;
      RemuxCheck(av_interleaved_write_frame(lOut.get(), lPacket.get()), "av_interleaved_write_frame");
    }
  };
  // The end of the last frame so far (the input's time base).
  std::int64_t lEnd = lStart;
  while (av_read_frame(lIn.get(), lPacket.get()) >= 0) {
    // Other streams of the input, such as its own sound, are dropped; only the chosen video stream
    // is copied.
    if (lPacket->stream_index != lVideo) {
      av_packet_unref(lPacket.get());
      continue;
    }
    // When Cut is 0, lCut is 0 and the stamps stay as they are; otherwise the key frame found by
    // the seek may come out with a negative stamp.
    if (lPacket->pts != AV_NOPTS_VALUE) lPacket->pts -= lCut;
    if (lPacket->dts != AV_NOPTS_VALUE) lPacket->dts -= lCut;
    // lEnd keeps the latest pts plus duration, after the cut shift, so that Then can start where
    // the last shown frame ends; an unknown (0) or negative duration adds nothing, e.g. pts 89'100
    // with duration 900 gives 90'000.
    if (lPacket->pts != AV_NOPTS_VALUE) lEnd = std::max(lEnd, lPacket->pts + std::max<std::int64_t>(lPacket->duration, 0));
    RemuxCheck(av_bsf_send_packet(lFilter.get(), lPacket.get()), "av_bsf_send_packet");
    lWrite();
  }
  if (!aParams.Then.empty()) {
    AVFormatContext* lRawThen = nullptr;
    RemuxCheck(avformat_open_input(&lRawThen, aParams.Then.c_str(), nullptr, nullptr), "cannot open " + aParams.Then);
    avhandles::TInputFormat lThen(lRawThen);
    RemuxCheck(avformat_find_stream_info(lThen.get(), nullptr), "no stream info in " + aParams.Then);
    const int lThenVideo = av_find_best_stream(lThen.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (lThenVideo < 0) RemuxFail("no video in " + aParams.Then);
    const AVStream* lThenStream = lThen->streams[lThenVideo];
    const std::int64_t lThenStart = lThenStream->start_time != AV_NOPTS_VALUE ? lThenStream->start_time : 0;
    while (av_read_frame(lThen.get(), lPacket.get()) >= 0) {
      if (lPacket->stream_index != lThenVideo) {
        av_packet_unref(lPacket.get());
        continue;
      }
      // Rescaled into the input's time base first, so the filter sees one time base for both
      // files.
      av_packet_rescale_ts(lPacket.get(), lThenStream->time_base, lInStream->time_base);
      // Moves Then's start onto lEnd; e.g. lEnd 90'000 and a Then start of 0 shift every stamp by
      // 90'000.
      const std::int64_t lShift = lEnd - av_rescale_q(lThenStart, lThenStream->time_base, lInStream->time_base);
      if (lPacket->pts != AV_NOPTS_VALUE) lPacket->pts += lShift;
      if (lPacket->dts != AV_NOPTS_VALUE) lPacket->dts += lShift;
      RemuxCheck(av_bsf_send_packet(lFilter.get(), lPacket.get()), "av_bsf_send_packet");
      lWrite();
    }
  }
  // A null packet flushes the filter, so any packets it held come out before the trailer.
  RemuxCheck(av_bsf_send_packet(lFilter.get(), nullptr), "av_bsf_send_packet (flush)");
  lWrite();
  // Runs after all the video, so the sound is completed to its full length even when it outlasts
  // the video.
  if (lSilence) lSilence->Finish();
  RemuxCheck(av_write_trailer(lOut.get()), "av_write_trailer");
}

}  // namespace yrn
