// Filter stage of a task: the simple filter graph of each encoded stream and the complex graphs
// of -filter_complex, built from buffer sources and sinks.
//
// The engine's own picture filters ("nativeeq", "nativehue", "rotate") cannot live inside a
// libavfilter graph; a simple chain that names them is run in segments, with the engine filters
// between the libavfilter parts. TEngineFilterChain (FFEngineFilters.h) decides the split.
#include "engine/FFmpeg.h"

#include <cstring>

#include "engine/FFEngineFilters.h"
#include "engine/FFRotation.h"
#include "engine/FFmpegInternal.h"

namespace halvex {

using namespace transcode;

namespace {

// Throws FFmpegException-compatible errors through the caller; returns the created filter.
int CreateFilter(AVFilterContext **Out, const char *Filter, const std::string &Name, const std::string &Args,
                 AVFilterGraph *Graph) {
  // The lookup goes by name, so a libavfilter built without this filter yields
  // AVERROR_FILTER_NOT_FOUND here. The callers turn a negative code into Fatal with their own
  // text.
  const AVFilter *f = ff::avfilter_get_by_name(Filter);
  if (!f)
    return AVERROR_FILTER_NOT_FOUND;
  // The graph owns the new filter and frees it with itself, so callers hold only a borrowed
  // pointer. Empty Args go in as null, which leaves the filter at its defaults.
  return ff::avfilter_graph_create_filter(Out, f, Name.c_str(), Args.empty() ? nullptr : Args.c_str(), nullptr,
                                          Graph);
}

// {"s16", "fltp"} with '|' gives "s16|fltp", the list form the format and aformat options take. An
// empty vector gives an empty string.
std::string JoinList(const std::vector<std::string> &Items, char Sep) {
  std::string text;
  for (const auto &item : Items) {
    if (!text.empty())
      text += Sep;
    text += item;
  }
  return text;
}

} // namespace

// A null Fg is accepted, as is a simple graph whose output has no stream yet; both get the bicubic
// default.
int64_t TCustomFFmpeg::GraphSwsFlags(const TFilterGraph *Fg) const {
  // A simple graph scales for its one output; the scalers a complex graph inserts keep the
  // library's flags, as the ffmpeg tool leaves them.
  if (Fg && Fg->Simple() && !Fg->Outputs.empty() && Fg->Outputs[0]->Ost)
    return Fg->Outputs[0]->Ost->SwsFlags;
  return SWS_BICUBIC;
}

bool TCustomFFmpeg::IstInFilterGraph(TFilterGraph *Fg, TInputStreamRec *Ist) const {
  for (TInputFilter *ifl : Fg->Inputs)
    if (ifl->Ist == Ist)
      return true;
  return false;
}

// Records only which stream feeds which; the libavfilter graph itself is built by
// ConfigureFilterGraph. The filter records are reachable from the graph and from the streams, but
// the graph owns them, and FreeFilterGraphs clears the stream side.
void TCustomFFmpeg::InitSimpleFilterGraph(TInputStreamRec *Ist, TOutputStreamRec *Ost) {
  auto *fg = new TFilterGraph;
  // Taken before the push_back below, so the index equals the graph's position in FFilterGraphs.
  fg->Index = static_cast<int>(FFilterGraphs.size());
  auto *ofl = new TOutputFilter;
  ofl->Ost = Ost;
  ofl->Graph = fg;
  Ost->Filter = ofl;
  fg->Outputs.push_back(ofl);
  auto *ifl = new TInputFilter;
  ifl->Ist = Ist;
  ifl->Graph = fg;
  fg->Inputs.push_back(ifl);
  Ist->Filters.push_back(ifl);
  FFilterGraphs.push_back(fg);
}

// Parses the description once to learn its open pads. Each open input is bound to an input stream
// straight away, by label or by type, while open outputs are stored unbound. Fg->Inputs and
// Fg->Outputs keep the order of the parse, which ConfigureFilterGraph relies on when it parses the
// same text again.
void TCustomFFmpeg::InitComplexFilterGraph(TFilterGraph *Fg) {
  AVFilterGraph *graph = ff::avfilter_graph_alloc();
  if (!graph)
    Fatal("Error allocating the filter graph.");
  AVFilterInOut *inputs = nullptr, *outputs = nullptr;
  int ret = ff::avfilter_graph_parse2(graph, Fg->GraphDesc.c_str(), &inputs, &outputs);
  if (ret < 0) {
    // Nothing has been stored in Fg yet, so the graph has to be released here before Fatal leaves
    // the function.
    ff::avfilter_graph_free(&graph);
    Fatal(Format("Error configuring filters: %s", ErrText(ret).c_str()));
  }
  for (AVFilterInOut *cur = inputs; cur; cur = cur->next) {
    AVMediaType type = ff::avfilter_pad_get_type(cur->filter_ctx->input_pads, cur->pad_idx);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
      ff::avfilter_inout_free(&inputs);
      ff::avfilter_inout_free(&outputs);
      ff::avfilter_graph_free(&graph);
      Fatal("Only video and audio filters supported currently.");
    }
    TInputStreamRec *ist = nullptr;
    if (cur->name) {
      // [file:specifier]
      char *end = nullptr;
      // "0:v:1" gives index 0 and leaves end at the colon, so the specifier becomes "v:1"; a plain
      // "1" gives index 1 and an empty specifier. With a label such as "logo" no digit is
      // consumed, end stays at the start of the name, and the label is refused.
      long fileIdx = std::strtol(cur->name, &end, 10);
      if (fileIdx < 0 || fileIdx >= static_cast<long>(FInputFiles.size()) || end == cur->name) {
        std::string name = cur->name;
        ff::avfilter_inout_free(&inputs);
        ff::avfilter_inout_free(&outputs);
        ff::avfilter_graph_free(&graph);
        Fatal(Format("Invalid file index %d in filtergraph description %s.", static_cast<int>(fileIdx),
                     Fg->GraphDesc.c_str()));
      }
      std::string spec = *end == ':' ? end + 1 : end;
      AVFormatContext *ic = FInputFiles[fileIdx]->Ctx;
      for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream *st = ic->streams[i];
        // The type is compared before the specifier, so a label that would also match streams of
        // another type still binds to the first one that fits the pad.
        if (st->codecpar->codec_type != type)
          continue;
        if (CheckStreamSpecifier(ic, st, spec) == 1) {
          // FInputStreams is one flat list over all input files; IstIndex is where this file's
          // streams begin. With IstIndex 2, stream 1 of the file is entry 3.
          ist = FInputStreams[FInputFiles[fileIdx]->IstIndex + i];
          break;
        }
      }
      if (!ist) {
        ff::avfilter_inout_free(&inputs);
        ff::avfilter_inout_free(&outputs);
        ff::avfilter_graph_free(&graph);
        Fatal(Format("Stream specifier \"%s\" in filtergraph description %s matches no streams.", spec.c_str(),
                     Fg->GraphDesc.c_str()));
      }
    } else {
      // The first unused stream of the pad's type.
      for (TInputStreamRec *candidate : FInputStreams)
        if (candidate->St->codecpar->codec_type == type && candidate->Discard) {
          ist = candidate;
          break;
        }
      if (!ist) {
        // cur belongs to the inputs list and its filter to the graph, so the pad number and filter
        // name are copied out before both are freed.
        int pad = cur->pad_idx;
        std::string filterName = cur->filter_ctx->name;
        ff::avfilter_inout_free(&inputs);
        ff::avfilter_inout_free(&outputs);
        ff::avfilter_graph_free(&graph);
        Fatal(Format("Cannot find a matching stream for unlabeled input pad %d on filter %s", pad,
                     filterName.c_str()));
      }
    }
    // Clearing Discard also marks the stream as taken: a second unlabeled pad of the same type
    // moves on to the next unused stream. A labeled pad does not look at Discard, so several
    // labels may share one stream.
    ist->Discard = false;
    ist->St->discard = AVDISCARD_NONE;
    ist->DecodingNeeded = true; // the graph takes decoded frames
    auto *ifl = new TInputFilter;
    ifl->Ist = ist;
    ifl->Graph = Fg;
    Fg->Inputs.push_back(ifl);
    ist->Filters.push_back(ifl);
  }
  // The outputs stay open until -map binds them; keep their description.
  for (AVFilterInOut *cur = outputs; cur;) {
    // Each entry is cut out of the list before it is stored. avfilter_inout_free releases a whole
    // chain, so an entry still linked to its neighbours would take them along when its own OutTmp
    // is freed.
    AVFilterInOut *next = cur->next;
    cur->next = nullptr;
    auto *ofl = new TOutputFilter;
    ofl->Graph = Fg;
    ofl->OutTmp = cur;
    Fg->Outputs.push_back(ofl);
    cur = next;
  }
  ff::avfilter_inout_free(&inputs);
  // The parse graph is only for discovery; ConfigureFilterGraph builds the real one. The open
  // outputs reference its filters, so keep it as the graph until then.
  Fg->Graph = graph;
}

