// Output stage of a task: opening an output file, its streams (-map or the automatic selection),
// attachments, metadata and chapters, and the join mode that maps every input onto one output.
#include "engine/FFmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/FFOutputFile.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegInternal.h"

namespace halvex {

using namespace transcode;

namespace {

// Reads 64 comma-separated decimal coefficients into Dest, which must have room for 64 entries. It
// stops with false at the first part that is empty, is followed by other characters or lies
// outside 0..65535. The entries before that part are already written by then, so Dest is
// meaningful only after a true result.
bool ParseMatrix(const std::string &Text, uint16_t *Dest) {
  size_t pos = 0;
  for (int i = 0; i < 64; i++) {
    size_t comma = Text.find(',', pos);
    std::string part = Text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    char *end = nullptr;
    long value = std::strtol(part.c_str(), &end, 10);
    // The test for an empty part is needed because strtol turns empty text into 0 with end at the
    // terminator, which would otherwise pass as a coefficient of 0.
    if (part.empty() || (end && *end) || value < 0 || value > 65535)
      return false;
    Dest[i] = static_cast<uint16_t>(value);
    if (i < 63) {
      // Up to the 63rd value a comma must follow. "8,9" fails at i = 1, because nothing separates
      // the 9 from a third value.
      if (comma == std::string::npos)
        return false;
      pos = comma + 1;
    }
  }
  return true;
}

// Looks at the first character alone, so the type 's' matches "s" as well as "s:0". An empty
// specifier names no type and gives false.
bool SpecifierIsType(const std::string &Spec, char Type) { return !Spec.empty() && Spec[0] == Type; }

} // namespace

// An index outside the list gives null instead of an error, so a caller can probe with any number
// but has to test the result.
AVFormatContext *TCustomFFmpeg::OutputFormatContext(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FOutputFiles.size()))
    return nullptr;
  return FOutputFiles[Index]->Ctx;
}

// Settles whether a new stream is copied or encoded, and by which encoder. The codec_type of the
// stream must be set before the call, because both the guess and the type check depend on it. On
// return either StreamCopy is set and Enc is null, or Enc holds the encoder; Enc can also be null
// when the guessed codec has no encoder in the library.
void TCustomFFmpeg::ChooseEncoder(AVFormatContext *Oc, TOutputStreamRec *Ost) {
  AVMediaType type = Ost->St->codecpar->codec_type;
  const std::string *name = MatchPerStreamOpt(FileOptions.CodecNames, Oc, Ost->St);
  if (!name) {
    // Without a codec option the container and the file name decide, the way the muxer would pick
    // its default codec for this media type.
    AVCodecID id = ff::av_guess_codec(Oc->oformat, nullptr, Oc->url, nullptr, type);
    Ost->St->codecpar->codec_id = id;
    Ost->Enc = ff::avcodec_find_encoder(id);
  } else if (*name == "copy") {
    Ost->StreamCopy = true;
  } else {
    const AVCodec *codec = ff::avcodec_find_encoder_by_name(name->c_str());
    if (!codec) {
      // The name may be that of a codec instead of an encoder. "h264", for example, is a codec for
      // which the descriptor leads to whichever encoder the library prefers for it.
      const AVCodecDescriptor *desc = ff::avcodec_descriptor_get_by_name(name->c_str());
      if (desc)
        codec = ff::avcodec_find_encoder(desc->id);
    }
    if (!codec)
      Fatal(Format("Unknown %s \"%s\"", "encoder", name->c_str()));
    // An encoder can be found by name and still be of the wrong kind, such as an audio encoder
    // requested for a video stream. It must be refused here, before a context is allocated for it.
    if (codec->type != type)
      Fatal(Format("Invalid %s type \"%s\"", "encoder", name->c_str()));
    Ost->Enc = codec;
    Ost->St->codecpar->codec_id = codec->id;
  }
}

// The common part of the New...Stream methods: it adds a stream to the muxer, records it in
// FOutputStreams and applies the options that hold for every media type. SourceIndex is an index
// into FInputStreams, or -1 when the data comes from a filter graph or an attached file. The
// caller gets a pointer that FOutputStreams keeps; RemoveLastOutput deletes it.
TCustomFFmpeg::TOutputStreamRec *TCustomFFmpeg::NewOutputStream(AVFormatContext *Oc, AVMediaType Type,
                                                                 int SourceIndex) {
  TFileOptions &o = FileOptions;
  AVStream *st = ff::avformat_new_stream(Oc, nullptr);
  if (!st)
    Fatal("Could not alloc stream.");
  int idx = static_cast<int>(Oc->nb_streams) - 1;
  // An entry of 0 in the id map means that no id was given for this position, so the id stays as
  // the muxer library set it.
  if (idx < static_cast<int>(o.StreamIdMap.size()) && o.StreamIdMap[idx])
    st->id = o.StreamIdMap[idx];

  auto *ost = new TOutputStreamRec;
  // The file itself joins FOutputFiles only after its streams exist, so the current size of the
  // list is the index it is going to have.
  ost->FileIndex = static_cast<int>(FOutputFiles.size());
  ost->Index = idx;
  ost->St = st;
  st->codecpar->codec_type = Type;
  // The record is listed before anything that can fail. When a later step throws, OpenOutputFile
  // calls RemoveLastOutput, which finds the half-built record in the list and frees it.
  FOutputStreams.push_back(ost);

  ChooseEncoder(Oc, ost);
  // The encoder has to be chosen first, since the codec options are filtered by its id. For a
  // stream copy Enc is null and the filter gets AV_CODEC_ID_NONE.
  ost->EncOpts = FilterCodecOptions(CodecOpts, ost->Enc ? ost->Enc->id : AV_CODEC_ID_NONE, Oc, st, ost->Enc);
  // A copied stream gets a context too, allocated without a codec. It carries the tag and the
  // flags that are set below and in OpenOutputFile.
  ost->EncCtx = ff::avcodec_alloc_context3(ost->Enc);
  if (!ost->EncCtx)
    Fatal("Error allocating the encoding context.");
  ost->EncCtx->codec_type = Type;
  if (ost->Enc)
    ost->EncCtx->codec_id = ost->Enc->id;

  if (const int64_t *frames = MatchPerStreamOpt(o.MaxFrames, Oc, st))
    ost->MaxFrames = *frames;
  // The scaler options of this output's group; they are reset once the file is set up.
  int64_t swsFlags = SWS_BICUBIC;
  // The text option is read back as a number through the option system. If it cannot be read or is
  // negative, the record keeps the flags it was created with.
  if (SwsOpts && ff::av_opt_get_int(SwsOpts, "sws_flags", 0, &swsFlags) >= 0 && swsFlags >= 0)
    ost->SwsFlags = swsFlags;

  if (const std::string *bsf = MatchPerStreamOpt(o.BitstreamFilters, Oc, st)) {
    // Each name must be known; the chain is built when the stream's parameters are final.
    size_t pos = 0;
    // The condition uses <= so that an empty list or a trailing comma yields one empty item, which
    // is skipped below, and the loop then ends because no further comma is found.
    while (pos <= bsf->size()) {
      size_t comma = bsf->find(',', pos);
      std::string item = bsf->substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      // Only the name in front of the first '=' is looked up. In "dump_extra=freq=keyframe" that
      // is "dump_extra"; the parameters are kept in BsfText unchecked.
      std::string bare = item.substr(0, item.find('='));
      if (!bare.empty() && !ff::av_bsf_get_by_name(bare.c_str()))
        Fatal(Format("Unknown bitstream filter %s", bare.c_str()));
      if (comma == std::string::npos)
        break;
      pos = comma + 1;
    }
    ost->BsfText = *bsf;
  }

  // The tag can be a number or up to four characters. Base 0 lets strtoul accept decimal, octal
  // and 0x notation, and text left over after the number means that the tag is to be taken as
  // characters.
  if (const std::string *tag = MatchPerStreamOpt(o.CodecTags, Oc, st)) {
    char *end = nullptr;
    unsigned long value = std::strtoul(tag->c_str(), &end, 0);
    if (end && *end) {
      // The four added zero bytes make t[0] to t[3] valid for short tags. "mp4" becomes 'm', 'p',
      // '4', 0.
      std::string t = *tag + std::string(4, '\0');
      value = MKTAG(t[0], t[1], t[2], t[3]);
    }
    ost->EncCtx->codec_tag = static_cast<unsigned>(value);
    // Context and stream parameters are given the same tag, so that both agree from the start.
    st->codecpar->codec_tag = static_cast<unsigned>(value);
  }

  if (const double *q = MatchPerStreamOpt(o.QScale, Oc, st)) {
    // A negative quality leaves the encoder in its normal rate control. Otherwise the value is
    // scaled to lambda units: with FF_QP2LAMBDA at 118, a quality of 2.5 becomes 295.
    if (*q >= 0) {
      ost->EncCtx->flags |= AV_CODEC_FLAG_QSCALE;
      ost->EncCtx->global_quality = static_cast<int>(FF_QP2LAMBDA * *q);
    }
  }
  // Containers with this flag keep the codec headers in their own header, so the encoder has to
  // deliver them as extradata instead of repeating them in the stream.
  if (Oc->oformat->flags & AVFMT_GLOBALHEADER)
    ost->EncCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  if (const int *v = MatchPerStreamOpt(o.CopyInitialNonkeyframes, Oc, st))
    ost->CopyInitialNonkeyframes = *v;
  if (const int *v = MatchPerStreamOpt(o.CopyPriorStart, Oc, st))
    ost->CopyPriorStart = *v;

  ost->SourceIndex = SourceIndex;
  // Timing follows the source stream by default. MapOutputStreams may replace this afterwards when
  // a map names a separate sync stream.
  ost->SyncIstIndex = SourceIndex;
  if (SourceIndex >= 0) {
    // Input streams are discarded until an output uses them. Both the own flag and the demuxer's
    // setting must be cleared, or no packets of this source would arrive.
    FInputStreams[SourceIndex]->Discard = false;
    FInputStreams[SourceIndex]->St->discard = AVDISCARD_NONE;
  }
  return ost;
}

