// Input stage of a task: opening an input file, its input streams and their decoders.
#include "engine/FFmpeg.h"

#include <cstring>

#include "engine/FFProtocol.h"
#include "engine/FFUtils.h"
#include "engine/FFRotation.h"
#include "engine/FFmpegInternal.h"

namespace halvex {

using namespace transcode;

namespace {

// A decoder named by -c: must exist and be of the stream's type.
const AVCodec *FindDecoderOrFail(TCustomFFmpeg &Task, const std::string &Name, AVMediaType Type,
                                 std::string &Error) {
  // Name may be that of a decoder or of a codec. The decoder lookup goes first, then the codec
  // descriptors: "dvd_subtitle" is no decoder name, but its descriptor leads to the decoder
  // "dvdsub". Null comes back with Error filled in, so the caller can release what it holds before
  // it raises the error.
  const AVCodec *codec = ff::avcodec_find_decoder_by_name(Name.c_str());
  if (!codec) {
    const AVCodecDescriptor *desc = ff::avcodec_descriptor_get_by_name(Name.c_str());
    if (desc)
      codec = ff::avcodec_find_decoder(desc->id);
  }
  if (!codec) {
    Error = Format("Unknown %s \"%s\"", "decoder", Name.c_str());
    return nullptr;
  }
  if (codec->type != Type) {
    Error = Format("Invalid %s type \"%s\"", "decoder", Name.c_str());
    return nullptr;
  }
  (void)Task;
  return codec;
}

} // namespace

AVFormatContext *TCustomFFmpeg::InputFormatContext(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FInputFiles.size()))
    return nullptr;
  return FInputFiles[Index]->Ctx;
}

