#pragma once
// The engine's own picture filters ("nativeeq", "nativehue", "rotate") and the runner that puts
// them into a simple filter chain.
//
// libavfilter cannot take filters from outside, so a chain such as
//   "scale=320:240,rotate=90,hflip,nativeeq=10:20"
// is split at the engine filters: the libavfilter parts run in graphs of their own (each ending in
// a planar 8-bit YUV format the engine filters take), the engine filters run in code on the
// pictures those graphs give, and what comes out of the last engine filter enters the task's own
// graph, which holds the rest of the chain ("hflip" ... up to the encoder's format). An engine
// filter name always wins over a libavfilter filter of the same name ("rotate" turns by whole
// degrees here).
//
// Live parameters: the application registers 32-bit cells in FilterCells() and names them by id
// in the filter arguments ("nativeeq=0:0:<id>:<id>"); a running filter reads the cells for every
// picture, without locking.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FFHeaders.h"

namespace halvex {

// ---------------------------------------------------------------------------------------------
// Live parameter cells

// The process-wide table of cells (id -> value). Ids start at 1 and are never reused. Any thread.
class TFilterCells {
public:
  using TCell = std::shared_ptr<std::atomic<int32_t>>;
  // A new cell holding Value; its id.
  int Register(int32_t Value);
  // Removes the cell from the table; filters already reading it keep their reference.
  void Unregister(int Id);
  // False when there is no such cell.
  bool Set(int Id, int32_t Value);
  // The cell, or null.
  TCell Find(int Id) const;

private:
  mutable std::mutex FLock;
  std::map<int, TCell> FCells;
  int FNextId = 1;
};

TFilterCells &FilterCells();

// The two parameters of "nativeeq" (brightness, contrast) or "nativehue" (hue, saturation), each
// in -100..100: parsed from "a:b[:cellA:cellB]", read from the cells when given, limited to the
// range with "Invalid %s value %d, force to %d" (error level), and logged "%s:%d, %s:%d" (debug
// level) at start and on every change. One filter's thread at a time.
class TFilterParamPair {
public:
  TFilterParamPair(const char *FirstName, const char *SecondName);
  // False after logging "failed to parsing parameters: %s".
  bool Parse(const std::string &Args, const void *LogSender);
  // The values for the next picture.
  void Current(int &First, int &Second, const void *LogSender);

private:
  int Limit(int Value, const char *Name, const void *LogSender) const;

  const char *FFirstName;
  const char *FSecondName;
  TFilterCells::TCell FCells[2];
  int32_t FRaw[2] = {};    // the values last read
  int FValue[2] = {};      // in range
  bool FStarted = false;
};

// ---------------------------------------------------------------------------------------------
// Filters

// The formats the engine filters take: planar 8-bit YUV (YUV420P, YUV422P, YUV444P, YUV410P,
// YUV411P, YUV440P and their full-range J forms).
bool EngineFilterAcceptsPixFmt(AVPixelFormat PixFmt);
// The same list as a libavfilter "format" argument ("yuv420p|yuv422p|...").
const char *EngineFilterPixFmtList();

// One engine filter instance. Runs in one thread at a time.
class TEngineFilter {
public:
  virtual ~TEngineFilter() = default;
  virtual const char *Name() const = 0;
  // Reads the argument text (after "name="; "" when none). False after logging why.
  virtual bool Init(const std::string &Args) = 0;
  // The picture size this filter gives for pictures of Width x Height.
  virtual void OutputSize(int Width, int Height, int &OutWidth, int &OutHeight) const {
    OutWidth = Width;
    OutHeight = Height;
  }
  // Filters Frame (a refcounted picture of an accepted format) into Frame itself: changed in
  // place or replaced by a new picture. 0, or a negative AVERROR (Frame then unchanged).
  virtual int Filter(AVFrame *Frame) = 0;
};

// True for "nativeeq", "nativehue" and "rotate".
bool IsEngineFilterName(const std::string &Name);
// The description the filter registers with ("" for another name).
const char *EngineFilterDescription(const std::string &Name);
// A new filter of that name (null for another name).
std::unique_ptr<TEngineFilter> CreateEngineFilter(const std::string &Name);

// ---------------------------------------------------------------------------------------------
// Chains

// One filter of a simple chain, as written: its text, its name and argument text.
struct TChainItem {
  std::string Text;
  std::string Name;
  std::string Args;
  bool HasLabels = false; // "[in]name=...[out]"
};

// Splits a filter chain at its top-level commas (quotes and backslash escapes respected). False
// when the text holds more than one chain (";").
bool SplitFilterChain(const std::string &Chain, std::vector<TChainItem> &Items);
// True when the chain names an engine filter (a chain that cannot be split counts as none).
bool ChainUsesEngineFilter(const std::string &Chain);

// Runs a simple chain that names engine filters. Parse first, then Configure for each picture
// geometry (again after a change), then SendFrame for every decoded picture. One thread at a time.
class TEngineFilterChain {
public:
  explicit TEngineFilterChain(const void *LogSender = nullptr);
  ~TEngineFilterChain();
  TEngineFilterChain(const TEngineFilterChain &) = delete;
  TEngineFilterChain &operator=(const TEngineFilterChain &) = delete;

