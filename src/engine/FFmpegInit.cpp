// Initialisation of a task's conversion (TranscodeInit): stream copy parameters and their
// conflicts with the hooks, encoder parameters from the filter sinks, two-pass log files, opening
// encoders and decoders, headers and the "Stream mapping:" report.
#include "engine/FFmpeg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/FFProtocol.h"
#include "engine/FFSubtitleBlend.h"
#include "engine/FFmpegInternal.h"

namespace halvex {

using namespace transcode;

namespace {

const char *const EncoderOpenHelp =
    "Please check error log message(reported by FFLogger) to find out more detail information.";

// Compares whole names, so a joined list such as "mov,mp4" would not match. InitStreamCopy passes
// the muxer's name and keeps these formats out of its fixed frame rate rule.
bool IsMovFamily(const char *Name) {
  static const char *const names[] = {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "f4v"};
  for (const char *n : names)
    if (!std::strcmp(Name, n))
      return true;
  return false;
}

// The forced key frame times of -force_key_frames ("t1,t2,..."), in the encoder time base.
std::vector<int64_t> ParseForcedKeyFrames(const std::string &Text, AVRational Tb) {
  // With a time base of 1/25, "10,5" is read as 10000000 and 5000000 microseconds, becomes 250 and
  // 125, and is returned as 125, 250.
  std::vector<int64_t> pts;
  size_t pos = 0;
  // The test is <= so that an item starting right at the end of the text still gets its turn; an
  // empty text thus makes one pass with an empty item and gives an empty list.
  while (pos <= Text.size()) {
    size_t comma = Text.find(',', pos);
    std::string item = Text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    int64_t t = 0;
    // An empty item or one that does not parse as a duration is dropped without a message, and the
    // remaining times still count.
    if (!item.empty() && ff::av_parse_time(&t, item.c_str(), 1) >= 0)
      pts.push_back(ff::av_rescale_q(t, AVRational{1, AV_TIME_BASE}, Tb));
    if (comma == std::string::npos)
      break;
    pos = comma + 1;
  }
  // The user may write the times in any order; the caller gets them ascending. Duplicates stay in
  // the list.
  std::sort(pts.begin(), pts.end());
  return pts;
}

} // namespace

// Fills the output stream from the input stream without an encoder. Ist must not be null. On a
// refusal it sets Error and returns a negative code before anything in the output stream has been
// touched. It does not set EncodingNeeded, the flag TranscodeInit goes by when it opens encoders.
int TCustomFFmpeg::InitStreamCopy(TOutputStreamRec *Ost, TInputStreamRec *Ist, TOutputFile *Of, std::string &Error) {
  AVFormatContext *oc = Of->Ctx;
  AVCodecParameters *par = Ost->St->codecpar;
  AVCodecParameters *ipar = Ist->St->codecpar;
  AVMediaType type = ipar->codec_type;

  if (type == AVMEDIA_TYPE_VIDEO) {
    if (OnVideoInputHook || OnVideoOutputHook) {
      Error = "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
      return AVERROR(EINVAL);
    }
    if (OnFrameInputHook || OnFrameOutputHook) {
      Error = "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
      return AVERROR(EINVAL);
    }
    if (!VideoHookArgs.empty()) {
      Error = "-vcodec copy and -vhook are incompatible (frames are not decoded)";
      return AVERROR(EINVAL);
    }
    if (Preview() || PreviewBitmap()) {
      Error = "-vcodec copy and PostHooks are incompatible (frames are not decoded)";
      return AVERROR(EINVAL);
    }
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    // 256 is the one volume that passes here; any other would mean changing samples, which a
    // copied stream never unpacks.
    if (AudioVolume != 256) {
      Error = "-acodec copy and -vol are incompatible (frames are not decoded)";
      return AVERROR(EINVAL);
    }
    if (OnAudioHook) {
      Error = "-acodec copy and AudioHook are incompatible (frames are not decoded)";
      return AVERROR(EINVAL);
    }
  } else if (type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_DATA && type != AVMEDIA_TYPE_ATTACHMENT) {
    Error = "invalid codec_type of output stream";
    return AVERROR(EINVAL);
  }

  // Saved before the copy below, which overwrites codec_tag with the source's. A tag already set
  // on the output stream therefore wins over the input's.
  uint32_t tag = par->codec_tag;
  if (ff::avcodec_parameters_copy(par, ipar) < 0) {
    Error = "av_mallocz() failed";
    return AVERROR(ENOMEM);
  }
  if (!tag) {
    unsigned tmp;
    // The source's tag is kept if the muxer has no tag table, if its table gives that tag to the
    // same codec, or if the table has no tag for the codec at all. Otherwise the tag stays 0 and
    // the choice is left to the muxer, so a tag that means something else in the new container is
    // not carried over.
    if (!oc->oformat->codec_tag || ff::av_codec_get_id(oc->oformat->codec_tag, ipar->codec_tag) == ipar->codec_id ||
        !ff::av_codec_get_tag2(oc->oformat->codec_tag, ipar->codec_id, &tmp))
      tag = ipar->codec_tag;
  }
  par->codec_tag = tag;

  // Time base: the input stream's; for avi and muxers of fixed frame rate the frame duration when
  // the stream's own base is implausibly fine (-copytb -1), or as -copytb says.
  AVRational tb = Ist->St->time_base;
  // 25/1 gives a frame duration of 1/25. An unknown rate gives 0/1, whose zero numerator switches
  // off the block below and avoids inverting zero.
  AVRational frameTb = Ist->St->r_frame_rate.num ? av_inv_q(Ist->St->r_frame_rate) : AVRational{0, 1};
  if (type == AVMEDIA_TYPE_VIDEO && frameTb.num) {
    bool isAvi = !std::strcmp(oc->oformat->name, "avi");
    bool fixedFps = !(oc->oformat->flags & AVFMT_VARIABLE_FPS) && !IsMovFamily(oc->oformat->name);
    // At 25 pictures a second with a source base of 1/90000, 0.04 is above 0.000011 and that is
    // below 0.002, so -1 selects 1/25. A source base of 1/25 is not finer than the frame and is
    // kept. A CopyTb of 0 meets neither condition and keeps the source's base.
    if ((isAvi || fixedFps) &&
        ((CopyTb < 0 && av_q2d(frameTb) > av_q2d(tb) && av_q2d(tb) < 1.0 / 500) || CopyTb == 1))
      tb = frameTb;
  }
  // Has to be settled before SetStreamHints at the end, which converts the duration into this
  // base.
  Ost->St->time_base = tb;
  Ost->St->avg_frame_rate = Ist->St->avg_frame_rate;
  Ost->St->r_frame_rate = Ist->St->r_frame_rate;
  ff::avcodec_parameters_to_context(Ost->EncCtx, par);
  Ost->EncCtx->time_base = tb;

  switch (type) {
  case AVMEDIA_TYPE_AUDIO:
    // Zero leaves the block size unstated, so the muxer is not handed the source container's value
    // for these codecs, whose packets are not made of blocks of that size.
    if ((par->block_align == 1 || par->block_align == 1152) && par->codec_id == AV_CODEC_ID_MP3)
      par->block_align = 0;
    if (par->codec_id == AV_CODEC_ID_AC3)
      par->block_align = 0;
    break;
  case AVMEDIA_TYPE_VIDEO: {
    // The container's ratio goes before the codec's; an incomplete one becomes 0/1, which means
    // unknown. Both the stream and its parameters get the same value because libavformat refuses
    // to write a header when the two disagree.
    AVRational sar = Ist->St->sample_aspect_ratio.num ? Ist->St->sample_aspect_ratio : ipar->sample_aspect_ratio;
    if (!sar.num || !sar.den)
      sar = AVRational{0, 1};
    par->sample_aspect_ratio = sar;
    Ost->St->sample_aspect_ratio = sar;
    break;
  }
  default:
    break;
  }
  SetStreamHints(Ost, Ist);
  return 0;
}

// Decides the order in three steps: the user's -top, then signs that the output is progressive,
// then the source's order. Ist may be null for the output of a filter graph, which then counts as
// unknown and so as progressive. A negative TopFieldFirst means that -top was not given.
AVFieldOrder TCustomFFmpeg::OutputFieldOrder(const TOutputStreamRec *Ost, const TInputStreamRec *Ist) const {
  const bool mjpeg = Ost->Enc && Ost->Enc->id == AV_CODEC_ID_MJPEG;
  // -top says which field comes first.
  if (Ost->TopFieldFirst >= 0)
    return Ost->TopFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
  // Else the source's, unless the pictures are deinterlaced on the way; a source whose order is
  // not known is taken as progressive, as most are.
  const AVFieldOrder source = Ist ? Ist->St->codecpar->field_order : AV_FIELD_UNKNOWN;
  if (source == AV_FIELD_UNKNOWN || source == AV_FIELD_PROGRESSIVE || DoDeinterlace || InputAsksDeinterlace(Ist))
    return AV_FIELD_PROGRESSIVE;
  // The names are looked for anywhere in the text of the stream's own filter chain. The graph
  // itself is not examined.
  static const char *const deinterlacers[] = {"yadif", "bwdif", "w3fdif", "kerndeint", "nnedi", "estdif", "pp="};
  for (const char *name : deinterlacers)
    if (Ost->AvFilter.find(name) != std::string::npos)
      return AV_FIELD_PROGRESSIVE;
  // The first letter names the field coded first, so TT and TB both count as top first. A TT
  // source therefore gives TT for MJPEG and TB for the other encoders.
  const bool topFirst = source == AV_FIELD_TT || source == AV_FIELD_TB;
  if (mjpeg)
    return topFirst ? AV_FIELD_TT : AV_FIELD_BB;
  return topFirst ? AV_FIELD_TB : AV_FIELD_BT;
}

// Needs a configured graph, since it reads formats and sizes from the links, and must run before
// OpenEncoder. Later join segments do not come here: InitEncodedStream copies the first segment's
// values for them.
void TCustomFFmpeg::SetColourProperties(TOutputStreamRec *Ost, TInputStreamRec *Ist) const {
  // The encoder (and through it the muxer) states the colour of the pictures it gets: those of the
  // first picture out of the filter graph. The encoder is opened before any picture is decoded, so
  // that picture's properties are worked out from the graph: the decoder's (the source stream's),
  // changed by every scaler on the way that converts or resizes, in the order the picture meets them.
  AVCodecContext *enc = Ost->EncCtx;
  // Filled while walking from the sink back to the source, so the last scaler a picture meets
  // stands first. The loop that applies them runs in reverse for that reason.
  std::vector<const AVFilterContext *> scalers;
  const AVFilterContext *ctx = Ost->Filter ? Ost->Filter->Filter : nullptr;
  // Stops at a filter without inputs, normally the graph's source, or with null at an input that
  // is not linked. In the null case the colours stay unspecified, as nothing ties the sink to an
  // input stream.
  while (ctx && ctx->nb_inputs > 0 && ctx->inputs[0]) {
    // A filter with several inputs (overlay and the like) passes on its first input's properties.
    ctx = ctx->inputs[0]->src;
    // Compares the filter's type and not the name of the instance, so scalers that libavfilter
    // inserts by itself to convert formats are found too.
    if (ctx && ctx->filter && !std::strcmp(ctx->filter->name, "scale"))
      scalers.push_back(ctx);
  }
  // A complex graph: the input stream that feeds the source the chain started from.
  if (ctx && Ost->Filter && Ost->Filter->Graph)
    for (const TInputFilter *in : Ost->Filter->Graph->Inputs)
      if (in->Filter == ctx && in->Ist)
        Ist = in->Ist;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic trc = AVCOL_TRC_UNSPECIFIED;
  AVChromaLocation chroma = AVCHROMA_LOC_UNSPECIFIED;
  // These are the starting values. Scalers below change only range and matrix; primaries, transfer
  // and chroma location reach the encoder as the source states them.
  if (Ist && ctx) {
    const AVCodecParameters *par = Ist->St->codecpar;
    range = par->color_range;
    space = par->color_space;
    primaries = par->color_primaries;
    trc = par->color_trc;
    chroma = par->chroma_location;
  }
  // A BT.709 picture going from yuv420p to rgb24 and back is first set to full range and RGB, then
  // to limited range with an unspecified matrix. The last scaler that changes something decides
  // the range.
  for (auto it = scalers.rbegin(); it != scalers.rend(); ++it) {
    const AVFilterLink *in = (*it)->inputs[0];
    const AVFilterLink *out = (*it)->nb_outputs ? (*it)->outputs[0] : nullptr;
    if (!out || (in->format == out->format && in->w == out->w && in->h == out->h))
      continue; // passed through untouched
    const AVPixFmtDescriptor *inDesc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in->format));
    const AVPixFmtDescriptor *outDesc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(out->format));
    if (!inDesc || !outDesc)
      continue;
    const bool outRgb = outDesc->flags & AV_PIX_FMT_FLAG_RGB;
    const bool inRgb = inDesc->flags & AV_PIX_FMT_FLAG_RGB;
    // A scaled picture is full range in RGB and the JPEG formats, limited range otherwise.
    const bool outJpeg = out->format == AV_PIX_FMT_YUVJ420P || out->format == AV_PIX_FMT_YUVJ422P ||
                         out->format == AV_PIX_FMT_YUVJ444P || out->format == AV_PIX_FMT_YUVJ440P ||
                         out->format == AV_PIX_FMT_YUVJ411P;
    // Set anew for a plain resize between YUV formats as well: a full range yuvj420p source scaled
    // to yuv420p is stated as limited. The matrix is kept in that case, as neither side is RGB.
    range = outRgb || outJpeg ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (outRgb)
      space = AVCOL_SPC_RGB;
    else if (inRgb)
      space = AVCOL_SPC_UNSPECIFIED; // the matrix the scaler used is not stated
  }
  enc->color_range = range;
  enc->colorspace = space;
  enc->color_primaries = primaries;
  enc->color_trc = trc;
  enc->chroma_sample_location = chroma;
}