// Opens FileName with the options gathered in FileOptions and returns its index in FInputFiles.
// Failures come in two forms: a negative AVERROR with nothing registered, or an exception through
// Fatal. The streams of a file are appended to FInputStreams as one block, which the conversion
// loop relies on when it computes IstIndex + stream number.
int TCustomFFmpeg::OpenInputFile(const std::string &FileName) {
  TFileOptions &o = FileOptions;
  LastErrorMessage.clear();
  for (size_t i = 0; i < FOutputFiles.size(); i++)
    if (!CheckOutputIsNoInput(FOutputFiles[i]->FinalPath.empty() ? FOutputFiles[i]->FileName
                                                                   : FOutputFiles[i]->FinalPath,
                              static_cast<int>(i), FileName, static_cast<int>(FInputFiles.size())))
      return AVERROR(EINVAL);

  const AVInputFormat *fileFormat = nullptr;
  if (!o.Format.empty()) {
    fileFormat = ff::av_find_input_format(o.Format.c_str());
    if (!fileFormat) {
      LastErrorMessage = Format("Unknown input format: \"%s\"", o.Format.c_str());
      FFLogger().Log(this, llFatal, LastErrorMessage);
      return AVERROR(EINVAL);
    }
  }

  AVFormatContext *ic = ff::avformat_alloc_context();
  if (!ic) {
    LastErrorMessage = "avformat_alloc_context() failed";
    FFLogger().Log(this, llFatal, LastErrorMessage);
    return AVERROR(ENOMEM);
  }

  // Demuxer options from the last -ar / -ac / -r / -s / -pix_fmt of the file.
  AVDictionary *formatOpts = nullptr;
  // A copy, since opening takes out the entries it recognises and FormatOpts must stay whole for
  // the next input.
  ff::av_dict_copy(&formatOpts, FormatOpts, 0);
  if (!o.AudioSampleRate.empty())
    ff::av_dict_set_int(&formatOpts, "sample_rate", o.AudioSampleRate.back().Value, 0);
  // channels and framerate are passed only when the demuxer named by -f declares such an option;
  // with no -f, fileFormat is null and both are left out. AV_OPT_SEARCH_FAKE_OBJ allows the search
  // on the class alone, as there is no demuxer instance yet.
  if (fileFormat && fileFormat->priv_class) {
    if (!o.AudioChannels.empty() &&
        ff::av_opt_find(const_cast<AVClass **>(&fileFormat->priv_class), "channels", nullptr, 0,
                        AV_OPT_SEARCH_FAKE_OBJ))
      ff::av_dict_set_int(&formatOpts, "channels", o.AudioChannels.back().Value, 0);
    if (!o.FrameRates.empty() &&
        ff::av_opt_find(const_cast<AVClass **>(&fileFormat->priv_class), "framerate", nullptr, 0,
                        AV_OPT_SEARCH_FAKE_OBJ))
      ff::av_dict_set(&formatOpts, "framerate", o.FrameRates.back().Value.c_str(), 0);
  }
  if (!o.FrameSizes.empty())
    ff::av_dict_set(&formatOpts, "video_size", o.FrameSizes.back().Value.c_str(), 0);
  if (!o.FramePixFmts.empty())
    ff::av_dict_set(&formatOpts, "pixel_format", o.FramePixFmts.back().Value.c_str(), 0);

  // Forced decoders by type (the last -c:v / -c:a / -c:s given without a finer specifier).
  struct TForced {
    const char *Spec;
    AVMediaType Type;
    AVCodecID *Target;
  } forced[] = {{"v", AVMEDIA_TYPE_VIDEO, &ic->video_codec_id},
                {"a", AVMEDIA_TYPE_AUDIO, &ic->audio_codec_id},
                {"s", AVMEDIA_TYPE_SUBTITLE, &ic->subtitle_codec_id}};
  for (auto &f : forced) {
    // The loop runs to the end so that the last match wins: with -c:v a -c:v b, b is taken. The
    // comparison is exact, so a specifier such as v:0 is not handled here but in the per-stream
    // pass after opening.
    const std::string *name = nullptr;
    for (const auto &item : o.CodecNames)
      if (item.Specifier == f.Spec)
        name = &item.Value;
    if (!name)
      continue;
    std::string error;
    const AVCodec *codec = FindDecoderOrFail(*this, *name, f.Type, error);
    if (!codec) {
      ff::av_dict_free(&formatOpts);
      ff::avformat_free_context(ic);
      Fatal(error);
    }
    *f.Target = codec->id;
  }

  ic->flags |= AVFMT_FLAG_NONBLOCK;
  // Opening and probing can block on a slow source, so the callback has to be in place before the
  // open call. The timeout is armed again before probing and before seeking.
  ic->interrupt_callback = FReadInterrupt;
  ArmReadTimeout();

  std::string url = FileNameToURL(FileName);
  int err = OpenInputWithProtocols(&ic, url, fileFormat, &formatOpts);
  if (err < 0) {
    ff::av_dict_free(&formatOpts);
    LastErrorMessage = FileName + ": " + ErrText(err);
    FFLogger().Log(this, llFatal, LastErrorMessage);
    return err;
  }
  // Demuxer options nobody took.
  if (const AVDictionaryEntry *left = ff::av_dict_get(formatOpts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    // The key is copied first because left points into the dictionary freed on the next line.
    // av_dict_free leaves formatOpts null, so the second free below has nothing to do.
    std::string key = left->key;
    ff::av_dict_free(&formatOpts);
    if (StrictOptions) {
      CloseInputWithProtocols(&ic);
      Fatal(Format("Option %s not found.", key.c_str()));
    }
    FFLogger().LogFmt(this, llError, "Option %s not found.", key.c_str());
  }
  ff::av_dict_free(&formatOpts);

  // Decoders forced per stream, before probing.
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVStream *st = ic->streams[i];
    const std::string *name = MatchPerStreamOpt(o.CodecNames, ic, st);
    if (name && *name != "copy") {
      std::string error;
      const AVCodec *codec = FindDecoderOrFail(*this, *name, st->codecpar->codec_type, error);
      if (!codec) {
        CloseInputWithProtocols(&ic);
        Fatal(error);
      }
      // Set before avformat_find_stream_info so that probing already works with the requested
      // codec. AddInputStreams looks the decoder up again for the actual decoding.
      st->codecpar->codec_id = codec->id;
    }
  }

  if (OnBeforeFindStreamInfo)
    OnBeforeFindStreamInfo(*this, ic);

  {
    std::vector<AVDictionary *> opts = FindStreamInfoOptions(ic);
    int origStreams = static_cast<int>(ic->nb_streams);
    ArmReadTimeout();
    err = ff::avformat_find_stream_info(ic, opts.empty() ? nullptr : opts.data());
    for (int i = 0; i < origStreams && i < static_cast<int>(opts.size()); i++)
      ff::av_dict_free(&opts[i]);
    if (err < 0) {
      LastErrorMessage = Format("%s: could not find codec parameters", FileName.c_str());
      FFLogger().Log(this, llFatal, LastErrorMessage);
      CloseInputWithProtocols(&ic);
      return err;
    }
  }

  // The seek target counts from the container's own start: -ss 10 in a file starting at 1.4 s
  // gives 11,400,000 microseconds. With no -ss it is just the start time, still needed for
  // TsOffset below.
  int64_t timestamp = o.StartTime;
  if (ic->start_time != AV_NOPTS_VALUE)
    timestamp += ic->start_time;
  if (o.StartTime != 0) {
    ArmReadTimeout();
    // The upper limit equals the target, so the demuxer is asked to land at or before it; pictures
    // and samples in between are removed after decoding by means of InputStartUs. If both seeks
    // fail, reading goes on from where it is.
    int ret = ff::avformat_seek_file(ic, -1, INT64_MIN, timestamp, timestamp, 0);
    if (ret < 0)
      ret = ff::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD);
    if (ret < 0)
      FFLogger().LogFmt(this, llWarning, "%s: could not seek to position %0.3f", FileName.c_str(),
                        static_cast<double>(timestamp) / AV_TIME_BASE);
  }

  int fileIndex = static_cast<int>(FInputFiles.size());
  auto *file = new TInputFile;
  file->Ctx = ic;
  file->IstIndex = static_cast<int>(FInputStreams.size());
  file->NbStreams = static_cast<int>(ic->nb_streams);
  // Added to packet times later, this makes the seek point zero: 11,400,000 - 11,400,000 = 0, plus
  // InputTsOffset if given. With CopyTs the source's own times are kept.
  file->TsOffset = o.InputTsOffset - (CopyTs ? 0 : timestamp);
  file->StartTime = o.StartTime;
  file->RateEmu = o.RateEmu != 0;
  file->FileName = FileName;
  file->Deinterlace = AddressAsksDeinterlace(FileName);
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0)
    file->Duration = std::max<int64_t>(0, ic->duration - o.StartTime);
  FInputFiles.push_back(file);

  try {
    AddInputStreams(ic, fileIndex);
  } catch (...) {
    // Undo the half-added input so the task stays consistent.
    while (static_cast<int>(FInputStreams.size()) > file->IstIndex) {
      // Streams leave from the back until the count is again the one noted in IstIndex, then the
      // file itself goes. The context is closed only after the stream records that point into it
      // are gone.
      TInputStreamRec *ist = FInputStreams.back();
      ff::avcodec_free_context(&ist->DecCtx);
      ff::av_dict_free(&ist->Opts);
      delete ist;
      FInputStreams.pop_back();
    }
    FInputFiles.pop_back();
    CloseInputWithProtocols(&file->Ctx);
    delete file;
    throw;
  }

  file->BurnSubtitleIndex = ChosenSubtitleStream(fileIndex, FileName);
  ff::av_dump_format(ic, fileIndex, FileName.c_str(), 0);
  if (file->Duration >= 0 && file->Duration > FLongestInput)
    FLongestInput = file->Duration;

  DumpAttachments(ic, fileIndex);
  // Comes last, as AddInputStreams and DumpAttachments still read FileOptions.
  ResetFileOptions(TFileReset::AfterInput);
  return fileIndex;
}