// Adds a video stream and moves the picture options from FileOptions to the encoder context or the
// stream record. For a stream copy only the frame rate is taken, since the other settings concern
// encoding. Malformed values end in Fatal, and the stream already listed by NewOutputStream is
// then cleaned up by OpenOutputFile.
TCustomFFmpeg::TOutputStreamRec *TCustomFFmpeg::NewVideoStream(AVFormatContext *Oc, int SourceIndex) {
  TFileOptions &o = FileOptions;
  TOutputStreamRec *ost = NewOutputStream(Oc, AVMEDIA_TYPE_VIDEO, SourceIndex);
  AVStream *st = ost->St;
  AVCodecContext *enc = ost->EncCtx;

  if (const std::string *rate = MatchPerStreamOpt(o.FrameRates, Oc, st)) {
    if (ff::av_parse_video_rate(&ost->FrameRate, rate->c_str()) < 0)
      Fatal(Format("Invalid framerate value: %s", rate->c_str()));
  }
  if (!ost->StreamCopy) {
    if (const std::string *size = MatchPerStreamOpt(o.FrameSizes, Oc, st)) {
      if (ff::av_parse_video_size(&enc->width, &enc->height, size->c_str()) < 0)
        Fatal(Format("Invalid frame size: %s.", size->c_str()));
    }
    if (const std::string *aspect = MatchPerStreamOpt(o.FrameAspectRatios, Oc, st)) {
      AVRational q;
      if (ff::av_parse_ratio(&q, aspect->c_str(), 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
        Fatal(Format("Invalid aspect ratio: %s", aspect->c_str()));
      // The ratio is only remembered here. The flag tells a given aspect from the default value of
      // the field.
      ost->ApplyAspect = true;
      ost->Aspect = q;
    }
    enc->bits_per_raw_sample = FrameBitsPerRawSample;
    if (const std::string *pix = MatchPerStreamOpt(o.FramePixFmts, Oc, st)) {
      enc->pix_fmt = ff::av_get_pix_fmt(pix->c_str());
      if (enc->pix_fmt == AV_PIX_FMT_NONE)
        Fatal(Format("Unknown pixel format requested: %s.", pix->c_str()));
    }
    if (IntraOnly)
      enc->gop_size = 0;
    if (const std::string *m = MatchPerStreamOpt(o.IntraMatrices, Oc, st)) {
      // The matrix is allocated with the library's allocator because the codec context takes
      // ownership and avcodec_free_context releases it. The same holds for the inter matrix and
      // rc_override below.
      enc->intra_matrix = static_cast<uint16_t *>(ff::av_mallocz(sizeof(uint16_t) * 64));
      if (!enc->intra_matrix)
        Fatal("Could not allocate memory for intra matrix.");
      if (!ParseMatrix(*m, enc->intra_matrix))
        Fatal(Format("Syntax error in matrix \"%s\" at coeff %d", m->c_str(), 0));
    }
    if (const std::string *m = MatchPerStreamOpt(o.InterMatrices, Oc, st)) {
      enc->inter_matrix = static_cast<uint16_t *>(ff::av_mallocz(sizeof(uint16_t) * 64));
      if (!enc->inter_matrix)
        Fatal("Could not allocate memory for inter matrix.");
      if (!ParseMatrix(*m, enc->inter_matrix))
        Fatal(Format("Syntax error in matrix \"%s\" at coeff %d", m->c_str(), 0));
    }
    // The text is a list of "start,end,q" triples separated by '/'. A positive q is a fixed
    // quantizer for these frames, any other q a quality factor in percent with the sign turned.
    // "0,100,5/101,200,-50" gives qscale 5 with factor 1.0 for frames 0 to 100, and qscale 0 with
    // factor 0.5 for frames 101 to 200.
    if (const std::string *rc = MatchPerStreamOpt(o.RcOverrides, Oc, st)) {
      std::vector<RcOverride> items;
      const char *p = rc->c_str();
      while (*p) {
        int start, end, q;
        if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3)
          Fatal("error parsing rc_override");
        RcOverride item{};
        item.start_frame = start;
        item.end_frame = end;
        if (q > 0) {
          item.qscale = q;
          item.quality_factor = 1.0f;
        } else {
          item.qscale = 0;
          item.quality_factor = -q / 100.0f;
        }
        items.push_back(item);
        // sscanf does not report how far it read, so the next triple is found by searching for the
        // separator. No separator means that this was the last one.
        p = std::strchr(p, '/');
        if (!p)
          break;
        p++;
      }
      enc->rc_override =
          static_cast<RcOverride *>(ff::av_malloc(items.size() * sizeof(RcOverride)));
      if (!enc->rc_override)
        Fatal("Could not allocate memory for rc_override.");
      // The vector is local, so its items are copied into the block that the codec context owns.
      std::memcpy(enc->rc_override, items.data(), items.size() * sizeof(RcOverride));
      enc->rc_override_count = static_cast<int>(items.size());
    }
    if (DoPsnr)
      enc->flags |= AV_CODEC_FLAG_PSNR;
    // The pass number is a bit mask: 1 writes statistics, 2 reads them, and 3 sets both flags.
    if (const int *pass = MatchPerStreamOpt(o.Pass, Oc, st)) {
      if (*pass & 1)
        enc->flags |= AV_CODEC_FLAG_PASS1;
      if (*pass & 2)
        enc->flags |= AV_CODEC_FLAG_PASS2;
    }
    if (const std::string *log = MatchPerStreamOpt(o.PassLogFiles, Oc, st))
      ost->LogFileName = *log;
    if (const std::string *kf = MatchPerStreamOpt(o.ForcedKeyFrames, Oc, st))
      ost->ForcedKeyFrames = *kf;
    if (const int *ff = MatchPerStreamOpt(o.ForceFps, Oc, st))
      ost->ForceFps = *ff != 0;
    if (const int *top = MatchPerStreamOpt(o.TopFieldFirst, Oc, st))
      ost->TopFieldFirst = *top;
    // The fallback "null" is the video filter that passes pictures through unchanged, so an
    // encoded stream always has a filter text to build a graph from. Audio uses "anull" for the
    // same purpose.
    if (const std::string *filter = MatchPerStreamOpt(o.Filters, Oc, st))
      ost->AvFilter = *filter;
    else
      ost->AvFilter = "null";
  }
  return ost;
}

// Adds an audio stream and applies the sound options. Like its video counterpart it leaves the
// encoder settings alone for a stream copy, so channel count, rate, filter and channel map have no
// effect there.
TCustomFFmpeg::TOutputStreamRec *TCustomFFmpeg::NewAudioStream(AVFormatContext *Oc, int SourceIndex) {
  TFileOptions &o = FileOptions;
  TOutputStreamRec *ost = NewOutputStream(Oc, AVMEDIA_TYPE_AUDIO, SourceIndex);
  AVStream *st = ost->St;
  AVCodecContext *enc = ost->EncCtx;
  if (!ost->StreamCopy) {
    if (const int *ac = MatchPerStreamOpt(o.AudioChannels, Oc, st)) {
      // The old layout is released before its fields are overwritten, because a layout with a
      // custom order owns memory. The option gives a count without speaker positions, hence the
      // unspecified order.
      ff::av_channel_layout_uninit(&enc->ch_layout);
      enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      enc->ch_layout.nb_channels = *ac;
    }
    if (const std::string *fmt = MatchPerStreamOpt(o.SampleFmts, Oc, st)) {
      enc->sample_fmt = ff::av_get_sample_fmt(fmt->c_str());
      if (enc->sample_fmt == AV_SAMPLE_FMT_NONE)
        Fatal(Format("Invalid sample format \"%s\"", fmt->c_str()));
    }
    if (const int *ar = MatchPerStreamOpt(o.AudioSampleRate, Oc, st))
      enc->sample_rate = *ar;
    if (const std::string *filter = MatchPerStreamOpt(o.Filters, Oc, st))
      ost->AvFilter = *filter;
    else
      ost->AvFilter = "anull";
    int ofile = static_cast<int>(FOutputFiles.size());
    for (const TAudioChannelMap &map : o.AudioChannelMaps) {
      // An index of -1 stands for any output file or any output stream. The file being opened is
      // not yet in the list, so ofile is the index it will get.
      if ((map.OFileIndex == -1 || map.OFileIndex == ofile) &&
          (map.OStreamIndex == -1 || map.OStreamIndex == st->index)) {
        // An entry that names a real channel applies only if it refers to the source of this
        // stream. Entries with a negative channel index, and streams without a source, skip this
        // comparison.
        if (SourceIndex >= 0 && map.ChannelIndex >= 0) {
          TInputStreamRec *ist = FInputStreams[SourceIndex];
          if (map.FileIndex != ist->FileIndex || map.StreamIndex != ist->St->index)
            continue;
        }
        if (ost->AudioChannelsMap.size() >= 64)
          Fatal(Format("Max channel mapping for output %d.%d reached", ofile, st->index));
        // The position in the list is the output channel and the value is the input channel.
        // Entries 1 and 0, in this order, swap left and right of a stereo source.
        ost->AudioChannelsMap.push_back(map.ChannelIndex);
      }
    }
  }
  return ost;
}

// Adds a subtitle stream. The only option handled here is the frame size, which is parsed into the
// encoder context when the stream is not copied.
TCustomFFmpeg::TOutputStreamRec *TCustomFFmpeg::NewSubtitleStream(AVFormatContext *Oc, int SourceIndex) {
  TOutputStreamRec *ost = NewOutputStream(Oc, AVMEDIA_TYPE_SUBTITLE, SourceIndex);
  if (!ost->StreamCopy) {
    if (const std::string *size = MatchPerStreamOpt(FileOptions.FrameSizes, Oc, ost->St)) {
      if (ff::av_parse_video_size(&ost->EncCtx->width, &ost->EncCtx->height, size->c_str()) < 0)
        Fatal(Format("Invalid frame size: %s.", size->c_str()));
    }
  }
  return ost;
}

// Adds a data or attachment stream, which can only be copied. An attachment is switched to copying
// without being asked, while a data stream has to be requested with the codec "copy", otherwise
// the call ends in Fatal.
TCustomFFmpeg::TOutputStreamRec *TCustomFFmpeg::NewDataStream(AVFormatContext *Oc, int SourceIndex,
                                                              AVMediaType Type) {
  TOutputStreamRec *ost = NewOutputStream(Oc, Type, SourceIndex);
  if (Type == AVMEDIA_TYPE_ATTACHMENT) {
    ost->StreamCopy = true;
    return ost;
  }
  if (!ost->StreamCopy)
    Fatal("Data stream encoding not supported yet (only streamcopy)");
  return ost;
}

// Creates an output stream for one open end of a complex filter graph and links the two in both
// directions. The stream has no single input, so it is created with SourceIndex -1. The returned
// media type lets OpenOutputFile keep the automatic selection from adding a second stream of that
// kind.
AVMediaType TCustomFFmpeg::BindGraphOutput(AVFormatContext *Oc, TOutputFilter *Ofl) {
  const AVMediaType type = ff::avfilter_pad_get_type(Ofl->OutTmp->filter_ctx->output_pads, Ofl->OutTmp->pad_idx);
  TOutputStreamRec *ost = type == AVMEDIA_TYPE_VIDEO ? NewVideoStream(Oc, -1) : NewAudioStream(Oc, -1);
  // Whether the stream is to be copied is known only after the codec options have been matched
  // against it, so the check has to follow the creation. Filtered frames are decoded data and have
  // no packets that could be copied.
  if (ost->StreamCopy)
    Fatal(Format("Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
                 "Filtering and streamcopy cannot be used together.",
                 ost->FileIndex, ost->Index));
  ost->Filter = Ofl;
  // A set Ost marks this end as taken. The searches for free outputs in MapOutputStreams and
  // OpenOutputFile rely on it to bind an end only once.
  Ofl->Ost = ost;
  return type;
}

// Picks at most one video, one audio and one subtitle stream from the given inputs when no -map
// was used. A kind is skipped when it is disabled or when the container has no default codec for
// it, except that a subtitle codec option is enough for subtitles. FirstInput and LastInput are
// both inclusive and must be valid indexes.
void TCustomFFmpeg::AutoSelectStreams(AVFormatContext *Oc, int FirstInput, int LastInput) {
  TFileOptions &o = FileOptions;
  int first = FInputFiles[FirstInput]->IstIndex;
  // The streams of an input lie next to each other in FInputStreams. This turns the inclusive file
  // range into a half-open stream range: a last file with IstIndex 2 and 3 streams gives last = 5.
  int last = FInputFiles[LastInput]->IstIndex + FInputFiles[LastInput]->NbStreams;

  // Video: the largest picture.
  if (!o.VideoDisable && Oc->oformat->video_codec != AV_CODEC_ID_NONE) {
    int area = 0, idx = -1;
    // Some audio formats answer with the tag APIC, which means that they take video only as an
    // attached picture such as a cover.
    int qcr = ff::avformat_query_codec(Oc->oformat, Oc->oformat->video_codec, 0);
    for (int i = first; i < last; i++) {
      AVStream *st = FInputStreams[i]->St;
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        continue;
      int newArea = st->codecpar->width * st->codecpar->height;
      bool attached = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
      // In ordinary containers a cover counts as one pixel. A 3000x3000 cover then loses against a
      // 640x360 video, but is still chosen when there is no other picture stream.
      if (qcr != MKTAG('A', 'P', 'I', 'C') && attached)
        newArea = 1;
      // The strict comparison keeps the first of several streams of equal size and never picks one
      // whose size is unknown, since 0 is not greater than 0.
      if (newArea > area) {
        if (qcr == MKTAG('A', 'P', 'I', 'C') && !attached)
          continue;
        area = newArea;
        idx = i;
      }
    }
    if (idx >= 0)
      NewVideoStream(Oc, idx);
  }
  // Audio: the most channels.
  if (!o.AudioDisable && Oc->oformat->audio_codec != AV_CODEC_ID_NONE) {
    int channels = 0, idx = -1;
    for (int i = first; i < last; i++) {
      AVStream *st = FInputStreams[i]->St;
      if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->ch_layout.nb_channels > channels) {
        channels = st->codecpar->ch_layout.nb_channels;
        idx = i;
      }
    }
    if (idx >= 0)
      NewAudioStream(Oc, idx);
  }
  // Subtitles: the first one.
  bool subtitleCodecGiven = std::any_of(o.CodecNames.begin(), o.CodecNames.end(),
                                        [](const auto &item) { return SpecifierIsType(item.Specifier, 's'); });
  if (!o.SubtitleDisable && (Oc->oformat->subtitle_codec != AV_CODEC_ID_NONE || subtitleCodecGiven)) {
    for (int i = first; i < last; i++)
      if (FInputStreams[i]->St->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        NewSubtitleStream(Oc, i);
        break;
      }
  }
}