// Runs at the end of InitStreamCopy for a copied stream, and after OpenEncoder for an encoded one,
// because the encoder's side data exists only once it is open. The stream's time base must be set
// by then. Ist may be null, in which case only the encoder's data is passed on.
void TCustomFFmpeg::SetStreamHints(TOutputStreamRec *Ost, TInputStreamRec *Ist) {
  AVStream *st = Ost->St;
  // The encoder's own side data, e.g. its buffer size, which the MPEG muxers write into their
  // headers and pace the multiplex by.
  if (Ost->EncodingNeeded && Ost->EncCtx) {
    for (int i = 0; i < Ost->EncCtx->nb_coded_side_data; i++) {
      const AVPacketSideData &sd = Ost->EncCtx->coded_side_data[i];
      // If the allocation fails, that entry is left out and the conversion goes on without it.
      if (uint8_t *dst = ff::av_stream_new_side_data(st, sd.type, sd.size))
        std::memcpy(dst, sd.data, sd.size);
    }
  }
  if (!Ist)
    return;
  // The source stream's own side data (a copied stream takes all of it). The encoder states its
  // buffer itself; the display matrix of pictures turned upright is left out.
  for (int i = 0; i < Ist->St->nb_side_data; i++) {
    const AVPacketSideData &sd = Ist->St->side_data[i];
    if (Ost->EncodingNeeded && (sd.type == AV_PKT_DATA_CPB_PROPERTIES ||
                                (sd.type == AV_PKT_DATA_DISPLAYMATRIX && Ist->Rotation)))
      continue;
    // A type the stream already has is not replaced. Since the encoder's entries were added first,
    // they win over the source's entries of the same type.
    if (ff::av_stream_get_side_data(st, sd.type, nullptr))
      continue;
    if (uint8_t *dst = ff::av_stream_new_side_data(st, sd.type, sd.size))
      std::memcpy(dst, sd.data, sd.size);
  }
  // The expected duration, which muxers size their indexes by (a merged output: every input).
  if (st->duration <= 0 && st->time_base.num > 0 && st->time_base.den > 0) {
    // FTotalDuration counts microseconds: 10000000 becomes 250 in a base of 1/25. Without a join,
    // a source duration of 900000 in 1/90000 gives the same 250. A duration that is already set is
    // left alone, and if neither value is known it stays unset.
    if (FJoinMode && FTotalDuration > 0)
      st->duration = ff::av_rescale_q(FTotalDuration, AV_TIME_BASE_Q, st->time_base);
    else if (Ist->St->duration > 0)
      st->duration = ff::av_rescale_q(Ist->St->duration, Ist->St->time_base, st->time_base);
  }
}