// Makes one TInputStreamRec per stream of Ctx, in stream order, and fills in decoder, options and
// the first expected picture or sample format. Errors leave by exception, and the caller undoes
// the records already added.
void TCustomFFmpeg::AddInputStreams(AVFormatContext *Ctx, int FileIndex) {
  TFileOptions &o = FileOptions;
  for (unsigned i = 0; i < Ctx->nb_streams; i++) {
    AVStream *st = Ctx->streams[i];
    AVCodecParameters *par = st->codecpar;
    auto *ist = new TInputStreamRec;
    ist->St = st;
    ist->FileIndex = FileIndex;
    // Streams start out discarded, both for the demuxer and for ProcessInput, so a stream has to
    // be switched on before its packets are used.
    ist->Discard = true;
    st->discard = AVDISCARD_ALL;
    // Appended before the first step that can raise an error, so the caller's undo finds the
    // record and frees it.
    FInputStreams.push_back(ist);

    if (const double *scale = MatchPerStreamOpt(o.TsScale, Ctx, st))
      ist->TsScale = *scale;
    if (const std::string *tag = MatchPerStreamOpt(o.CodecTags, Ctx, st)) {
      char *end = nullptr;
      // A tag is a number or four characters. strtoul stops at the first character it cannot use:
      // "avc1" fails at once and becomes MKTAG('a','v','c','1') = 0x31637661. The four added zero
      // bytes let a shorter tag be indexed up to t[3].
      unsigned long value = std::strtoul(tag->c_str(), &end, 0);
      if (end && *end) {
        std::string t = *tag + std::string(4, '\0');
        value = MKTAG(t[0], t[1], t[2], t[3]);
      }
      par->codec_tag = static_cast<uint32_t>(value);
    }

    const std::string *name = MatchPerStreamOpt(o.CodecNames, Ctx, st);
    if (name && *name != "copy") {
      std::string error;
      ist->Dec = FindDecoderOrFail(*this, *name, par->codec_type, error);
      if (!ist->Dec)
        Fatal(error);
    } else {
      // May be null for a codec without a decoder. That is accepted here, since a stream that is
      // only copied needs none; InitInputStreamDecoder reports it when decoding is asked for.
      ist->Dec = ff::avcodec_find_decoder(par->codec_id);
    }
    ist->Opts = FilterCodecOptions(CodecOpts, par->codec_id, Ctx, st, ist->Dec);

    ist->DecCtx = ff::avcodec_alloc_context3(ist->Dec);
    if (!ist->DecCtx)
      Fatal("Error allocating the decoder context");
    if (ff::avcodec_parameters_to_context(ist->DecCtx, par) < 0)
      Fatal("Error initializing the decoder context");
    ist->DecCtx->pkt_timebase = st->time_base;

    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      // A stream stored with a rotation is decoded upright unless -noautorotate says otherwise.
      const int *autoRotate = MatchPerStreamOpt(o.AutoRotate, Ctx, st);
      ist->Rotation = !autoRotate || *autoRotate ? StreamRotation(st) : 0;
      // These values are what SendDecodedVideo compares each picture with. They must describe the
      // picture after turning, or the first one would already count as a change and rebuild the
      // filter graph.
      UprightSize(ist->Rotation, par->width, par->height, ist->ResampleWidth, ist->ResampleHeight);
      ist->ResamplePixFmt = par->format;
      if (const std::string *rate = MatchPerStreamOpt(o.FrameRates, Ctx, st)) {
        if (ff::av_parse_video_rate(&ist->FrameRate, rate->c_str()) < 0)
          Fatal(Format("Error parsing framerate %s.", rate->c_str()));
      }
      if (const int *top = MatchPerStreamOpt(o.TopFieldFirst, Ctx, st))
        ist->TopFieldFirst = *top;
      ist->DecCtx->framerate = ist->FrameRate.num ? ist->FrameRate : st->avg_frame_rate;
      break;
    }
    case AVMEDIA_TYPE_AUDIO: {
      // Some sources give only a channel count. The default layout for it is used if it is a
      // native one (2 channels become stereo); otherwise the layout stays unspecified.
      if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels > 0) {
        int channels = par->ch_layout.nb_channels;
        AVChannelLayout guessed{};
        ff::av_channel_layout_default(&guessed, channels);
        if (guessed.order == AV_CHANNEL_ORDER_NATIVE) {
          ff::av_channel_layout_uninit(&ist->DecCtx->ch_layout);
          ff::av_channel_layout_copy(&ist->DecCtx->ch_layout, &guessed);
          FFLogger().LogFmt(this, llWarning, "Guessed Channel Layout for  Input Stream #%d.%d : %s", FileIndex, i,
                            LayoutText(guessed).c_str());
        }
        ff::av_channel_layout_uninit(&guessed);
      }
      ist->ResampleSampleFmt = ist->DecCtx->sample_fmt;
      ist->ResampleSampleRate = ist->DecCtx->sample_rate;
      ist->ResampleChannels = ist->DecCtx->ch_layout.nb_channels;
      ff::av_channel_layout_copy(&ist->ResampleLayout, &ist->DecCtx->ch_layout);
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      if (const int *fix = MatchPerStreamOpt(o.FixSubDuration, Ctx, st))
        ist->FixSubDuration = *fix;
      break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
      break;
    default:
      Fatal("Never occur");
    }
  }
}