// Creates the output streams in the order of the -map entries, so this order is the stream order
// of the file. The input range is not used because each map names its own file or filter graph
// label.
void TCustomFFmpeg::MapOutputStreams(AVFormatContext *Oc, int FirstInput, int LastInput) {
  TFileOptions &o = FileOptions;
  (void)FirstInput;
  (void)LastInput;
  for (const TStreamMap &map : o.StreamMaps) {
    if (map.Disabled)
      continue;
    if (!map.LinkLabel.empty()) {
      TOutputFilter *found = nullptr;
      // The first graph output with this label that is still free is taken. Outputs bound earlier
      // are passed over, so a label mapped twice fails unless a second output carries it.
      for (TFilterGraph *fg : FFilterGraphs)
        for (TOutputFilter *of : fg->Outputs)
          if (of->OutTmp && of->OutTmp->name && map.LinkLabel == of->OutTmp->name && !of->Ost)
            found = found ? found : of;
      if (!found)
        Fatal(Format("Output with label \"%s\" does not exist in any defined filter graph.", map.LinkLabel.c_str()));
      BindGraphOutput(Oc, found);
      continue;
    }
    if (map.FileIndex < 0 || map.FileIndex >= static_cast<int>(FInputFiles.size()))
      Fatal(Format("Invalid input file index: %d.", map.FileIndex));
    TInputFile *file = FInputFiles[map.FileIndex];
    if (map.StreamIndex < 0 || map.StreamIndex >= file->NbStreams)
      Fatal(Format("Stream map \"%d:%d\" matches no streams.", map.FileIndex, map.StreamIndex));
    // Maps count streams within their file, while FInputStreams counts across all files. Stream 1
    // of a file whose IstIndex is 2 is entry 3.
    int istIndex = file->IstIndex + map.StreamIndex;
    TInputStreamRec *ist = FInputStreams[istIndex];
    TOutputStreamRec *ost = nullptr;
    switch (ist->St->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      ost = NewVideoStream(Oc, istIndex);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = NewAudioStream(Oc, istIndex);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      ost = NewSubtitleStream(Oc, istIndex);
      break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
      ost = NewDataStream(Oc, istIndex, ist->St->codecpar->codec_type);
      break;
    default:
      Fatal(Format("Cannot map stream #%d:%d - unsupported type.", map.FileIndex, map.StreamIndex));
    }
    if (map.SyncFileIndex >= 0 && map.SyncFileIndex < static_cast<int>(FInputFiles.size()) && map.SyncStreamIndex >= 0)
      ost->SyncIstIndex = FInputFiles[map.SyncFileIndex]->IstIndex + map.SyncStreamIndex;
  }
}