// Ost->Enc must be set, so this is for encoded streams. It has to run before the header is
// written, as the tag travels in the stream's metadata.
void TCustomFFmpeg::SetEncoderTag(TOutputStreamRec *Ost, TOutputFile *Of) {
  // A tag the user gave (or mapped from an input) is kept.
  if (ff::av_dict_get(Ost->St->metadata, "encoder", nullptr, 0))
    return;
  // Bit-exact output names no library version, so that files made by other versions compare equal.
  // The muxer takes its -fflags only when the header is written: they are read from the options here.
  int formatFlags = Of->Ctx->flags;
  // formatFlags starts from the context's present flags because the option text may be relative:
  // "+bitexact" adds to them, while "bitexact" replaces them. The context itself is not changed
  // here.
  if (const AVDictionaryEntry *e = ff::av_dict_get(Of->Opts, "fflags", nullptr, 0))
    if (const AVOption *o = ff::av_opt_find(Of->Ctx, "fflags", nullptr, 0, 0))
      ff::av_opt_eval_flags(Of->Ctx, o, e->value, &formatFlags);
  std::string tag = "Lavc";
  if (!(formatFlags & AVFMT_FLAG_BITEXACT) && !(Ost->EncCtx->flags & AV_CODEC_FLAG_BITEXACT)) {
    // The version is packed as major, minor and micro: 0x010203 is printed as 1.2.3, which gives
    // "Lavc1.2.3 libx264" for example. In bit-exact mode the tag is just "Lavc libx264".
    const unsigned version = ff::avcodec_version();
    tag += Format("%u.%u.%u", version >> 16, (version >> 8) & 0xff, version & 0xff);
  }
  tag += " ";
  tag += Ost->Enc->name;
  ff::av_dict_set(&Ost->St->metadata, "encoder", tag.c_str(), 0);
}