// Builds the source side of one open input: buffer or abuffer, then the helper filters the options
// ask for, then the link to the pad. The source arguments come from the stream's Resample fields,
// so these must describe the frames to be fed before the graph is configured.
void TCustomFFmpeg::ConfigureInputFilter(TFilterGraph *Fg, TInputFilter *Ifilter, AVFilterInOut *In) {
  TInputStreamRec *ist = Ifilter->Ist;
  AVStream *st = ist->St;
  AVFilterContext *last = nullptr;
  int ret;
  AVMediaType type = ff::avfilter_pad_get_type(In->filter_ctx->input_pads, In->pad_idx);
  if (type != st->codecpar->codec_type)
    Fatal(Format("Stream #%d:%d does not match the type of the filter input.", ist->FileIndex, st->index));

  if (type == AVMEDIA_TYPE_VIDEO) {
    // A forced input rate replaces the container's timing: at 25/1 the time base becomes 1/25, and
    // setpts=N then numbers the pictures 0, 1, 2, so each one lasts exactly one frame period.
    AVRational tb = ist->FrameRate.num ? av_inv_q(ist->FrameRate) : st->time_base;
    AVRational fr = ist->FrameRate.num ? ist->FrameRate : ff::av_guess_frame_rate(FInputFiles[ist->FileIndex]->Ctx, st, nullptr);
    AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
    // A zero denominator is not a valid ratio for the buffer source; 0/1 is the library's way of
    // saying the aspect is unknown.
    if (!sar.den)
      sar = AVRational{0, 1};
    sar = UprightSampleAspect(ist->Rotation, sar);
    // The format noted for the stream's frames wins over the decoder context's. Without either, -1
    // is passed, which is AV_PIX_FMT_NONE.
    int pixFmt = ist->ResamplePixFmt >= 0 ? ist->ResamplePixFmt : (ist->DecCtx ? ist->DecCtx->pix_fmt : -1);
    std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ist->ResampleWidth,
                              ist->ResampleHeight, pixFmt, tb.num, tb.den, sar.num, sar.den);
    if (fr.num && fr.den)
      args += Format(":frame_rate=%d/%d", fr.num, fr.den);
    if (Fg->Engine) {
      // The pictures reach this graph from the engine filters (the input -r runs in front of them).
      if (!Fg->Engine->Configure(args, ist->FrameRate.num ? "setpts=N" : "", GraphSwsFlags(Fg)))
        Fatal(Fg->Engine->ErrorText());
      // The engine filters get the original source description first. The libavfilter graph behind
      // them is then opened with what they put out, so Configure has to succeed before
      // TailSourceArgs is read.
      args = Fg->Engine->TailSourceArgs();
    }
    std::string name = Format("graph %d input from stream %d:%d", Fg->Index, ist->FileIndex, st->index);
    ret = CreateFilter(&Ifilter->Filter, "buffer", name, args, Fg->Graph);
    if (ret < 0)
      Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
    last = Ifilter->Filter;
    // With an engine chain the same setpts=N was already handed to Configure, so it is not applied
    // a second time here.
    if (ist->FrameRate.num && !Fg->Engine) {
      AVFilterContext *setpts = nullptr;
      name = Format("force CFR for input from stream %d:%d", ist->FileIndex, st->index);
      if ((ret = CreateFilter(&setpts, "setpts", name, "N", Fg->Graph)) < 0 ||
          (ret = ff::avfilter_link(last, 0, setpts, 0)) < 0)
        Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
      last = setpts;
    }
  } else {
    // With a time base of 1/rate one tick is one sample: at 48000 Hz a block of 1024 samples
    // advances the timestamp by 1024.
    int rate = ist->ResampleSampleRate;
    std::string layout;
    // Only a native-order layout has a plain channel mask, for example 0x3 for stereo. For the
    // other orders just the channel count is passed.
    if (ist->ResampleLayout.order == AV_CHANNEL_ORDER_NATIVE)
      layout = Format("channel_layout=0x%llx", static_cast<unsigned long long>(ist->ResampleLayout.u.mask));
    else
      layout = Format("channels=%d", ist->ResampleChannels);
    std::string args =
        Format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s:", 1, rate, rate,
               ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(ist->ResampleSampleFmt))) +
        layout;
    std::string name = Format("graph %d input from stream %d:%d", Fg->Index, ist->FileIndex, st->index);
    ret = CreateFilter(&Ifilter->Filter, "abuffer", name, args, Fg->Graph);
    if (ret < 0)
      Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
    last = Ifilter->Filter;

    // Appends one filter behind last and moves last on, so the call order below is the processing
    // order: -async resampling first, then the volume.
    auto autoInsert = [&](const char *optName, const char *filterName, const std::string &filterArgs) {
      AVFilterContext *f = nullptr;
      std::string n = Format("graph %d %s for input stream %d:%d", Fg->Index, filterName, ist->FileIndex, st->index);
      FFLogger().LogFmt(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", optName, filterName,
                        filterArgs.c_str());
      int r = CreateFilter(&f, filterName, n, filterArgs, Fg->Graph);
      if (r < 0 || (r = ff::avfilter_link(last, 0, f, 0)) < 0)
        Fatal(Format("Error opening filters! %s", ErrText(r).c_str()));
      last = f;
    };
    if (AudioSyncMethod > 0) {
      std::string a = Format("min_comp=0.001:min_hard_comp=%f", AudioDriftThreshold);
      // Values above 1 are a number of samples per second, which the filter wants as a fraction of
      // the rate: 1000 at 48000 Hz becomes max_soft_comp=0.020833. The value 1 leaves this limit
      // at the filter's default.
      if (AudioSyncMethod > 1)
        a += Format(":max_soft_comp=%f", AudioSyncMethod / static_cast<double>(rate));
      autoInsert("-async", "aresample", a);
    }
    // 256 means unchanged volume, so no filter is inserted for it; 128 becomes 0.500000, half the
    // amplitude.
    if (AudioVolume != 256) {
      autoInsert("-vol", "volume", Format("%f", AudioVolume / 256.0));
    }
  }
  // last is now the source itself or the final helper filter, and it feeds the open pad of the
  // parsed chain.
  ret = ff::avfilter_link(last, 0, In->filter_ctx, In->pad_idx);
  if (ret < 0)
    Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
}