// Loads each attachment file completely and stores it as the extradata of an attachment stream,
// which is where muxers look for it. Empty files are refused. On each error path the file is
// closed before Fatal, because control does not come back from there.
void TCustomFFmpeg::AddAttachments(AVFormatContext *Oc) {
  for (const std::string &name : FileOptions.Attachments) {
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f)
      Fatal(Format("Could not open attachment file %s.", name.c_str()));
    if (std::fseek(f, 0, SEEK_END) != 0) {
      std::fclose(f);
      Fatal(Format("Could not get size of the attachment %s.", name.c_str()));
    }
    long len = std::ftell(f);
    if (len <= 0) {
      std::fclose(f);
      Fatal(Format("Could not get size of the attachment %s.", name.c_str()));
    }
    if (len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
      std::fclose(f);
      Fatal(Format("Attachment %s too large to fit into memory.", name.c_str()));
    }
    // Decoders and parsers may read a little past the end of extradata, so the block is longer by
    // the padding and zeroed. The padding is not counted in extradata_size.
    auto *data = static_cast<uint8_t *>(ff::av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) {
      std::fclose(f);
      Fatal(Format("Attachment %s too large to fit into memory.", name.c_str()));
    }
    std::fseek(f, 0, SEEK_SET);
    size_t got = std::fread(data, 1, len, f);
    std::fclose(f);
    if (got != static_cast<size_t>(len)) {
      ff::av_free(data);
      Fatal(Format("Could not get size of the attachment %s.", name.c_str()));
    }
    TOutputStreamRec *ost = NewOutputStream(Oc, AVMEDIA_TYPE_ATTACHMENT, -1);
    ost->StreamCopy = true;
    // From here the stream parameters own the block, and it is released together with the format
    // context.
    ost->St->codecpar->extradata = data;
    ost->St->codecpar->extradata_size = static_cast<int>(len);
    const char *base = std::strrchr(name.c_str(), '/');
    // Only the last part of the path is stored, "/fonts/a.ttf" as "a.ttf". A name without a slash
    // is kept whole.
    ff::av_dict_set(&ost->St->metadata, "filename", base && base[1] ? base + 1 : name.c_str(), 0);
  }
}