// Works out what the encoder is to be opened with, mostly by reading back what the filter graph
// delivers; OpenEncoder does the opening later. A stream without a filter yet needs a valid Ist,
// from which its simple graph is built. On failure it sets Error and returns a negative code, or
// lets an exception from the graph or the two-pass setup pass.
int TCustomFFmpeg::InitEncodedStream(TOutputStreamRec *Ost, TInputStreamRec *Ist, std::string &Error) {
  AVCodecContext *enc = Ost->EncCtx;
  AVMediaType type = enc->codec_type;
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  if (!Ost->Enc) {
    // Only the muxer's default codec gets here (an encoder named with -c is looked up, and
    // refused, when the output is set): say so and what to do, as the ffmpeg tool does.
    const int fileNo = FJoinMode ? 0 : Ost->FileIndex;
    const char *codecName = ff::avcodec_get_name(Ost->St->codecpar->codec_id);
    FFLogger().LogFmt(this, llError,
                      "Automatic encoder selection failed for output stream #%d:%d. Default encoder for format %s "
                      "(codec %s) is probably disabled. Please choose an encoder manually.",
                      fileNo, Ost->Index, of->Ctx->oformat->name, codecName);
    Error = Format("Encoder (codec %s) not found for output stream #%d:%d", codecName, fileNo, Ost->Index);
    return AVERROR(EINVAL);
  }
  // Must be set before TranscodeInit gets to the decoders. SetUpBurntSubtitles also reads it, to
  // see whether a file has pictures to draw on.
  if (Ist)
    Ist->DecodingNeeded = true;
  Ost->EncodingNeeded = true;

  // Later join segments produce what the first segment's encoder was opened with.
  TOutputStreamRec *firstSeg = Ost->JoinFirstOst >= 0 ? FOutputStreams[Ost->JoinFirstOst] : nullptr;
  if (firstSeg) {
    // Relies on the first segment's stream having been through this method already, which holds
    // when it stands earlier in FOutputStreams. The values are set before the graph is configured
    // below; the video and audio cases then read back what the sink really gives.
    enc->width = firstSeg->EncCtx->width;
    enc->height = firstSeg->EncCtx->height;
    enc->pix_fmt = firstSeg->EncCtx->pix_fmt;
    enc->sample_fmt = firstSeg->EncCtx->sample_fmt;
    enc->sample_rate = firstSeg->EncCtx->sample_rate;
    // Releases what an earlier layout may hold before it is overwritten.
    ff::av_channel_layout_uninit(&enc->ch_layout);
    ff::av_channel_layout_copy(&enc->ch_layout, &firstSeg->EncCtx->ch_layout);
  }

  if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
    // Outputs of complex graphs already have a filter, and TranscodeInit has configured their
    // graphs before the first stream gets here. Only a stream without one gets a simple graph now.
    if (!Ost->Filter) {
      InitSimpleFilterGraph(Ist, Ost);
      ConfigureFilterGraph(Ost->Filter->Graph);
    }
  }

  switch (type) {
  case AVMEDIA_TYPE_VIDEO: {
    AVFilterContext *sink = Ost->Filter->Filter;
    // DV has one picture format and rate per system: 720x480 is 4:1:1 at 30000/1001 pictures a
    // second, 720x576 is 4:2:0 at 25; the encoder refuses other formats, the muxer other rates.
    // Without -pix_fmt and -r, a DV stream of such a size takes its system's, whatever the source.
    if (!firstSeg && Ost->Enc->id == AV_CODEC_ID_DVVIDEO) {
      struct TDvSystem {
        int Width, Height;
        AVPixelFormat PixFmt;
        AVRational Rate;
      };
      static const TDvSystem systems[] = {{720, 480, AV_PIX_FMT_YUV411P, {30000, 1001}},
                                          {720, 576, AV_PIX_FMT_YUV420P, {25, 1}}};
      for (const TDvSystem &dv : systems) {
        if (ff::av_buffersink_get_w(sink) != dv.Width || ff::av_buffersink_get_h(sink) != dv.Height)
          continue;
        if (!Ost->FrameRate.num)
          Ost->FrameRate = dv.Rate;
        // A given -pix_fmt is respected, and a sink that already delivers the right format needs
        // no second pass. Otherwise the graph is configured again with the new format, and the
        // sink is read again because that may have put another one in place.
        if (enc->pix_fmt == AV_PIX_FMT_NONE && ff::av_buffersink_get_format(sink) != dv.PixFmt) {
          enc->pix_fmt = dv.PixFmt;
          ConfigureFilterGraph(Ost->Filter->Graph);
          sink = Ost->Filter->Filter;
        }
      }
    }
    if (firstSeg) {
      Ost->FrameRate = firstSeg->FrameRate;
    } else {
      // The first known rate wins: the one set for the output, the input's own setting, then the
      // rate found in the source stream. Without a source stream the filter sink is asked. If
      // nothing usable is found, 25 is taken.
      if (Ist && !Ost->FrameRate.num)
        Ost->FrameRate = Ist->FrameRate;
      if (Ist && !Ost->FrameRate.num)
        Ost->FrameRate = Ist->St->r_frame_rate;
      if (!Ist && !Ost->FrameRate.num)
        Ost->FrameRate = ff::av_buffersink_get_frame_rate(sink);
      if (!Ost->FrameRate.num || !Ost->FrameRate.den)
        Ost->FrameRate = AVRational{25, 1};
      // An encoder with a fixed list gets the nearest rate on it: with 24, 25 and 30 allowed, 26
      // becomes 25. ForceFps keeps the rate as it is, even if the encoder may then refuse it.
      if (Ost->Enc->supported_framerates && !Ost->ForceFps) {
        int idx = ff::av_find_nearest_q_idx(Ost->FrameRate, Ost->Enc->supported_framerates);
        Ost->FrameRate = Ost->Enc->supported_framerates[idx];
      }
    }
    // One tick is one picture: 30000/1001 pictures a second give a base of 1001/30000. ForcedKfPts
    // below is counted in this base, so the base must be set first.
    enc->time_base = av_inv_q(Ost->FrameRate);
    enc->framerate = Ost->FrameRate;
    AVFormatContext *oc = of->Ctx;
    // True above 1000 pictures a second. It only warns; the rate is not changed.
    if (av_q2d(enc->time_base) < 0.001 &&
        (VideoSyncMethod == 1 || (VideoSyncMethod == -1 && !(oc->oformat->flags & AVFMT_VARIABLE_FPS)))) {
      FFLogger().Log(this, llWarning, "Frame rate very high for a muxer not efficiently supporting it.");
      FFLogger().Log(this, llWarning, "Please consider specifying a lower framerate, a different muxer or -vsync 2");
    }
    if (!Ost->ForcedKeyFrames.empty())
      Ost->ForcedKfPts = ParseForcedKeyFrames(Ost->ForcedKeyFrames, enc->time_base);
    // Size and format come from the sink, not from what was asked for, so that the encoder is
    // opened for the pictures it will really be sent.
    enc->width = ff::av_buffersink_get_w(sink);
    enc->height = ff::av_buffersink_get_h(sink);
    enc->pix_fmt = static_cast<AVPixelFormat>(ff::av_buffersink_get_format(sink));
    if (firstSeg) {
      // The shared stream keeps the first segment's shape: a source of another aspect must not
      // change what the header (already set up from the first segment) declares.
      enc->sample_aspect_ratio = firstSeg->EncCtx->sample_aspect_ratio;
    } else {
      // Aspect is that of the whole picture, so it is turned into the shape of a pixel: 16:9 at
      // 720x576 gives 16/9 * 576/720 = 64/45.
      if (Ost->ApplyAspect)
        enc->sample_aspect_ratio = ff::av_mul_q(Ost->Aspect, AVRational{enc->height, enc->width});
      else
        enc->sample_aspect_ratio = ff::av_buffersink_get_sample_aspect_ratio(sink);
      Ost->St->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    // Applied only when the pictures differ from the source in size or format, that is, when they
    // were converted on the way.
    if (FrameBitsPerRawSample && Ist &&
        (enc->width != Ist->St->codecpar->width || enc->height != Ist->St->codecpar->height ||
         enc->pix_fmt != Ist->St->codecpar->format))
      enc->bits_per_raw_sample = FrameBitsPerRawSample;
    Ost->St->avg_frame_rate = Ost->FrameRate;
    enc->field_order = OutputFieldOrder(Ost, Ist);
    if (firstSeg) {
      enc->color_range = firstSeg->EncCtx->color_range;
      enc->colorspace = firstSeg->EncCtx->colorspace;
      enc->color_primaries = firstSeg->EncCtx->color_primaries;
      enc->color_trc = firstSeg->EncCtx->color_trc;
      enc->chroma_sample_location = firstSeg->EncCtx->chroma_sample_location;
    } else {
      SetColourProperties(Ost, Ist);
    }
    break;
  }
  case AVMEDIA_TYPE_AUDIO: {
    AVFilterContext *sink = Ost->Filter->Filter;
    enc->sample_fmt = static_cast<AVSampleFormat>(ff::av_buffersink_get_format(sink));
    enc->sample_rate = ff::av_buffersink_get_sample_rate(sink);
    // May still hold the layout taken over from the first join segment; it is released before the
    // sink's layout is written over it.
    ff::av_channel_layout_uninit(&enc->ch_layout);
    if (ff::av_buffersink_get_ch_layout(sink, &enc->ch_layout) < 0) {
      Error = "Cannot get the audio layout of the filter output";
      return AVERROR(EINVAL);
    }
    // One tick is one sample, so timestamps count samples.
    enc->time_base = AVRational{1, enc->sample_rate};
    break;
  }
  case AVMEDIA_TYPE_SUBTITLE:
    // Subtitle times are counted in milliseconds. A width that is already set is kept together
    // with its height; otherwise the canvas is the source's.
    enc->time_base = AVRational{1, 1000};
    if (Ist && !enc->width) {
      enc->width = Ist->St->codecpar->width;
      enc->height = Ist->St->codecpar->height;
    }
    break;
  default:
    Error = "invalid codec_type of output stream";
    return AVERROR(EINVAL);
  }

  if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))
    SetupTwoPass(Ost);
  return 0;
}

