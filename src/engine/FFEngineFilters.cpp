/*
 * Splits a filter chain that mixes FFmpeg filters with the engine's own and runs frames through
 * both. The text is cut into stages, each an FFmpeg graph followed by engine filters that work on
 * its output frames; FFmpeg filters left at the end become the tail, which the caller feeds
 * through its own buffer source. Parse must come first, then Configure, then SendFrame, because
 * Configure builds graphs only for parsed stages and takes each stage's source settings from the
 * one before. Filter parameters live in shared atomic cells, so another thread can change a value
 * by its id while frames are flowing.
 */
#include "engine/FFEngineFilters.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/AVFilterStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFLog.h"
#include "engine/vf_eq.h"
#include "engine/vf_hue.h"
#include "engine/vf_rotate.h"

namespace halvex {

namespace {

// Limits for both values of a parameter pair; Limit pulls anything outside back to the nearer end.
constexpr int ParamMin = -100;
constexpr int ParamMax = 100;

// EngineFilterPixFmtList spells out these same formats as text. Change both together, or a stage
// could deliver a format that EngineFilterAcceptsPixFmt refuses.
const AVPixelFormat AcceptedPixFmts[] = {
    AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV410P,  AV_PIX_FMT_YUV411P,
    AV_PIX_FMT_YUV440P,  AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ411P,
    AV_PIX_FMT_YUVJ440P,
};

// Text that is empty or all blanks returns early, since substr with a start of npos would throw.
std::string Trimmed(const std::string &Text) {
  const size_t start = Text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return "";
  const size_t end = Text.find_last_not_of(" \t\r\n");
  return Text.substr(start, end - start + 1);
}

// Accepts a whole decimal number with blanks around it: " 12 " gives 12, while "12x" fails because
// strtol stops at the x.
bool ParseInt(const std::string &Text, long &Value) {
  const std::string t = Trimmed(Text);
  if (t.empty())
    return false;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char *stop = nullptr;
  Value = std::strtol(t.c_str(), &stop, 10);
  // The explicit 32-bit range matters where long has 64 bits, because callers narrow the value to
  // int or int32_t.
  return !*stop && errno != ERANGE && Value >= INT32_MIN && Value <= INT32_MAX;
}

std::string FormatText(const char *Fmt, ...) __attribute__((format(printf, 1, 2)));
// Results longer than 511 characters are cut off, so use it for messages and short arguments, not
// for whole filter descriptions.
std::string FormatText(const char *Fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, Fmt);
  std::vsnprintf(buf, sizeof(buf), Fmt, args);
  va_end(args);
  return buf;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cells

int TFilterCells::Register(int32_t Value) {
  std::lock_guard<std::mutex> lock(FLock);
  const int id = FNextId++;
  FCells[id] = std::make_shared<std::atomic<int32_t>>(Value);
  return id;
}

// Drops only the registry's reference. A filter that already looked the cell up shares its
// ownership and goes on reading the last value, but Set no longer reaches it.
void TFilterCells::Unregister(int Id) {
  std::lock_guard<std::mutex> lock(FLock);
  FCells.erase(Id);
}

// Find has released the lock by the time the value is stored; the local shared pointer keeps the
// cell alive if Unregister runs in between. Returns false for an unknown id.
bool TFilterCells::Set(int Id, int32_t Value) {
  TCell cell = Find(Id);
  if (!cell)
    return false;
  cell->store(Value, std::memory_order_relaxed);
  return true;
}

// Takes FLock itself, so it must not be called with that lock held: the mutex is not recursive.
TFilterCells::TCell TFilterCells::Find(int Id) const {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FCells.find(Id);
  return it == FCells.end() ? nullptr : it->second;
}

// One registry for the process, created at first use; C++ makes that initialisation thread-safe.
TFilterCells &FilterCells() {
  static TFilterCells cells;
  return cells;
}

// ---------------------------------------------------------------------------------------------
// Parameter pairs

TFilterParamPair::TFilterParamPair(const char *FirstName, const char *SecondName)
    : FFirstName(FirstName), FSecondName(SecondName) {}

// Reads "first:second" or "first:second:id1:id2", where a non-zero id makes the value follow a
// registered cell. With "10:20:3:0" the first value comes from cell 3 and the 10 is not used,
// while the second has no reference and starts at 20.
bool TFilterParamPair::Parse(const std::string &Args, const void *LogSender) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t colon = Args.find(':', start);
    // Empty fields are kept, so "10:" yields two fields and fails in ParseInt rather than passing
    // as one value.
    fields.push_back(Args.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  long values[4] = {};
  bool ok = fields.size() == 2 || fields.size() == 4;
  for (size_t i = 0; ok && i < fields.size(); i++)
    ok = ParseInt(fields[i], values[i]);
  // Cell references must name registered cells.
  for (int i = 0; ok && i < 2; i++) {
    // Clears a cell left from an earlier Parse; otherwise the new literal value would be ignored
    // in favour of the old cell.
    FCells[i] = nullptr;
    if (values[2 + i]) {
      FCells[i] = FilterCells().Find(static_cast<int>(values[2 + i]));
      ok = FCells[i] != nullptr;
    }
  }
  if (!ok) {
    // A failed parse leaves no cell behind, not even one that was found, and Current then reads 0
    // for both values.
    FCells[0] = FCells[1] = nullptr;
    FFLogger().LogFmt(LogSender, llError, "failed to parsing parameters: %s", Args.c_str());
    return false;
  }
  // Without a reference the filter keeps the value in a cell of its own.
  for (int i = 0; i < 2; i++)
    if (!FCells[i])
      FCells[i] = std::make_shared<std::atomic<int32_t>>(static_cast<int32_t>(values[i]));
  // Makes Current read both cells afresh. Calling it here reports out-of-range values at set-up
  // instead of at the first frame.
  FStarted = false;
  int first = 0, second = 0;
  Current(first, second, LogSender);
  return true;
}

// Logs each time it has to correct a value, for example 150 to 100; Current calls it only for a
// new raw value, so a constant bad value is not logged on every call.
int TFilterParamPair::Limit(int Value, const char *Name, const void *LogSender) const {
  const int limited = Value < ParamMin ? ParamMin : Value > ParamMax ? ParamMax : Value;
  if (limited != Value)
    FFLogger().LogFmt(LogSender, llError, "Invalid %s value %d, force to %d", Name, Value, limited);
  return limited;
}

// Returns the limited values and redoes the limiting only for a cell whose raw content changed
// since the last call.
void TFilterParamPair::Current(int &First, int &Second, const void *LogSender) {
  bool changed = !FStarted;
  const char *names[2] = {FFirstName, FSecondName};
  for (int i = 0; i < 2; i++) {
    // Relaxed order is enough because each value stands alone; the two are loaded separately, so a
    // caller may see one new value together with one old one.
    const int32_t raw = FCells[i] ? FCells[i]->load(std::memory_order_relaxed) : 0;
    if (FStarted && raw == FRaw[i])
      continue;
    FRaw[i] = raw;
    const int value = Limit(raw, names[i], LogSender);
    // Compares limited values: going from 100 to 150 logs the correction but no new parameter
    // line, since the result is still 100.
    changed |= value != FValue[i];
    FValue[i] = value;
  }
  if (changed)
    FFLogger().LogFmt(LogSender, llDebug, "%s:%d, %s:%d", FFirstName, FValue[0], FSecondName, FValue[1]);
  FStarted = true;
  First = FValue[0];
  Second = FValue[1];
}

// ---------------------------------------------------------------------------------------------
// Filters

bool EngineFilterAcceptsPixFmt(AVPixelFormat PixFmt) {
  for (AVPixelFormat f : AcceptedPixFmts)
    if (f == PixFmt)
      return true;
  return false;
}

// The '|' separators are the syntax of FFmpeg's format filter, into which Configure pastes this
// text.
const char *EngineFilterPixFmtList() {
  return "yuv420p|yuv422p|yuv444p|yuv410p|yuv411p|yuv440p|yuvj420p|yuvj422p|yuvj444p|yuvj411p|yuvj440p";
}

bool IsEngineFilterName(const std::string &Name) { return *EngineFilterDescription(Name) != 0; }

// Also serves as the table of known names: an empty result means the name is not an engine filter,
// which is what IsEngineFilterName tests.
const char *EngineFilterDescription(const std::string &Name) {
  if (Name == "nativeeq")
    return "Software video equalizer(brightness and contrast)";
  if (Name == "nativehue")
    return "Software video equalizer(hue and saturation)";
  if (Name == "rotate")
    return "Rotate the picture by whole degrees";
  return "";
}

// Must know every name that EngineFilterDescription knows, because Parse uses the result without a
// null check.
std::unique_ptr<TEngineFilter> CreateEngineFilter(const std::string &Name) {
  if (Name == "nativeeq")
    return std::make_unique<TNativeEqFilter>();
  if (Name == "nativehue")
    return std::make_unique<TNativeHueFilter>();
  if (Name == "rotate")
    return std::make_unique<TRotateFilter>();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Chain text

bool SplitFilterChain(const std::string &Chain, std::vector<TChainItem> &Items) {
  // Cuts the chain at commas outside quotes and escapes. "scale=320:240,nativeeq=10:20" gives two
  // items, and an empty chain gives one item with an empty name. An unquoted ';' makes the result
  // false, but the items are still filled in.
  Items.clear();
  std::string current;
  bool quoted = false;
  bool ok = true;
  // Turns the collected text into an item. "[in]rotate=90[out]" gets the name rotate, the
  // arguments "90" and HasLabels, while Text keeps the full wording so that FFmpeg filters can be
  // passed on unchanged.
  auto finish = [&]() {
    TChainItem item;
    item.Text = Trimmed(current);
    std::string rest = item.Text;
    // Leading link labels.
    while (!rest.empty() && rest[0] == '[') {
      const size_t close = rest.find(']');
      if (close == std::string::npos)
        break;
      item.HasLabels = true;
      rest = Trimmed(rest.substr(close + 1));
    }
    const size_t eq = rest.find('=');
    item.Name = Trimmed(rest.substr(0, eq));
    if (eq != std::string::npos)
      item.Args = rest.substr(eq + 1);
    // Trailing link labels.
    const size_t open = item.Name.find('[');
    // Covers a filter without arguments, such as "rotate[out]", where the label directly follows
    // the name.
    if (open != std::string::npos) {
      item.HasLabels = true;
      item.Name = Trimmed(item.Name.substr(0, open));
    }
    if (eq != std::string::npos) {
      const std::string args = Trimmed(item.Args);
      // With arguments the label sits at their end, so it is looked for from the back; an unclosed
      // quote leaves the text as it is.
      if (!args.empty() && args.back() == ']' && !quoted) {
        const size_t labelStart = args.rfind('[');
        if (labelStart != std::string::npos) {
          item.HasLabels = true;
          item.Args = args.substr(0, labelStart);
        }
      }
    }
    Items.push_back(item);
    current.clear();
  };
  for (size_t i = 0; i < Chain.size(); i++) {
    const char ch = Chain[i];
    // An escaped character is copied along with its backslash and skips the tests below, so "\,"
    // does not split and "\'" does not open a quote.
    if (ch == '\\' && i + 1 < Chain.size()) {
      current += ch;
      current += Chain[++i];
      continue;
    }
    // The quote mark itself stays in the text, as FFmpeg's parser still needs it.
    if (ch == '\'')
      quoted = !quoted;
    if (!quoted && ch == ';')
      ok = false;
    if (!quoted && ch == ',') {
      finish();
      continue;
    }
    current += ch;
  }
  // The last item has no comma after it and is closed here.
  finish();
  return ok;
}

// A description that SplitFilterChain rejects as more than one chain counts as not using engine
// filters.
bool ChainUsesEngineFilter(const std::string &Chain) {
  std::vector<TChainItem> items;
  if (!SplitFilterChain(Chain, items))
    return false;
  for (const TChainItem &item : items)
    if (IsEngineFilterName(item.Name))
      return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Chain runner

TEngineFilterChain::TEngineFilterChain(const void *LogSender) : FLogSender(LogSender ? LogSender : this) {}

TEngineFilterChain::~TEngineFilterChain() {
  FreeGraphs();
  if (FWork)
    ff::av_frame_free(&FWork);
}

// Returns false so that callers can store the text and leave in one statement.
bool TEngineFilterChain::Fail(const std::string &Text) {
  FErrorText = Text;
  return false;
}

// Freeing a graph also frees its filter contexts, so Source and Sink are only cleared. The parsed
// texts and engine filters stay, which lets Configure run again without a new Parse.
void TEngineFilterChain::FreeGraphs() {
  for (TStage &stage : FStages) {
    if (stage.Graph)
      ff::avfilter_graph_free(&stage.Graph);
    stage.Source = stage.Sink = nullptr;
  }
}

// Groups the items into stages. "scale=320:240,nativeeq=10:20,nativehue=0:5,hflip" becomes one
// stage with the text "scale=320:240" and two engine filters, and the tail "hflip".
bool TEngineFilterChain::Parse(const std::string &Chain) {
  FreeGraphs();
  FStages.clear();
  // FFmpeg's null filter passes frames through unchanged, so the tail is a valid description even
  // when the chain ends with an engine filter.
  FTail = "null";
  FErrorText.clear();
  std::vector<TChainItem> items;
  if (!SplitFilterChain(Chain, items))
    return Fail(FormatText("Filter chain \"%s\" with engine filters must be a single chain.", Chain.c_str()));
  std::string pending;
  TStage stage;
  bool inFilters = false; // the stage already has engine filters
  for (const TChainItem &item : items) {
    if (!IsEngineFilterName(item.Name)) {
      // An FFmpeg filter after engine filters ends the stage, since within a stage the graph runs
      // first.
      if (inFilters) {
        FStages.push_back(std::move(stage));
        stage = TStage{};
        inFilters = false;
      }
      if (!pending.empty())
        pending += ',';
      pending += item.Text;
      continue;
    }
    // Engine filters are not part of an FFmpeg graph, so a link label has nothing to connect to.
    if (item.HasLabels)
      return Fail(FormatText("Filter %s cannot take link labels in \"%s\".", item.Name.c_str(), Chain.c_str()));
    std::unique_ptr<TEngineFilter> filter = CreateEngineFilter(item.Name);
    if (!filter->Init(item.Args))
      return Fail(FormatText("Error initializing filter '%s' with args '%s'", item.Name.c_str(), item.Args.c_str()));
    // Only the first engine filter of a run takes over the waiting FFmpeg text; those that follow
    // join the same stage. The text is empty when the chain starts with an engine filter.
    if (!inFilters) {
      stage.Text = pending;
      pending.clear();
      inFilters = true;
    }
    stage.Filters.push_back(std::move(filter));
  }
  if (inFilters)
    FStages.push_back(std::move(stage));
  if (!Trimmed(pending).empty())
    FTail = pending;
  return true;
}

// Builds one graph per stage, in order. SourceArgs describes the frames entering the first stage
// and Prefix is put in front of that stage only. Without stages it succeeds and leaves the output
// properties untouched.
bool TEngineFilterChain::Configure(const std::string &SourceArgs, const std::string &Prefix, int64_t SwsFlags) {
  FreeGraphs();
  FErrorText.clear();
  std::string args = SourceArgs;
  for (size_t i = 0; i < FStages.size(); i++) {
    TStage &stage = FStages[i];
    stage.Graph = ff::avfilter_graph_alloc();
    if (!stage.Graph)
      return Fail("Error allocating the filter graph.");
    // Set before the description is parsed, so that scale filters created from it pick up the
    // flags. The graph frees this string itself, hence the av_strdup.
    stage.Graph->scale_sws_opts = ff::av_strdup(FormatText("flags=0x%X", static_cast<unsigned>(SwsFlags)).c_str());
    const AVFilter *buffer = ff::avfilter_get_by_name("buffer");
    const AVFilter *sink = ff::avfilter_get_by_name("buffersink");
    const std::string name = FormatText("engine segment %zu", i);
    int ret = ff::avfilter_graph_create_filter(&stage.Source, buffer, (name + " input").c_str(), args.c_str(), nullptr,
                                               stage.Graph);
    if (ret >= 0)
      ret = ff::avfilter_graph_create_filter(&stage.Sink, sink, (name + " output").c_str(), nullptr, nullptr,
                                             stage.Graph);
    if (ret < 0)
      return Fail("Error opening filters! " + FFErrorText(ret));
    // buffer -> [prefix,] part -> format -> buffersink
    std::string desc;
    if (i == 0 && !Prefix.empty())
      desc = Prefix;
    if (!Trimmed(stage.Text).empty())
      desc += (desc.empty() ? "" : ",") + stage.Text;
    // The closing format filter makes FFmpeg convert to a layout the engine filters accept. It is
    // added even when the stage has no FFmpeg text.
    desc += std::string(desc.empty() ? "" : ",") + "format=" + EngineFilterPixFmtList();
    AVFilterInOut *outputs = ff::avfilter_inout_alloc();
    AVFilterInOut *inputs = ff::avfilter_inout_alloc();
    if (!outputs || !inputs) {
      ff::avfilter_inout_free(&outputs);
      ff::avfilter_inout_free(&inputs);
      return Fail("Error opening filters! " + FFErrorText(AVERROR(ENOMEM)));
    }
    // The names look swapped because they are seen from outside the description: the source's open
    // output feeds the chain's input, "in", and the chain's "out" ends in the sink.
    outputs->name = ff::av_strdup("in");
    outputs->filter_ctx = stage.Source;
    inputs->name = ff::av_strdup("out");
    inputs->filter_ctx = stage.Sink;
    ret = ff::avfilter_graph_parse_ptr(stage.Graph, desc.c_str(), &inputs, &outputs, nullptr);
    // The parser updates both lists and may leave entries in them, so they are freed whether or
    // not it succeeded.
    ff::avfilter_inout_free(&inputs);
    ff::avfilter_inout_free(&outputs);
    if (ret >= 0)
      ret = ff::avfilter_graph_config(stage.Graph, nullptr);
    if (ret < 0) {
      // A failed parse may leave the graph without its source and sink.
      stage.Source = stage.Sink = nullptr;
      return Fail("Error opening filters! " + FFErrorText(ret));
    }
    // The sink knows only the size before the engine filters. Each filter maps the size left by
    // the previous one, and the result is what the next source must expect.
    int w = ff::av_buffersink_get_w(stage.Sink);
    int h = ff::av_buffersink_get_h(stage.Sink);
    for (auto &filter : stage.Filters) {
      int ow = 0, oh = 0;
      filter->OutputSize(w, h, ow, oh);
      if (ow <= 0 || oh <= 0)
        return Fail(FormatText("Filter %s gives no picture for %dx%d.", filter->Name(), w, h));
      w = ow;
      h = oh;
    }
    // Overwritten by each stage, so after the loop these describe the frames that reach the tail.
    FOutWidth = w;
    FOutHeight = h;
    FOutPixFmt = static_cast<AVPixelFormat>(ff::av_buffersink_get_format(stage.Sink));
    FOutTimeBase = ff::av_buffersink_get_time_base(stage.Sink);
    FOutSar = ff::av_buffersink_get_sample_aspect_ratio(stage.Sink);
    // A zero denominator would put an invalid ratio into the next source's arguments; 0/1 is
    // FFmpeg's way of saying the aspect is unknown.
    if (!FOutSar.den)
      FOutSar = AVRational{0, 1};
    FOutFrameRate = ff::av_buffersink_get_frame_rate(stage.Sink);
    args = TailSourceArgs();
  }
  return true;
}

// Arguments for the buffer source behind the latest configured stage, for example
// "video_size=320x240:pix_fmt=0:time_base=1/25:pixel_aspect=1/1:frame_rate=25/1". The frame rate
// is left out when it is unknown.
std::string TEngineFilterChain::TailSourceArgs() const {
  std::string args = FormatText("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", FOutWidth,
                                FOutHeight, static_cast<int>(FOutPixFmt), FOutTimeBase.num, FOutTimeBase.den,
                                FOutSar.num, FOutSar.den);
  if (FOutFrameRate.num > 0 && FOutFrameRate.den > 0)
    args += FormatText(":frame_rate=%d/%d", FOutFrameRate.num, FOutFrameRate.den);
  return args;
}

// Moves every frame that is ready in one stage through its engine filters into the next stage, or
// into the tail source after the last one. Returns 0 when the stage needs more input or has ended.
int TEngineFilterChain::Drain(size_t StageIndex, AVFilterContext *TailSource) {
  TStage &stage = FStages[StageIndex];
  AVFilterContext *next = StageIndex + 1 < FStages.size() ? FStages[StageIndex + 1].Source : TailSource;
  for (;;) {
    int ret = ff::av_buffersink_get_frame(stage.Sink, FWork);
    if (ret == AVERROR(EAGAIN))
      return 0;
    if (ret == AVERROR_EOF) {
      // The end of this stage is the end of the next one's input.
      ret = ff::av_buffersrc_add_frame_flags(next, nullptr, AV_BUFFERSRC_FLAG_PUSH);
      // AVERROR_EOF here means the next input is already closed, which is no failure at this
      // point.
      if (ret < 0 && ret != AVERROR_EOF)
        return ret;
      return StageIndex + 1 < FStages.size() ? Drain(StageIndex + 1, TailSource) : 0;
    }
    if (ret < 0)
      return ret;
    for (auto &filter : stage.Filters) {
      ret = filter->Filter(FWork);
      if (ret < 0) {
        ff::av_frame_unref(FWork);
        return ret;
      }
    }
    // PUSH makes the receiving graph process the frame at once. Without the keep-reference flag
    // the source takes over the frame's reference.
    ret = ff::av_buffersrc_add_frame_flags(next, FWork, AV_BUFFERSRC_FLAG_PUSH);
    // Needed when the source refused the frame and left its reference here. FWork must be empty
    // before the recursive call, which uses the same frame.
    ff::av_frame_unref(FWork);
    if (ret < 0)
      return ret;
    // Emptying the later stages before fetching the next frame keeps the frames in order and stops
    // them piling up in between.
    if (StageIndex + 1 < FStages.size()) {
      ret = Drain(StageIndex + 1, TailSource);
      if (ret < 0)
        return ret;
    }
  }
}

// A null Frame marks the end of the stream, which Drain hands on from stage to stage down to the
// tail source. Without configured stages the frame goes straight to the tail.
int TEngineFilterChain::SendFrame(AVFrame *Frame, AVFilterContext *TailSource, int Flags) {
  if (FStages.empty() || !FStages[0].Source)
    return Frame ? ff::av_buffersrc_add_frame_flags(TailSource, Frame, Flags)
                 : ff::av_buffersrc_add_frame_flags(TailSource, nullptr, AV_BUFFERSRC_FLAG_PUSH);
  // Allocated with the first frame, then reused for the life of the chain.
  if (!FWork && !(FWork = ff::av_frame_alloc()))
    return AVERROR(ENOMEM);
  int ret = ff::av_buffersrc_add_frame_flags(FStages[0].Source, Frame, Frame ? Flags : AV_BUFFERSRC_FLAG_PUSH);
  if (ret < 0)
    return ret;
  return Drain(0, TailSource);
}

// Single entry point for callers with or without an engine chain. With a chain, Source is the
// tail's source and may receive no frame, one or several per call.
int EngineSendFrame(TEngineFilterChain *Chain, AVFilterContext *Source, AVFrame *Frame, int Flags) {
  if (Chain)
    return Chain->SendFrame(Frame, Source, Flags);
  return ff::av_buffersrc_add_frame_flags(Source, Frame, Frame ? Flags : AV_BUFFERSRC_FLAG_PUSH);
}

} // namespace halvex