// Copies the chapters of one input that fall into the written range and shifts them so that the
// output starts at 0. With a start of 60 s, no input offset and a time base of 1/1000, ts is
// 60000, and a chapter from 50000 to 90000 becomes 0 to 30000. A length of 20 s limits the end to
// 20000.
void TCustomFFmpeg::CopyChapters(AVFormatContext *Oc, int InputIndex, TOutputFile *Of, bool CopyMeta) {
  TInputFile *ifile = FInputFiles[InputIndex];
  AVFormatContext *is = ifile->Ctx;
  for (unsigned i = 0; i < is->nb_chapters; i++) {
    AVChapter *inCh = is->chapters[i];
    // Start and length are in AV_TIME_BASE units, but each chapter may have its own time base, so
    // both are converted anew for every chapter.
    int64_t ts = ff::av_rescale_q(Of->StartTime - ifile->TsOffset, AVRational{1, AV_TIME_BASE}, inCh->time_base);
    // INT64_MAX stands for no limit and must not go through the conversion, or it would lose its
    // meaning as a marker.
    int64_t rt = Of->RecordingTime == INT64_MAX
                     ? INT64_MAX
                     : ff::av_rescale_q(Of->RecordingTime, AVRational{1, AV_TIME_BASE}, inCh->time_base);
    if (inCh->end < ts)
      continue;
    // Leaving the loop instead of skipping relies on chapters being sorted by start: once one
    // begins after the range, the later ones do too.
    if (rt != INT64_MAX && inCh->start > rt + ts)
      break;
    auto *outCh = static_cast<AVChapter *>(ff::av_mallocz(sizeof(AVChapter)));
    if (!outCh)
      Fatal("Could not allocate a chapter.");
    outCh->id = inCh->id;
    outCh->time_base = inCh->time_base;
    outCh->start = std::max<int64_t>(0, inCh->start - ts);
    outCh->end = rt == INT64_MAX ? inCh->end - ts : std::min(rt, inCh->end - ts);
    if (CopyMeta)
      ff::av_dict_copy(&outCh->metadata, inCh->metadata, 0);
    auto **list = static_cast<AVChapter **>(ff::av_realloc_f(Oc->chapters, Oc->nb_chapters + 1, sizeof(AVChapter *)));
    if (!list) {
      ff::av_dict_free(&outCh->metadata);
      ff::av_free(outCh);
      Fatal("Could not allocate a chapter.");
    }
    Oc->chapters = list;
    Oc->chapters[Oc->nb_chapters++] = outCh;
  }
}

// Fills the tags of the output in order of priority. The -map_metadata entries come first and the
// automatic copies only add keys that are still missing, while -metadata comes last and
// overwrites. The streams of the file must exist already, since they are matched against the
// specifiers.
void TCustomFFmpeg::CopyMetadata(AVFormatContext *Oc, TOutputFile *Of) {
  TFileOptions &o = FileOptions;
  // Each flag turns off the automatic copy for its level as soon as an entry names that level as
  // its target, even if the entry copies nothing.
  bool globalManual = false, streamsManual = false, chaptersManual = false;

  // -map_metadata outfile[,metadata]:infile[,metadata] (here: "[g|s[:spec]|c:N|p:N]" per side).
  for (const auto &item : o.MetadataMap) {
    std::string outSpec = item.Specifier;
    std::string inText = item.Value;
    std::string inSpec;
    size_t comma = inText.find(',');
    // Without a comma the whole text is the file number and inSpec stays empty, which means the
    // global tags. "1,s:a:0" splits into file 1 and the specifier "s:a:0".
    int inFile = std::atoi(inText.substr(0, comma).c_str());
    if (comma != std::string::npos)
      inSpec = inText.substr(comma + 1);
    auto kind = [&](const std::string &spec) -> char {
      if (spec.empty())
        return 'g';
      char c = spec[0];
      if (c != 'g' && c != 's' && c != 'c' && c != 'p')
        Fatal(Format("Invalid metadata specifier %s.", spec.c_str()));
      return c;
    };
    char outKind = kind(outSpec), inKind = kind(inSpec);
    if (inFile < 0) { // -map_metadata -1: no automatic copying
      if (outKind == 'g')
        globalManual = true;
      else if (outKind == 's')
        streamsManual = true;
      else if (outKind == 'c')
        chaptersManual = true;
      continue;
    }
    if (inFile >= static_cast<int>(FInputFiles.size()))
      Fatal(Format("Invalid %s index %d while processing metadata maps.", "input file", inFile));
    AVFormatContext *ic = FInputFiles[inFile]->Ctx;
    // Drops the kind letter and the colon: "s:a:0" leaves "a:0", while a bare "s" leaves an empty
    // text.
    auto specPart = [](const std::string &spec) { return spec.size() > 2 ? spec.substr(2) : std::string(); };
    std::vector<AVDictionary **> sources, targets;
    switch (inKind) {
    case 'g':
      sources.push_back(&ic->metadata);
      break;
    case 's':
      for (unsigned i = 0; i < ic->nb_streams; i++)
        if (CheckStreamSpecifier(ic, ic->streams[i], specPart(inSpec)) > 0) {
          // A source is a single dictionary, so the first matching stream ends the search. A
          // target specifier, in contrast, can reach several streams.
          sources.push_back(&ic->streams[i]->metadata);
          break;
        }
      break;
    case 'c': {
      int idx = std::atoi(specPart(inSpec).c_str());
      if (idx < 0 || idx >= static_cast<int>(ic->nb_chapters))
        Fatal(Format("Invalid %s index %d while processing metadata maps.", "chapter", idx));
      sources.push_back(&ic->chapters[idx]->metadata);
      break;
    }
    case 'p': {
      int idx = std::atoi(specPart(inSpec).c_str());
      if (idx < 0 || idx >= static_cast<int>(ic->nb_programs))
        Fatal(Format("Invalid %s index %d while processing metadata maps.", "program", idx));
      sources.push_back(&ic->programs[idx]->metadata);
      break;
    }
    }
    switch (outKind) {
    case 'g':
      targets.push_back(&Oc->metadata);
      globalManual = true;
      break;
    case 's':
      for (unsigned i = 0; i < Oc->nb_streams; i++)
        if (CheckStreamSpecifier(Oc, Oc->streams[i], specPart(outSpec)) > 0)
          targets.push_back(&Oc->streams[i]->metadata);
      streamsManual = true;
      break;
    case 'c': {
      int idx = std::atoi(specPart(outSpec).c_str());
      if (idx < 0 || idx >= static_cast<int>(Oc->nb_chapters))
        Fatal(Format("Invalid %s index %d while processing metadata maps.", "chapter", idx));
      targets.push_back(&Oc->chapters[idx]->metadata);
      chaptersManual = true;
      break;
    }
    case 'p':
      Fatal(Format("Invalid metadata type %s.", outSpec.c_str()));
    }
    for (AVDictionary **src : sources)
      for (AVDictionary **dst : targets)
        ff::av_dict_copy(dst, *src, AV_DICT_DONT_OVERWRITE);
  }

  // Chapters: -map_chapters, or the first input with chapters.
  int chapters = o.ChaptersInputFile;
  // INT32_MAX means that no -map_chapters was given and must be let through to the search below. A
  // negative number passes both tests and turns chapters off.
  if (chapters >= static_cast<int>(FInputFiles.size()) && chapters != INT32_MAX)
    Fatal(Format("Invalid input file index %d in chapter mapping.", chapters));
  if (chapters == INT32_MAX) {
    chapters = -1;
    for (size_t i = 0; i < FInputFiles.size(); i++)
      if (FInputFiles[i]->Ctx->nb_chapters) {
        chapters = static_cast<int>(i);
        break;
      }
  }
  if (chapters >= 0)
    CopyChapters(Oc, chapters, Of, !chaptersManual);

  if (!globalManual && !FInputFiles.empty()) {
    ff::av_dict_copy(&Oc->metadata, FInputFiles[0]->Ctx->metadata, AV_DICT_DONT_OVERWRITE);
    // Setting a key to null deletes it. Length and creation time describe the input file and would
    // be wrong for the new one.
    ff::av_dict_set(&Oc->metadata, "duration", nullptr, 0);
    ff::av_dict_set(&Oc->metadata, "creation_time", nullptr, 0);
  }
  if (!streamsManual) {
    // The file being opened is the last one, so its streams are those from OstIndex to the end of
    // the list.
    for (size_t i = Of->OstIndex; i < FOutputStreams.size(); i++) {
      TOutputStreamRec *ost = FOutputStreams[i];
      // Streams from filter graphs and attachments have no input stream to take tags from.
      if (ost->SourceIndex < 0)
        continue;
      ff::av_dict_copy(&ost->St->metadata, FInputStreams[ost->SourceIndex]->St->metadata, AV_DICT_DONT_OVERWRITE);
      // The encoder writes its own name.
      if (!ost->StreamCopy)
        ff::av_dict_set(&ost->St->metadata, "encoder", nullptr, 0);
      // Pictures turned upright carry no rotation any more.
      if (!ost->StreamCopy && FInputStreams[ost->SourceIndex]->Rotation)
        ff::av_dict_set(&ost->St->metadata, "rotate", nullptr, 0);
    }
  }

  // -metadata key=value with the target in the specifier (g, s[:spec], c:N, p:N).
  for (const auto &item : o.Metadata) {
    // The first '=' separates key and value, so a value may contain further ones: "title=a=b" sets
    // the title to "a=b".
    size_t eq = item.Value.find('=');
    if (eq == std::string::npos)
      Fatal(Format("No \"=\" character in metadata string %s.", item.Value.c_str()));
    std::string key = item.Value.substr(0, eq);
    std::string value = item.Value.substr(eq + 1);
    // An empty value becomes null, which makes av_dict_set remove the key. "title=" is therefore
    // the way to drop a copied title.
    const char *v = value.empty() ? nullptr : value.c_str();
    const std::string &spec = item.Specifier;
    char kind = spec.empty() ? 'g' : spec[0];
    std::string rest = spec.size() > 2 ? spec.substr(2) : std::string();
    if (kind == 'g') {
      ff::av_dict_set(&Oc->metadata, key.c_str(), v, 0);
    } else if (kind == 's') {
      for (unsigned i = 0; i < Oc->nb_streams; i++)
        if (CheckStreamSpecifier(Oc, Oc->streams[i], rest) > 0)
          ff::av_dict_set(&Oc->streams[i]->metadata, key.c_str(), v, 0);
    } else if (kind == 'c') {
      int idx = std::atoi(rest.c_str());
      if (idx < 0 || idx >= static_cast<int>(Oc->nb_chapters))
        Fatal(Format("Invalid %s index %d while processing metadata maps.", "chapter", idx));
      ff::av_dict_set(&Oc->chapters[idx]->metadata, key.c_str(), v, 0);
    } else if (kind == 'p') {
      int idx = std::atoi(rest.c_str());
      if (idx < 0 || idx >= static_cast<int>(Oc->nb_programs))
        Fatal(Format("Invalid %s index %d while processing metadata maps.", "program", idx));
      ff::av_dict_set(&Oc->programs[idx]->metadata, key.c_str(), v, 0);
    } else {
      Fatal(Format("Invalid metadata specifier %s.", spec.c_str()));
    }
  }
}