// Names the log "<prefix>-<index>.log", by default "ffencoder2pass-0.log" for the first stream.
// The index is the position among the streams of all outputs, so both passes must set up the same
// streams in the same order to find each other's logs. Later join segments use the first segment's
// index. The code relies on Fatal not returning.
void TCustomFFmpeg::SetupTwoPass(TOutputStreamRec *Ost) {
  AVCodecContext *enc = Ost->EncCtx;
  int index = static_cast<int>(std::find(FOutputStreams.begin(), FOutputStreams.end(), Ost) - FOutputStreams.begin());
  if (Ost->JoinFirstOst >= 0)
    index = Ost->JoinFirstOst;
  std::string prefix = Ost->LogFileName.empty() ? "ffencoder2pass" : Ost->LogFileName;
  std::string name = Format("%s-%d.log", prefix.c_str(), index);
  // libx264 reads and writes its log by itself, so it is only told the name, and a "stats" option
  // the user gave is kept.
  if (!std::strcmp(Ost->Enc->name, "libx264")) {
    ff::av_dict_set(&Ost->EncOpts, "stats", name.c_str(), AV_DICT_DONT_OVERWRITE);
    return;
  }
  if (enc->flags & AV_CODEC_FLAG_PASS2) {
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f)
      Fatal(Format("Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size < 0) {
      std::fclose(f);
      Fatal(Format("Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    }
    // One byte more than the file, for the terminating zero: the encoder reads stats_in as a
    // string.
    char *buf = static_cast<char *>(ff::av_malloc(size + 1));
    if (!buf) {
      std::fclose(f);
      Fatal(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    }
    size_t got = std::fread(buf, 1, size, f);
    std::fclose(f);
    if (got != static_cast<size_t>(size)) {
      ff::av_free(buf);
      Fatal(Format("Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    }
    buf[size] = 0;
    // StatsIn and the encoder's stats_in point to the same buffer. It is kept and freed through
    // StatsIn and must stay valid while the encoder uses it.
    ff::av_free(Ost->StatsIn);
    Ost->StatsIn = buf;
    enc->stats_in = buf;
  }
  // Comes after the reading above on purpose. If both flags are set, the old log is already in
  // memory and its file closed when "wb" empties it.
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    Ost->LogFile = std::fopen(name.c_str(), "wb");
    if (!Ost->LogFile)
      Fatal(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
  }
}

// Opens one encoder with the parameters that InitEncodedStream prepared. It returns a negative
// code with Error set if the encoder does not open or, with StrictOptions, if an option is not
// known to it.
int TCustomFFmpeg::OpenEncoder(TOutputStreamRec *Ost, std::string &Error) {
  AVCodecContext *enc = Ost->EncCtx;
  TInputStreamRec *ist = Ost->SourceIndex >= 0 ? FInputStreams[Ost->SourceIndex] : nullptr;
  if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE && ist && ist->DecCtx && ist->DecCtx->subtitle_header &&
      !enc->subtitle_header) {
    // Allocated with FFmpeg's allocator because the codec context frees it. The extra zero byte
    // ends the text and is not counted in the size. If memory runs out, opening goes on without a
    // header.
    enc->subtitle_header = static_cast<uint8_t *>(ff::av_mallocz(ist->DecCtx->subtitle_header_size + 1));
    if (enc->subtitle_header) {
      std::memcpy(enc->subtitle_header, ist->DecCtx->subtitle_header, ist->DecCtx->subtitle_header_size);
      enc->subtitle_header_size = ist->DecCtx->subtitle_header_size;
    }
  }
  if (!ff::av_dict_get(Ost->EncOpts, "threads", nullptr, 0))
    ff::av_dict_set(&Ost->EncOpts, "threads", Ost->Enc->id == AV_CODEC_ID_MJPEG ? "1" : "auto", 0);
  AVDictionary *opts = nullptr;
  // avcodec_open2 takes the options it knows out of the dictionary it is given. Working on a copy
  // keeps EncOpts whole, and what is left in the copy afterwards is what the encoder did not
  // recognise.
  ff::av_dict_copy(&opts, Ost->EncOpts, 0);
  int ret = ff::avcodec_open2(enc, Ost->Enc, &opts);
  if (ret < 0) {
    ff::av_dict_free(&opts);
    Error = Format("Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as "
                   "bit_rate, rate, width or height. %s",
                   FJoinMode ? 0 : Ost->FileIndex, Ost->Index, MediaTypeName(enc->codec_type), EncoderOpenHelp);
    return AVERROR(EINVAL);
  }
  // Set before the check of leftover options, because the encoder is open even if that check then
  // makes this method fail.
  Ost->EncoderOpened = true;
  Ost->EncoderFlushed = false;
  // An empty key with IGNORE_SUFFIX matches the first entry left, so one unknown option is named
  // even if there are several. The key is copied because it is freed with the dictionary.
  if (const AVDictionaryEntry *left = ff::av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    std::string key = left->key;
    ff::av_dict_free(&opts);
    if (StrictOptions) {
      Error = Format("Option %s not found.", key.c_str());
      return AVERROR(EINVAL);
    }
    FFLogger().LogFmt(this, llError, "Option %s not found.", key.c_str());
  }
  ff::av_dict_free(&opts);
  // Such an encoder takes frames of exactly frame_size samples, 1024 for plain AAC for example.
  // The size is known only after opening, and from then on the sink cuts its output to it.
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !(Ost->Enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
      Ost->Filter && Ost->Filter->Filter && enc->frame_size > 0)
    ff::av_buffersink_set_frame_size(Ost->Filter->Filter, enc->frame_size);
  // Catches 128 written where 128000 was meant. Zero means that no rate is set and gives no
  // warning.
  if (enc->bit_rate && enc->bit_rate < 1000)
    FFLogger().Log(this, llWarning,
                   "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  return 0;
}

// Prepares the whole task in passes over the streams, as later passes need the earlier ones
// complete: graphs, parameters, encoders, bitstream filters, decoders, headers. The first negative
// ret skips the remaining work. A failure comes back as a negative code with the message logged,
// while an FFmpegException is passed on to the caller after the mapping has been reported.
int TCustomFFmpeg::TranscodeInit() {
  std::string error;
  int ret = 0;

  // -re: the wall clock at the start of each such input's streams.
  for (TInputFile *file : FInputFiles)
    if (file->RateEmu)
      for (int j = 0; j < file->NbStreams; j++)
        FInputStreams[file->IstIndex + j]->Start = ff::av_gettime_relative();

  for (size_t i = 0; i < FOutputFiles.size(); i++) {
    AVFormatContext *oc = FOutputFiles[i]->Ctx;
    if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      ff::av_dump_format(oc, static_cast<int>(i), FOutputFiles[i]->FileName.c_str(), 1);
      LastErrorMessage = Format("Output file #%d does not contain any stream", static_cast<int>(i));
      FFLogger().Log(this, llError, LastErrorMessage);
      return AVERROR(EINVAL);
    }
  }

  try {
    // Complex graphs go first because InitEncodedStream reads their sinks. Simple ones are built
    // there, one for each stream that needs it.
    for (TFilterGraph *fg : FFilterGraphs)
      if (!fg->Simple())
        ConfigureFilterGraph(fg);

    // Stream parameters, stream by stream.
    for (size_t i = 0; i < FOutputStreams.size() && ret >= 0; i++) {
      TOutputStreamRec *ost = FOutputStreams[i];
      TOutputFile *of = FOutputFiles[ost->FileIndex];
      TInputStreamRec *ist = ost->SourceIndex >= 0 ? FInputStreams[ost->SourceIndex] : nullptr;
      // An attachment without an input stream has nothing to copy or encode, and InitStreamCopy
      // could not work without a source.
      if (ost->St->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && !ist)
        continue;
      if (ost->StreamCopy) {
        ret = InitStreamCopy(ost, ist, of, error);
      } else {
        ret = InitEncodedStream(ost, ist, error);
      }
    }

    // Encoders (join mode: the first segment's only).
    for (size_t i = 0; i < FOutputStreams.size() && ret >= 0; i++) {
      TOutputStreamRec *ost = FOutputStreams[i];
      if (!ost->EncodingNeeded || ost->JoinFirstOst >= 0)
        continue;
      ret = OpenEncoder(ost, error);
      if (ret < 0)
        break;
      // Taken after opening, when the encoder has filled in its extradata. The bitstream filters
      // and the header both work from these parameters.
      if (ff::avcodec_parameters_from_context(ost->St->codecpar, ost->EncCtx) < 0) {
        error = "Error initializing the output stream codec parameters.";
        ret = AVERROR(EINVAL);
        break;
      }
      // SetStreamHints converts the duration into this base, so the order of these lines matters.
      ost->St->time_base = ost->EncCtx->time_base;
      SetStreamHints(ost, ost->SourceIndex >= 0 ? FInputStreams[ost->SourceIndex] : nullptr);
      SetEncoderTag(ost, FOutputFiles[ost->FileIndex]);
      FExtraSize += ost->EncCtx->extradata_size;
    }

    // Bitstream filters, once the stream parameters are final.
    for (size_t i = 0; i < FOutputStreams.size() && ret >= 0; i++) {
      TOutputStreamRec *ost = FOutputStreams[i];
      if (ost->BsfText.empty() || ost->JoinFirstOst >= 0)
        continue;
      int r = ff::av_bsf_list_parse_str(ost->BsfText.c_str(), &ost->Bsf);
      // Input parameters and time base must be in place before av_bsf_init, and par_out is valid
      // only after it. The result goes back to the stream so that the header describes the packets
      // as they leave the filter.
      if (r >= 0)
        r = ff::avcodec_parameters_copy(ost->Bsf->par_in, ost->St->codecpar);
      if (r >= 0) {
        ost->Bsf->time_base_in = ost->St->time_base;
        r = ff::av_bsf_init(ost->Bsf);
      }
      if (r >= 0)
        r = ff::avcodec_parameters_copy(ost->St->codecpar, ost->Bsf->par_out);
      if (r < 0) {
        error = Format("Failed to open bitstream filter %s for stream %d with codec %s", ost->BsfText.c_str(),
                       ost->St->index, ost->StreamCopy ? "copy" : ost->Enc->name);
        ret = r;
      }
      // Join segments share the first segment's chain.
    }

    // Decoders.
    if (ret >= 0)
      SetUpBurntSubtitles();
    // Runs after SetUpBurntSubtitles, which can mark further streams for decoding and give them a
    // palette option.
    for (size_t i = 0; i < FInputStreams.size() && ret >= 0; i++)
      ret = InitInputStreamDecoder(static_cast<int>(i), error);

    // Programs without a used stream are not read.
    for (TInputFile *file : FInputFiles) {
      // A program lists streams by their number within the file; IstIndex turns that into a
      // position in FInputStreams. This comes after the burnt subtitles are set up, since that can
      // bring a discarded stream back into use.
      AVFormatContext *ic = file->Ctx;
      for (unsigned p = 0; p < ic->nb_programs; p++) {
        AVProgram *prog = ic->programs[p];
        bool used = false;
        for (unsigned k = 0; k < prog->nb_stream_indexes; k++)
          if (!FInputStreams[file->IstIndex + prog->stream_index[k]]->Discard)
            used = true;
        if (!used)
          prog->discard = AVDISCARD_ALL;
      }
    }

    // Headers.
    for (size_t i = 0; i < FOutputFiles.size() && ret >= 0; i++) {
      TOutputFile *of = FOutputFiles[i];
      // Armed anew for each file, as writing a header may block on a slow output.
      ArmWriteTimeout();
      int r = ff::avformat_write_header(of->Ctx, &of->Opts);
      if (r < 0) {
        error = Format("Could not write header for output file #%d (incorrect codec parameters ?): %s",
                       static_cast<int>(i), ErrText(r).c_str());
        ret = AVERROR(EINVAL);
        break;
      }
      // Set only once the header has really been written, so a failed output does not count as
      // started.
      of->HeaderWritten = true;
      // avformat_write_header leaves the options it did not know in Opts. Unlike in OpenEncoder, a
      // leftover only gives a warning here, also with StrictOptions, and just the first one is
      // named.
      if (const AVDictionaryEntry *left = ff::av_dict_get(of->Opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))
        FFLogger().LogFmt(this, llWarning, "Option %s not found.", left->key);
    }
  } catch (const FFmpegException &e) {
    // Reported on this path too, so that the log shows how the streams were mapped when the setup
    // failed.
    ReportStreamMapping();
    throw;
  }

  ReportStreamMapping();
  if (ret < 0) {
    // If a step failed without a text of its own, an earlier LastErrorMessage is logged, or else
    // the description of the code.
    if (!error.empty())
      LastErrorMessage = error;
    FFLogger().Log(this, llError, LastErrorMessage.empty() ? ErrText(ret) : LastErrorMessage);
    return ret;
  }

  // Starts false when there are no outputs. A single output of another format is enough to leave
  // out the session description, which covers all outputs in one text.
  bool allRtp = !FOutputFiles.empty();
  for (TOutputFile *of : FOutputFiles)
    allRtp &= !std::strcmp(of->Ctx->oformat->name, "rtp");
  if (allRtp) {
    std::vector<AVFormatContext *> ctxs;
    for (TOutputFile *of : FOutputFiles)
      ctxs.push_back(of->Ctx);
    char sdp[16384];
    ff::av_sdp_create(ctxs.data(), static_cast<int>(ctxs.size()), sdp, sizeof(sdp));
    FFLogger().LogFmt(this, llInfo, "SDP:\n%s", sdp);
  }
  return 0;
}

// Must run after the stream parameters and before the decoders: it reads the DecodingNeeded flags
// that InitEncodedStream set, and changes subtitle streams that are still to be opened. A file
// that already has its timeline is skipped, so a second call does nothing more for it.
void TCustomFFmpeg::SetUpBurntSubtitles() {
  for (TInputFile *file : FInputFiles) {
    if (file->BurnSubtitleIndex < 0 || file->BurntSubtitles)
      continue;
    bool pictures = false;
    for (int j = 0; j < file->NbStreams; j++) {
      const TInputStreamRec *ist = FInputStreams[static_cast<size_t>(file->IstIndex + j)];
      // A copied video stream does not count by itself, as its pictures are not decoded and cannot
      // be drawn on.
      pictures |= ist->St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ist->DecodingNeeded;
    }
    if (!pictures)
      continue; // nothing to draw on: the subtitle stream costs nothing
    // BurnSubtitleIndex is a position in FInputStreams, not a stream number within the file, so
    // IstIndex is not added.
    TInputStreamRec *ist = FInputStreams[static_cast<size_t>(file->BurnSubtitleIndex)];
    // The disc's own colours for the subtitle, unless the user named some.
    const std::string palette = InputSubtitlePalette(file->Ctx);
    if (!palette.empty() && !ff::av_dict_get(ist->Opts, "palette", nullptr, 0))
      ff::av_dict_set(&ist->Opts, "palette", palette.c_str(), 0);
    // No output need map this stream, so it may have been set to be dropped. Both marks are
    // cleared, ours and the demuxer's, or its packets would not arrive.
    ist->Discard = false;
    ist->St->discard = AVDISCARD_NONE;
    ist->DecodingNeeded = true;
    file->BurntSubtitles = new TSubtitleTimeline;
    FFLogger().LogFmt(this, llVerbose, "Subtitle stream #%d:%d is drawn into the pictures (palette: %s)",
                      ist->FileIndex, ist->St->index, palette.empty() ? "the decoder's" : palette.c_str());
  }
}

// Also called when the setup failed half way, so filters, decoders and encoders may be missing;
// their names then fall back to the configured label or "?". The text is built whole and logged in
// one call, which keeps the mapping together.
void TCustomFFmpeg::ReportStreamMapping() {
  for (size_t i = 0; i < FOutputFiles.size(); i++) {
    // A join has one real output, so only the first is described, and the lines below give 0 as
    // the file number.
    if (FJoinMode && i > 0)
      break;
    ff::av_dump_format(FOutputFiles[i]->Ctx, static_cast<int>(i), FOutputFiles[i]->FileName.c_str(), 1);
  }
  std::string text = "Stream mapping:";
  int complexGraphs = 0;
  for (TFilterGraph *fg : FFilterGraphs)
    if (!fg->Simple())
      complexGraphs++;
  for (TInputStreamRec *ist : FInputStreams)
    for (TInputFilter *ifl : ist->Filters) {
      // Simple graphs are covered by the line of their output stream further down.
      if (ifl->Graph->Simple())
        continue;
      text += Format("\n  Stream #%d:%d (%s) -> %s", ist->FileIndex, ist->St->index, ist->Dec ? ist->Dec->name : "?",
                     ifl->Filter ? ifl->Filter->name : ifl->Name.c_str());
      // The graph number is added only when there are several complex graphs to tell apart.
      if (complexGraphs > 1)
        text += Format(" (graph %d)", ifl->Graph->Index);
    }
  for (TOutputStreamRec *ost : FOutputStreams) {
    int fileNo = FJoinMode ? 0 : ost->FileIndex;
    if (ost->St->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && ost->SourceIndex < 0) {
      const AVDictionaryEntry *e = ff::av_dict_get(ost->St->metadata, "filename", nullptr, 0);
      text += Format("\n  File %s -> Stream #%d:%d", e ? e->value : "?", fileNo, ost->Index);
      continue;
    }
    if (ost->Filter && !ost->Filter->Graph->Simple()) {
      text += Format("\n  %s", ost->Filter->Filter ? ost->Filter->Filter->name : ost->Filter->Name.c_str());
      if (complexGraphs > 1)
        text += Format(" (graph %d)", ost->Filter->Graph->Index);
      text += Format(" -> Stream #%d:%d (%s)", fileNo, ost->Index, ost->Enc ? ost->Enc->name : "?");
      continue;
    }
    // Without a source stream there is no input side to print.
    if (ost->SourceIndex < 0)
      continue;
    TInputStreamRec *ist = FInputStreams[ost->SourceIndex];
    // An encoded stream reads like "Stream #0:1 -> #0:0 (h264 -> libx264)" and a copied one ends
    // in "(copy)", each followed by the media type. A differing sync stream is named in between.
    text += Format("\n  Stream #%d:%d -> #%d:%d", ist->FileIndex, ist->St->index, fileNo, ost->Index);
    if (ost->SyncIstIndex >= 0 && ost->SyncIstIndex != ost->SourceIndex) {
      TInputStreamRec *sync = FInputStreams[ost->SyncIstIndex];
      text += Format(" [sync #%d:%d]", sync->FileIndex, sync->St->index);
    }
    if (ost->StreamCopy)
      text += " (copy)";
    else
      text += Format(" (%s -> %s)", ist->Dec ? ist->Dec->name : "?", ost->Enc ? ost->Enc->name : "?");
    text += Format(" (%s)", MediaTypeName(ost->St->codecpar->codec_type));
  }
  FFLogger().Log(this, llInfo, text);
}

} // namespace halvex