  // Splits Chain and creates the engine filters. False with ErrorText (an engine filter's own
  // message is logged too) when an engine filter has bad arguments or link labels, or the text is
  // not a simple chain.
  bool Parse(const std::string &Chain);
  // The chain part after the last engine filter ("null" when nothing follows it).
  const std::string &Tail() const { return FTail; }

  // Builds the graphs in front of each engine filter for pictures described by SourceArgs (the
  // argument text of a "buffer" source). Prefix: libavfilter filters applied before the chain
  // ("" for none). SwsFlags: the flags of scalers the graphs insert. False with ErrorText.
  bool Configure(const std::string &SourceArgs, const std::string &Prefix, int64_t SwsFlags);
  // The "buffer" argument text of the pictures that leave the last engine filter.
  std::string TailSourceArgs() const;
  // Output geometry of the chain's engine part (valid after Configure).
  int OutputWidth() const { return FOutWidth; }
  int OutputHeight() const { return FOutHeight; }
  AVPixelFormat OutputPixFmt() const { return FOutPixFmt; }

  // Sends Frame (null: end of stream) through the chain; what leaves it is added to TailSource
  // (a buffer source) with AV_BUFFERSRC_FLAG_PUSH, and end of stream is passed on. Flags as for
  // av_buffersrc_add_frame_flags on Frame (AV_BUFFERSRC_FLAG_KEEP_REF keeps the caller's
  // reference). 0 or a negative AVERROR.
  int SendFrame(AVFrame *Frame, AVFilterContext *TailSource, int Flags);

  const std::string &ErrorText() const { return FErrorText; }

private:
  struct TStage {
    std::string Text; // the libavfilter part in front of the filters ("" = none)
    std::vector<std::unique_ptr<TEngineFilter>> Filters;
    AVFilterGraph *Graph = nullptr;
    AVFilterContext *Source = nullptr;
    AVFilterContext *Sink = nullptr;
  };
  bool Fail(const std::string &Text);
  void FreeGraphs();
  // Takes every picture the stage's graph has ready, filters it and hands it on; at end of
  // stream passes the end on.
  int Drain(size_t StageIndex, AVFilterContext *TailSource);

  const void *FLogSender;
  std::vector<TStage> FStages;
  std::string FTail = "null";
  std::string FErrorText;
  AVFrame *FWork = nullptr;
  int FOutWidth = 0, FOutHeight = 0;
  AVPixelFormat FOutPixFmt = AV_PIX_FMT_NONE;
  AVRational FOutTimeBase{1, 25}, FOutSar{0, 1}, FOutFrameRate{0, 1};
};

// Adds Frame to Source, through Chain when there is one (see TEngineFilterChain::SendFrame).
int EngineSendFrame(TEngineFilterChain *Chain, AVFilterContext *Source, AVFrame *Frame, int Flags);

} // namespace halvex