// Prepares one output: checks, pending filter graphs, muxer context, streams, the file on disk and
// metadata, in this order. It returns the index in FOutputFiles or a negative error code, and
// errors raised by Fatal leave as exceptions after the partial output has been removed. With Join
// set and several inputs, only the first input is laid out here and JoinInputs has to follow.
int TCustomFFmpeg::OpenOutputFile(const std::string &FileName, bool Join) {
  TFileOptions &o = FileOptions;
  LastErrorMessage.clear();
  int inputs = static_cast<int>(FInputFiles.size());
  // Joining needs all inputs for a single output, so a second file is refused both after a join
  // has begun and when a join is requested with an output already open.
  if (FJoinMode || (Join && inputs > 1 && !FOutputFiles.empty())) {
    LastErrorMessage = "Cannot join more than one output file.";
    FFLogger().Log(this, llError, LastErrorMessage);
    return AVERROR(EINVAL);
  }
  bool joinMode = Join && inputs > 1;

  // Writing over one of the inputs would destroy it: refused before anything is opened.
  for (int i = 0; i < inputs; i++)
    if (!CheckOutputIsNoInput(FileName, static_cast<int>(FOutputFiles.size()), FInputFiles[i]->FileName, i))
      return AVERROR(EINVAL);

  // Hook depth and -vhook modules given so far.
  if (!ApplyHookOptions())
    return AVERROR(EINVAL);

  // Complex filter graphs not set up yet.
  {
    int complexCount = 0;
    for (TFilterGraph *fg : FFilterGraphs)
      if (!fg->Simple())
        complexCount++;
    // Graphs are built in the order of their descriptions, so the number of complex graphs already
    // present is the index of the first description still to be built. This keeps a second output
    // from building the same graphs again.
    for (size_t i = complexCount; i < FilterGraphDescs.size(); i++) {
      auto *fg = new TFilterGraph;
      fg->Index = static_cast<int>(FFilterGraphs.size());
      fg->GraphDesc = FilterGraphDescs[i];
      FFilterGraphs.push_back(fg);
      InitComplexFilterGraph(fg);
    }
  }

  std::string url = FileNameToURL(FileName);
  AVFormatContext *oc = nullptr;
  int err = ff::avformat_alloc_output_context2(&oc, nullptr, o.Format.empty() ? nullptr : o.Format.c_str(),
                                               url.c_str());
  if (!oc) {
    LastErrorMessage = FileName + ": " + ErrText(err < 0 ? err : AVERROR(ENOMEM));
    FFLogger().Log(this, llError, LastErrorMessage);
    return err < 0 ? err : AVERROR(ENOMEM);
  }
  oc->interrupt_callback = FWriteInterrupt;

  auto *of = new TOutputFile;
  of->Ctx = oc;
  // Marks where the streams of this file begin. RemoveLastOutput, CopyMetadata and JoinInputs use
  // it to tell them from the streams of earlier files.
  of->OstIndex = static_cast<int>(FOutputStreams.size());
  of->RecordingTime = o.RecordingTime;
  of->StartTime = o.StartTime;
  of->LimitFileSize = o.LimitFileSize;
  of->Shortest = o.Shortest != 0;
  of->FileName = FileName;
  ff::av_dict_copy(&of->Opts, FormatOpts, 0);
  // -t is the length the muxer can expect (FLV writes it into its header, and keeps it when the
  // output cannot be rewritten at the end).
  if (o.RecordingTime != INT64_MAX)
    oc->duration = o.RecordingTime;
  // The total can only be raised here; a shorter -t leaves it as it is.
  if (o.RecordingTime != INT64_MAX && o.RecordingTime > FTotalDuration)
    FTotalDuration = o.RecordingTime;

  try {
    // Unlabelled outputs of complex graphs come first, each with a stream of its own; the automatic
    // selection then leaves their kinds alone, as the ffmpeg tool does.
    const bool videoDisable = o.VideoDisable, audioDisable = o.AudioDisable;
    for (TFilterGraph *fg : FFilterGraphs)
      for (TOutputFilter *ofl : fg->Outputs)
        if (!ofl->Ost && ofl->OutTmp && !ofl->OutTmp->name) {
          const bool video = BindGraphOutput(oc, ofl) == AVMEDIA_TYPE_VIDEO;
          (video ? o.VideoDisable : o.AudioDisable) = true;
        }
    // When joining, the automatic selection sees the first input alone. The others are matched to
    // its streams by JoinInputs.
    int lastInput = joinMode ? 0 : inputs - 1;
    if (inputs > 0) {
      if (!o.StreamMaps.empty())
        MapOutputStreams(oc, 0, lastInput);
      else
        AutoSelectStreams(oc, 0, lastInput);
    }
    // The two flags were only borrowed to steer the selection, so the values given by the user are
    // put back.
    o.VideoDisable = videoDisable;
    o.AudioDisable = audioDisable;
    // Labelled outputs that no -map bound get a stream of their own too.
    if (o.StreamMaps.empty()) {
      for (TFilterGraph *fg : FFilterGraphs)
        for (TOutputFilter *ofl : fg->Outputs)
          if (!ofl->Ost && ofl->OutTmp)
            BindGraphOutput(oc, ofl);
    }
    AddAttachments(oc);

    // Stream copy: the "flags" codec option applies to the copy.
    for (size_t i = of->OstIndex; i < FOutputStreams.size(); i++) {
      TOutputStreamRec *ost = FOutputStreams[i];
      if (!ost->StreamCopy)
        continue;
      if (const AVDictionaryEntry *e = ff::av_dict_get(ost->EncOpts, "flags", nullptr, 0)) {
        if (ff::av_opt_set(ost->EncCtx, "flags", e->value, 0) < 0)
          Fatal("failed to set flags for stream copy");
      }
    }
  } catch (...) {
    // RemoveLastOutput works on the last entry of FOutputFiles. The file has to be listed first,
    // or the call would remove the output before it.
    FOutputFiles.push_back(of);
    RemoveLastOutput();
    throw;
  }
  FOutputFiles.push_back(of);

  // Formats that write one file per picture need a number pattern in the name, such as
  // "img%03d.png", or every picture would go to the same file.
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(oc->url)) {
    LastErrorMessage = FileName + ": " + ErrText(AVERROR(EINVAL));
    FFLogger().Log(this, llError, LastErrorMessage);
    RemoveLastOutput();
    return AVERROR(EINVAL);
  }

  // Formats with AVFMT_NOFILE do their own input and output, so there is neither a file to protect
  // nor one to open.
  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    struct stat sb;
    if (NoFileOverwrite && ::stat(FileName.c_str(), &sb) == 0) {
      LastErrorMessage = Format("File '%s' already exists. Exiting.", FileName.c_str());
      FFLogger().Log(this, llError, LastErrorMessage);
      RemoveLastOutput();
      return AVERROR(EEXIST);
    }
    // A regular file is written under a temporary name beside it until it is complete; pipes,
    // devices, numbered sequences and URLs are written as named.
    std::string openUrl = url;
    const TOutputPlan plan =
        (oc->oformat->flags & AVFMT_NEEDNUMBER) ? TOutputPlan{} : PlanOutput(FileName);
    if (plan.Target == TOutputTarget::Temporary) {
      std::string error;
      // The name is recorded at once, so that from here on RemoveLastOutput also deletes the
      // temporary file.
      of->TempName = CreateTempFileBeside(plan.FinalPath, error);
      if (of->TempName.empty()) {
        err = AVERROR(errno ? errno : EIO);
        LastErrorMessage = FileName + ": " + error;
        FFLogger().Log(this, llError, LastErrorMessage);
        RemoveLastOutput();
        return err;
      }
      of->FinalPath = plan.FinalPath;
      of->ReplaceFinal = plan.Existed;
      // The "file:" prefix keeps a colon in the path from being read as the end of a protocol
      // name.
      openUrl = "file:" + of->TempName;
      // Muxers that read their own file back (an index moved to the front) find it by the URL.
      char *tempUrl = ff::av_strdup(openUrl.c_str());
      if (tempUrl) {
        ff::av_free(oc->url);
        oc->url = tempUrl;
      }
    }
    ArmWriteTimeout();
    // The protocol takes the options it knows out of of->Opts; those left over remain there.
    err = ff::avio_open2(&oc->pb, openUrl.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &of->Opts);
    if (err < 0) {
      LastErrorMessage = FileName + ": " + ErrText(err);
      FFLogger().Log(this, llError, LastErrorMessage);
      RemoveLastOutput();
      return err;
    }
  }

  // The preload is given in seconds and the option wants microseconds. Adding 0.5 rounds instead
  // of cutting off: 0.44 s becomes 440000.
  if (o.MuxPreload > 0)
    ff::av_dict_set_int(&of->Opts, "preload", static_cast<int64_t>(o.MuxPreload * AV_TIME_BASE + 0.5), 0);
  oc->max_delay = static_cast<int>(o.MuxMaxDelay * AV_TIME_BASE);

  try {
    CopyMetadata(oc, of);
  } catch (...) {
    RemoveLastOutput();
    throw;
  }

  int index = static_cast<int>(FOutputFiles.size()) - 1;
  // In join mode the file options stay in force, and JoinInputs resets them whether it succeeds or
  // not. Otherwise they are cleared now, so that they do not carry over to the next output.
  if (joinMode) {
    FJoinMode = true;
    TCustomFFmpegOpt::Join = true;
  } else {
    ResetFileOptions(TFileReset::AfterOutput);
  }
  return index;
}