// Returns an index into FInputStreams, not a stream number of the file, or -1. A DVD subtitle
// stream whose id equals the asked one wins; otherwise the first DVD subtitle stream of the file
// is taken.
int TCustomFFmpeg::ChosenSubtitleStream(int FileIndex, const std::string &FileName) const {
  const int id = AddressSubtitleID(FileName);
  if (id == AddressNoSubtitleID)
    return -1;
  // The title stream carries only the chosen subtitle; its stream id is the subpicture number.
  const TInputFile *file = FInputFiles[static_cast<size_t>(FileIndex)];
  int first = -1;
  for (int i = 0; i < file->NbStreams; i++) {
    const AVStream *st = FInputStreams[static_cast<size_t>(file->IstIndex + i)]->St;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE)
      continue;
    if (st->id == id)
      return file->IstIndex + i;
    if (first < 0)
      first = file->IstIndex + i;
  }
  return first;
}

void TCustomFFmpeg::DumpAttachments(AVFormatContext *Ctx, int FileIndex) {
  TFileOptions &o = FileOptions;
  for (const auto &item : o.DumpAttachment) {
    for (unsigned i = 0; i < Ctx->nb_streams; i++) {
      AVStream *st = Ctx->streams[i];
      if (CheckStreamSpecifier(Ctx, st, item.Specifier) <= 0)
        continue;
      if (st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT)
        continue;
      // The content of an attachment is held in the extradata of its codec parameters, so no
      // packet has to be read for it.
      if (!st->codecpar->extradata_size) {
        FFLogger().LogFmt(this, llWarning, "No extradata to dump in stream #%d:%d.", FileIndex, i);
        continue;
      }
      std::string fileName = item.Value;
      if (fileName.empty()) {
        const AVDictionaryEntry *e = ff::av_dict_get(st->metadata, "filename", nullptr, 0);
        if (e)
          fileName = e->value;
      }
      if (fileName.empty())
        Fatal(Format("No filename specified and no \"filename\" tag in stream #%d:%d.", FileIndex, i));
      // Never overwrite an existing file unless -y was given.
      if (!FileOverwrite) {
        if (std::FILE *existing = std::fopen(fileName.c_str(), "rb")) {
          std::fclose(existing);
          Fatal(Format("File '%s' already exists.", fileName.c_str()));
        }
      }
      std::FILE *out = std::fopen(fileName.c_str(), "wb");
      if (!out)
        Fatal(Format("Could not open file %s for writing.", fileName.c_str()));
      std::fwrite(st->codecpar->extradata, 1, st->codecpar->extradata_size, out);
      std::fclose(out);
    }
  }
}