// Closes one open output. Video passes scale, format and trim before the sink, audio passes pan,
// aformat and trim; steps that are not needed are left out. The sink is created first but linked
// last, so everything in between works on frames before they reach it.
void TCustomFFmpeg::ConfigureOutputFilter(TFilterGraph *Fg, TOutputFilter *Ofilter, AVFilterInOut *Out) {
  TOutputStreamRec *ost = Ofilter->Ost;
  AVCodecContext *enc = ost->EncCtx;
  AVMediaType type = ff::avfilter_pad_get_type(Out->filter_ctx->output_pads, Out->pad_idx);
  AVFilterContext *last = Out->filter_ctx;
  int pad = Out->pad_idx;
  int ret;
  std::string name = Format("output stream %d:%d", ost->FileIndex, ost->Index);
  // Extends the chain by one filter. Only the first link leaves from the parsed filter's own pad,
  // which may be, say, output 1 of a split; every filter added here has a single output, hence pad
  // 0 afterwards.
  auto link = [&](AVFilterContext *f) {
    int r = ff::avfilter_link(last, pad, f, 0);
    if (r < 0)
      Fatal(Format("Error opening filters! %s", ErrText(r).c_str()));
    last = f;
    pad = 0;
  };
  // The output's -ss and -t cut inside the graph, at the exact picture and sample: frames only
  // reach the sink in whole blocks of the encoder's frame size, so a cut made after the sink could
  // only fall on a block boundary. The last block before the end comes out short.
  auto linkTrim = [&](bool Video) {
    TOutputFile *of = FOutputFiles[ost->FileIndex];
    // Without a start or a length to cut there is no trim filter at all, and the previous filter
    // links directly to the sink.
    if (of->RecordingTime == INT64_MAX && of->StartTime == 0)
      return;
    const char *filter = Video ? "trim" : "atrim";
    std::string trimName = Format("trim for output stream %d:%d", ost->FileIndex, ost->Index);
    const AVFilter *f = ff::avfilter_get_by_name(filter);
    // Allocated without initialising, because the limits are set as integer options below and have
    // to be in place before avfilter_init_str runs.
    AVFilterContext *trim = f ? ff::avfilter_graph_alloc_filter(Fg->Graph, f, trimName.c_str()) : nullptr;
    if (!trim)
      Fatal(Format("Error opening filters! %s", ErrText(f ? AVERROR(ENOMEM) : AVERROR_FILTER_NOT_FOUND).c_str()));
    // A merged output's later parts carry on the first part's timeline: there the end is a point
    // on that timeline, so that -t counts over the whole output.
    const bool laterPart = ost->JoinFirstOst >= 0;
    // Times are in microseconds. With a start of 10 s and a length of 5 s, a normal output gets
    // durationi=5000000, counted from the first frame kept. A later part gets endi=15000000, a
    // fixed point on the shared timeline.
    if (of->RecordingTime != INT64_MAX && of->RecordingTime > 0 &&
        (ret = laterPart ? ff::av_opt_set_int(trim, "endi", of->StartTime + of->RecordingTime, AV_OPT_SEARCH_CHILDREN)
                         : ff::av_opt_set_int(trim, "durationi", of->RecordingTime, AV_OPT_SEARCH_CHILDREN)) < 0)
      Fatal(Format("Error configuring the %s filter", filter));
    if (of->StartTime != 0 && (ret = ff::av_opt_set_int(trim, "starti", of->StartTime, AV_OPT_SEARCH_CHILDREN)) < 0)
      Fatal(Format("Error configuring the %s filter", filter));
    if ((ret = ff::avfilter_init_str(trim, nullptr)) < 0)
      Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
    link(trim);
  };

  if (type == AVMEDIA_TYPE_VIDEO) {
    ret = CreateFilter(&Ofilter->Filter, "buffersink", name, "", Fg->Graph);
    if (ret < 0)
      Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
    // No scaler is added when the encoder has no size yet. If only one side is set, the other goes
    // in as 0, which the scale filter reads as the input's size.
    if (enc->width || enc->height) {
      AVFilterContext *scale = nullptr;
      std::string args = Format("%d:%d:flags=0x%X", enc->width, enc->height, static_cast<unsigned>(ost->SwsFlags));
      if ((ret = CreateFilter(&scale, "scale", Format("scaler for output stream %d:%d", ost->FileIndex, ost->Index),
                              args, Fg->Graph)) < 0)
        Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
      link(scale);
    }
    // The pixel formats the encoder takes (the requested one, when it is acceptable).
    std::vector<std::string> fmts;
    if (enc->pix_fmt != AV_PIX_FMT_NONE) {
      AVPixelFormat chosen = enc->pix_fmt;
      if (ost->Enc && ost->Enc->pix_fmts) {
        bool listed = false;
        for (const AVPixelFormat *p = ost->Enc->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
          listed |= *p == chosen;
        if (!listed) {
          // The closest format of the encoder's list replaces an unsupported request, so the
          // format filter is never given something the encoder would refuse on opening.
          AVPixelFormat best = ff::avcodec_find_best_pix_fmt_of_list(ost->Enc->pix_fmts, chosen, 0, nullptr);
          FFLogger().LogFmt(this, llWarning, "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'",
                            ff::av_get_pix_fmt_name(chosen), ost->Enc->name, ff::av_get_pix_fmt_name(best));
          chosen = best;
        }
      }
      fmts.push_back(ff::av_get_pix_fmt_name(chosen));
    } else if (ost->Enc && ost->Enc->pix_fmts) {
      // Without a requested format the whole list is offered, and the graph picks from it during
      // configuration, ideally the format the pictures already have.
      for (const AVPixelFormat *p = ost->Enc->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
        fmts.push_back(ff::av_get_pix_fmt_name(*p));
    }
    // An encoder that publishes no list and has no format set leaves fmts empty; the pictures then
    // go on in whatever format the graph settles on.
    if (!fmts.empty()) {
      AVFilterContext *format = nullptr;
      if ((ret = CreateFilter(&format, "format",
                              Format("pixel format for output stream %d:%d", ost->FileIndex, ost->Index),
                              JoinList(fmts, '|'), Fg->Graph)) < 0)
        Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
      link(format);
    }
    linkTrim(true);
    link(Ofilter->Filter);
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    ret = CreateFilter(&Ofilter->Filter, "abuffersink", name, "", Fg->Graph);
    if (ret < 0)
      Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
    // A bare channel count has no layout name to hand to aformat, so the default layout for that
    // count is put in: 2 channels become stereo. The count is saved first because uninit clears
    // the structure.
    if (enc->ch_layout.nb_channels > 0 && enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      int channels = enc->ch_layout.nb_channels;
      ff::av_channel_layout_uninit(&enc->ch_layout);
      ff::av_channel_layout_default(&enc->ch_layout, channels);
    }
    if (!ost->AudioChannelsMap.empty()) {
      // -map_channel: a pan filter picks the input channels in order (-1 = silence).
      std::string args = Format("0x%llx", static_cast<unsigned long long>(0));
      AVChannelLayout outLayout{};
      ff::av_channel_layout_default(&outLayout, static_cast<int>(ost->AudioChannelsMap.size()));
      args = LayoutText(outLayout);
      // A map of {1, -1} yields a stereo layout followed by "|c0=c1|c1=0*c0": the left output
      // takes input channel 1 and the right one is channel 0 multiplied by zero. The map's size
      // sets the number of output channels.
      for (size_t i = 0; i < ost->AudioChannelsMap.size(); i++)
        args += ost->AudioChannelsMap[i] < 0 ? Format("|c%zu=0*c0", i)
                                             : Format("|c%zu=c%d", i, ost->AudioChannelsMap[i]);
      ff::av_channel_layout_uninit(&outLayout);
      AVFilterContext *pan = nullptr;
      if ((ret = CreateFilter(&pan, "pan", Format("pan for output stream %d:%d", ost->FileIndex, ost->Index), args,
                              Fg->Graph)) < 0)
        Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
      link(pan);
    }
    std::string args;
    // Sample format, rate and layout follow the same rule: a value set on the encoder context is
    // the only one allowed, otherwise the encoder's list is offered, and without a list the
    // property stays unrestricted.
    if (enc->sample_fmt != AV_SAMPLE_FMT_NONE) {
      args += Format("sample_fmts=%s:", ff::av_get_sample_fmt_name(enc->sample_fmt));
    } else if (ost->Enc && ost->Enc->sample_fmts) {
      std::vector<std::string> list;
      for (const AVSampleFormat *p = ost->Enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
        list.push_back(ff::av_get_sample_fmt_name(*p));
      args += "sample_fmts=" + JoinList(list, '|') + ":";
    }
    if (enc->sample_rate) {
      args += Format("sample_rates=%d:", enc->sample_rate);
    } else if (ost->Enc && ost->Enc->supported_samplerates) {
      std::vector<std::string> list;
      // This list ends with a zero rate, while the layout list below ends with an entry that has
      // no channels.
      for (const int *p = ost->Enc->supported_samplerates; *p; p++)
        list.push_back(std::to_string(*p));
      args += "sample_rates=" + JoinList(list, '|') + ":";
    }
    if (enc->ch_layout.nb_channels > 0) {
      args += "channel_layouts=" + LayoutText(enc->ch_layout) + ":";
    } else if (ost->Enc && ost->Enc->ch_layouts) {
      std::vector<std::string> list;
      for (const AVChannelLayout *p = ost->Enc->ch_layouts; p->nb_channels; p++)
        list.push_back(LayoutText(*p));
      args += "channel_layouts=" + JoinList(list, '|') + ":";
    }
    if (!args.empty()) {
      // Each piece above ends in a colon, so the last one is dropped:
      // "sample_fmts=s16:sample_rates=44100:" loses only its final character.
      args.pop_back();
      AVFilterContext *format = nullptr;
      if ((ret = CreateFilter(&format, "aformat",
                              Format("audio format for output stream %d:%d", ost->FileIndex, ost->Index), args,
                              Fg->Graph)) < 0)
        Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));
      link(format);
    }
    linkTrim(false);
    link(Ofilter->Filter);
  } else {
    Fatal("Only video and audio filters supported currently.");
  }
}

// Builds the runnable graph from scratch and may be called again for the same Fg: the old graph
// goes with all its filters, and the Filter pointers of the inputs and outputs are replaced by new
// ones. Nobody may keep a filter context across this call.
void TCustomFFmpeg::ConfigureFilterGraph(TFilterGraph *Fg) {
  bool simple = Fg->Simple();
  // The open outputs of a complex graph refer to the parse graph: keep their labels only.
  std::vector<std::string> outLabels;
  if (!simple)
    for (TOutputFilter *ofl : Fg->Outputs)
      outLabels.push_back(ofl->OutTmp && ofl->OutTmp->name ? ofl->OutTmp->name : "");
  // The stored entries point at filters of the parse graph, so they are released together with it.
  // Freeing also sets OutTmp to null, which makes a second run harmless.
  for (TOutputFilter *ofl : Fg->Outputs)
    ff::avfilter_inout_free(&ofl->OutTmp);
  ff::avfilter_graph_free(&Fg->Graph);
  Fg->Graph = ff::avfilter_graph_alloc();
  if (!Fg->Graph)
    Fatal("Error allocating the filter graph.");

  std::string desc = Fg->GraphDesc;
  if (simple) {
    TOutputStreamRec *ost = Fg->Outputs[0]->Ost;
    // An empty chain is replaced by null or anull, which pass frames through unchanged, so that
    // the parser still finds one open input and one open output.
    desc = ost->AvFilter;
    if (desc.empty())
      desc = ost->St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
    // Engine filters run in code in front of this graph, which keeps the rest of the chain.
    delete Fg->Engine;
    // Cleared right after the delete, because the new chain may name no engine filter, and
    // ConfigureInputFilter tests this pointer.
    Fg->Engine = nullptr;
    if (ChainUsesEngineFilter(desc)) {
      Fg->Engine = new TEngineFilterChain(this);
      if (!Fg->Engine->Parse(desc))
        Fatal(Fg->Engine->ErrorText());
      // From here on desc is only the part behind the last engine filter; the single input and
      // output check applies to that part.
      desc = Fg->Engine->Tail();
    }
    // Scalers that libavfilter inserts by itself take these options, for example flags=0x4 for
    // bicubic. The graph frees the string, so it must come from av_strdup, and it has to be set
    // before avfilter_graph_config inserts them.
    Fg->Graph->scale_sws_opts = ff::av_strdup(Format("flags=0x%X", static_cast<unsigned>(GraphSwsFlags(Fg))).c_str());
  }

  AVFilterInOut *inputs = nullptr, *outputs = nullptr;
  int ret = ff::avfilter_graph_parse2(Fg->Graph, desc.c_str(), &inputs, &outputs);
  if (ret < 0)
    Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));

  // A simple graph joins one stream to one encoder, so "split", with its two outputs, is refused
  // here. Such chains belong in a complex graph.
  if (simple && (!inputs || inputs->next || !outputs || outputs->next)) {
    ff::avfilter_inout_free(&inputs);
    ff::avfilter_inout_free(&outputs);
    Fatal(Format("Simple filtergraph \"%s\" does not have exactly one input and output.", desc.c_str()));
  }

  try {
    int i = 0;
    // Open pads are paired with the recorded inputs by position. This holds for a complex graph
    // because the same description was parsed in InitComplexFilterGraph and gives its pads in the
    // same order.
    for (AVFilterInOut *cur = inputs; cur; cur = cur->next, i++) {
      if (i >= static_cast<int>(Fg->Inputs.size()))
        Fatal("Error opening filters!");
      ConfigureInputFilter(Fg, Fg->Inputs[i], cur);
    }
    i = 0;
    for (AVFilterInOut *cur = outputs; cur; cur = cur->next, i++) {
      if (i >= static_cast<int>(Fg->Outputs.size()))
        Fatal("Error opening filters!");
      TOutputFilter *ofl = Fg->Outputs[i];
      // An output of a complex graph gets its stream only when it is mapped; one that is still
      // unbound has nowhere to send its frames.
      if (!ofl->Ost)
        Fatal(Format("Filter %s has an unconnected output", cur->filter_ctx->name));
      ConfigureOutputFilter(Fg, ofl, cur);
    }
  } catch (...) {
    // Fatal leaves by exception and the two lists are plain pointers, so they are freed here
    // before the error travels on. The graph stays in Fg->Graph and is released by the next
    // configuration or by FreeFilterGraphs.
    ff::avfilter_inout_free(&inputs);
    ff::avfilter_inout_free(&outputs);
    throw;
  }
  ff::avfilter_inout_free(&inputs);
  ff::avfilter_inout_free(&outputs);
  (void)outLabels;

  // Checks that all pads are linked and settles formats and sizes along the chain, so it can only
  // run once every input and output is connected.
  ret = ff::avfilter_graph_config(Fg->Graph, nullptr);
  if (ret < 0)
    Fatal(Format("Error opening filters! %s", ErrText(ret).c_str()));

  // Audio encoders without variable frame size take exact blocks.
  for (TOutputFilter *ofl : Fg->Outputs) {
    TOutputStreamRec *ost = ofl->Ost;
    // frame_size is known only after the encoder is opened, so a graph configured earlier gets no
    // block size here. For an encoder with 1024 samples per frame the sink then hands out blocks
    // of exactly 1024, apart from a shorter last one.
    if (ost && ost->EncoderOpened && ost->EncCtx->codec_type == AVMEDIA_TYPE_AUDIO && ost->Enc &&
        !(ost->Enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && ost->EncCtx->frame_size > 0)
      ff::av_buffersink_set_frame_size(ofl->Filter, ost->EncCtx->frame_size);
  }
}

// Each graph owns its engine chain and its input and output records. The libavfilter contexts
// inside those records belong to the AVFilterGraph and are not freed separately.
void TCustomFFmpeg::FreeFilterGraphs() {
  for (TFilterGraph *fg : FFilterGraphs) {
    ff::avfilter_graph_free(&fg->Graph);
    delete fg->Engine;
    for (TInputFilter *ifl : fg->Inputs)
      delete ifl;
    for (TOutputFilter *ofl : fg->Outputs) {
      ff::avfilter_inout_free(&ofl->OutTmp);
      delete ofl;
    }
    delete fg;
  }
  FFilterGraphs.clear();
  // The streams outlive the graphs and still point at the records just deleted, so their
  // references are dropped as well.
  for (TInputStreamRec *ist : FInputStreams)
    ist->Filters.clear();
  for (TOutputStreamRec *ost : FOutputStreams)
    ost->Filter = nullptr;
}

} // namespace halvex