// Undoes the opening of the last output at whatever stage it stopped, and does nothing when there
// is none. Streams go first, then the file on disk, then the muxer context, which owns the
// AVStream objects the records point to. Finally the discard state of the inputs is worked out
// again for the outputs that remain.
void TCustomFFmpeg::RemoveLastOutput() {
  if (FOutputFiles.empty())
    return;
  TOutputFile *of = FOutputFiles.back();
  while (static_cast<int>(FOutputStreams.size()) > of->OstIndex) {
    TOutputStreamRec *ost = FOutputStreams.back();
    // The graph outlives this output, so its end is marked free again and keeps no pointer to the
    // deleted record.
    if (ost->Filter)
      ost->Filter->Ost = nullptr;
    ff::avcodec_free_context(&ost->EncCtx);
    ff::av_dict_free(&ost->EncOpts);
    delete ost;
    FOutputStreams.pop_back();
  }
  AVFormatContext *oc = of->Ctx;
  // pb is set only if the file was really opened. This has to be noted before closing, because
  // avio_closep resets the pointer.
  bool hadFile = oc && oc->pb && !(oc->oformat->flags & AVFMT_NOFILE);
  if (hadFile)
    ff::avio_closep(&oc->pb);
  if (!of->TempName.empty()) {
    ::unlink(of->TempName.c_str());
  } else if (hadFile) {
    struct stat sb;
    // Without a temporary name the file was written in place. It is deleted only if it is empty; a
    // file with content is left.
    if (::stat(of->FileName.c_str(), &sb) == 0 && sb.st_size == 0)
      ::unlink(of->FileName.c_str());
  }
  ff::avformat_free_context(oc);
  ff::av_dict_free(&of->Opts);
  delete of;
  FOutputFiles.pop_back();
  // Input streams that no output uses any more are discarded again.
  for (TInputStreamRec *ist : FInputStreams) {
    // All streams are switched off first and those still needed are switched on again below. One
    // input can feed several outputs, so it would not do to switch off just the sources of the
    // removed one.
    ist->Discard = true;
    ist->St->discard = AVDISCARD_ALL;
  }
  for (TOutputStreamRec *ost : FOutputStreams)
    if (ost->SourceIndex >= 0) {
      FInputStreams[ost->SourceIndex]->Discard = false;
      FInputStreams[ost->SourceIndex]->St->discard = AVDISCARD_NONE;
    }
  // A stream that feeds a filter graph is needed even if no output names it as its source.
  for (TFilterGraph *fg : FFilterGraphs)
    for (TInputFilter *ifl : fg->Inputs)
      if (ifl->Ist) {
        ifl->Ist->Discard = false;
        ifl->Ist->St->discard = AVDISCARD_NONE;
      }
}