// Opens the decoder of one stream if it is to be decoded, and resets the time prediction in either
// case. A failure returns a negative code with the reason in Error.
int TCustomFFmpeg::InitInputStreamDecoder(int IstIndex, std::string &Error) {
  TInputStreamRec *ist = FInputStreams[IstIndex];
  if (ist->DecodingNeeded) {
    const AVCodec *codec = ist->Dec;
    if (!codec) {
      Error = Format("Decoder (codec %s) not found for input stream #%d:%d",
                     ff::avcodec_get_name(ist->St->codecpar->codec_id), ist->FileIndex, ist->St->index);
      return AVERROR(EINVAL);
    }
    if (!ff::av_dict_get(ist->Opts, "threads", nullptr, 0))
      ff::av_dict_set(&ist->Opts, "threads", "auto", 0);
    if (ff::avcodec_open2(ist->DecCtx, codec, &ist->Opts) < 0) {
      Error = Format("Error while opening decoder for input stream #%d:%d", ist->FileIndex, ist->St->index);
      return AVERROR(EINVAL);
    }
    // Set before the check for leftovers, so that CloseDecoder also frees the context when
    // StrictOptions turns an unknown option into an error. avcodec_open2 has removed the options
    // it knew; what is left was not recognised.
    ist->DecoderOpened = true;
    if (const AVDictionaryEntry *left = ff::av_dict_get(ist->Opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
      if (StrictOptions) {
        Error = Format("Option %s not found.", left->key);
        return AVERROR(EINVAL);
      }
      FFLogger().LogFmt(this, llError, "Option %s not found.", left->key);
    }
    if (!ist->DecodedFrame)
      ist->DecodedFrame = ff::av_frame_alloc();
    if (!ist->FilterFrame)
      ist->FilterFrame = ff::av_frame_alloc();
    if (!ist->DecodedFrame || !ist->FilterFrame) {
      Error = "av_frame_alloc() failed";
      return AVERROR(ENOMEM);
    }
  }
  // Unset values make ProcessInputPacket start the prediction afresh with its next call.
  ist->NextPts = AV_NOPTS_VALUE;
  ist->NextDts = AV_NOPTS_VALUE;
  ist->SawFirstTs = false;
  return 0;
}

// Can be called repeatedly, as each part is done only while its flag is set. A context that was
// allocated but not opened is left to Cleanup.
void TCustomFFmpeg::CloseDecoder(TInputStreamRec *Ist) {
  if (Ist->DecCtx && Ist->DecoderOpened) {
    ff::avcodec_free_context(&Ist->DecCtx);
    Ist->DecoderOpened = false;
  }
  if (Ist->HasPrevSub) {
    ff::avsubtitle_free(&Ist->PrevSub);
    Ist->HasPrevSub = false;
  }
}

} // namespace halvex