// Returns true when the two names lead to different files, which is the good case. On a match it
// logs the reason and leaves it in LastErrorMessage, and the caller only has to return its error
// code.
bool TCustomFFmpeg::CheckOutputIsNoInput(const std::string &OutputName, int OutputIndex, const std::string &InputName,
                                         int InputIndex) {
  if (!SameFile(LocalFilePath(OutputName), LocalFilePath(InputName)))
    return true;
  LastErrorMessage = Format("Output #%d (%s) is the same file as input #%d (%s): the input would be destroyed",
                            OutputIndex, OutputName.c_str(), InputIndex, InputName.c_str());
  FFLogger().Log(this, llError, LastErrorMessage);
  return false;
}

// Extends the output laid out for the first input to all further inputs, by adding for each of
// them a set of stream records that write to the same AVStreams. With 2 streams per input, the
// records of input k start at first + 2 * k. It returns 0 on success or when no join is pending,
// and -1 after removing the output when an input does not fit.
int TCustomFFmpeg::JoinInputs() {
  if (!FJoinMode || FOutputFiles.size() != 1)
    return 0;
  TOutputFile *of = FOutputFiles[0];
  int first = of->OstIndex;
  int count = static_cast<int>(FOutputStreams.size()) - first;
  FStreamsPerInput = count;

  bool failed = count == 0;
  // Input 0 already has its records from OpenOutputFile, so the loop starts at 1.
  for (size_t k = 1; k < FInputFiles.size() && !failed; k++) {
    TInputFile *file = FInputFiles[k];
    // The streams of this input by type, in order.
    std::vector<int> byType[AVMEDIA_TYPE_NB];
    for (int s = 0; s < file->NbStreams; s++) {
      int type = FInputStreams[file->IstIndex + s]->St->codecpar->codec_type;
      if (type >= 0 && type < AVMEDIA_TYPE_NB)
        byType[type].push_back(file->IstIndex + s);
    }
    // Counts for each type how many streams of this input are taken. If the output has video,
    // audio, audio and the input holds audio, video, audio as entries 3, 4 and 5, the new records
    // read from 4, 3 and 5.
    size_t used[AVMEDIA_TYPE_NB] = {};
    for (int j = 0; j < count; j++) {
      TOutputStreamRec *src = FOutputStreams[first + j];
      int type = src->St->codecpar->codec_type;
      // The join fails when this input has fewer streams of a type than the output needs, or when
      // an output stream has no input stream behind it, as with attachments and filter graphs.
      // Surplus streams of the input are ignored.
      if (src->SourceIndex < 0 || type < 0 || type >= AVMEDIA_TYPE_NB || used[type] >= byType[type].size()) {
        failed = true;
        break;
      }
      int istIndex = byType[type][used[type]++];
      auto *ost = new TOutputStreamRec;
      ost->FileIndex = src->FileIndex;
      ost->Index = src->Index;
      // The AVStream is shared with the first record and not created again, so the muxer sees one
      // continuous stream.
      ost->St = src->St;
      ost->Enc = src->Enc;
      ost->StreamCopy = src->StreamCopy;
      ost->FrameRate = src->FrameRate;
      ost->ForceFps = src->ForceFps;
      ost->TopFieldFirst = src->TopFieldFirst;
      ost->ForcedKeyFrames = src->ForcedKeyFrames;
      ost->MaxFrames = src->MaxFrames;
      ost->BsfText = src->BsfText;
      ost->AvFilter = src->AvFilter;
      ost->CopyInitialNonkeyframes = src->CopyInitialNonkeyframes;
      ost->CopyPriorStart = src->CopyPriorStart;
      ost->ApplyAspect = src->ApplyAspect;
      ost->Aspect = src->Aspect;
      ost->AudioChannelsMap = src->AudioChannelsMap;
      ost->LogFileName = src->LogFileName;
      // Leads back to the record of the first input that writes to the same stream.
      ost->JoinFirstOst = first + j;
      // Each record has a dictionary and a codec context of its own, because RemoveLastOutput
      // frees both for every record.
      ff::av_dict_copy(&ost->EncOpts, src->EncOpts, 0);
      ost->EncCtx = ff::avcodec_alloc_context3(src->Enc);
      if (!ost->EncCtx) {
        // This record is not in FOutputStreams yet, so the general cleanup would not find it and
        // it is freed here.
        ff::av_dict_free(&ost->EncOpts);
        delete ost;
        failed = true;
        break;
      }
      ost->EncCtx->codec_type = src->EncCtx->codec_type;
      ost->EncCtx->codec_id = src->EncCtx->codec_id;
      ost->EncCtx->flags = src->EncCtx->flags;
      ost->EncCtx->flags2 = src->EncCtx->flags2;
      ost->EncCtx->global_quality = src->EncCtx->global_quality;
      ost->EncCtx->codec_tag = src->EncCtx->codec_tag;
      ost->EncCtx->width = src->EncCtx->width;
      ost->EncCtx->height = src->EncCtx->height;
      ost->EncCtx->pix_fmt = src->EncCtx->pix_fmt;
      ost->EncCtx->sample_fmt = src->EncCtx->sample_fmt;
      ost->EncCtx->sample_rate = src->EncCtx->sample_rate;
      ff::av_channel_layout_copy(&ost->EncCtx->ch_layout, &src->EncCtx->ch_layout);
      ost->EncCtx->bits_per_raw_sample = src->EncCtx->bits_per_raw_sample;
      ost->SourceIndex = istIndex;
      ost->SyncIstIndex = istIndex;
      FInputStreams[istIndex]->Discard = false;
      FInputStreams[istIndex]->St->discard = AVDISCARD_NONE;
      FOutputStreams.push_back(ost);
    }
  }

  if (failed) {
    LastErrorMessage = "Cannot join files with diffrent steams state";
    FFLogger().Log(this, llError, LastErrorMessage);
    // Records added for earlier inputs lie behind OstIndex, so this call removes them along with
    // the first set. The join state is cleared afterwards, which allows another output to be
    // opened.
    RemoveLastOutput();
    FJoinMode = false;
    TCustomFFmpegOpt::Join = false;
    FStreamsPerInput = 0;
    ResetFileOptions(TFileReset::AfterOutput);
    return -1;
  }

  int64_t total = 0;
  for (TInputFile *file : FInputFiles)
    if (file->Duration > 0)
      total += file->Duration;
  // The inputs are played one after the other, so their lengths add up: 60 s, unknown and 30 s
  // give 90 s. If no length is known, -1 marks the total as unknown.
  FTotalDuration = total > 0 ? total : -1;
  ResetFileOptions(TFileReset::AfterOutput);
  return 0;
}

} // namespace halvex
