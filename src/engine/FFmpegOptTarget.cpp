// -target: the settings of the VCD, SVCD, DVD and DV targets for PAL, NTSC and film.
#include <cmath>
#include <cstring>

#include "engine/AVFormatStubs.h"
#include "engine/FFLog.h"
#include "engine/FFmpegOpt.h"
#include "engine/FFmpegOptInternal.h"

namespace halvex {

using namespace optdetail;

namespace {

enum TNorm { nmPAL, nmNTSC, nmFilm, nmUnknown };

const char *const FrameRates[] = {"25", "30000/1001", "24000/1001"};

} // namespace

int TCustomFFmpegOpt::OptTarget(TFileOptions &, const std::string &, const std::string &Arg) {
  TNorm norm = nmUnknown;
  std::string type = Arg;
  if (StartsWith(type, "pal-")) {
    norm = nmPAL;
    type.erase(0, 4);
  } else if (StartsWith(type, "ntsc-")) {
    norm = nmNTSC;
    type.erase(0, 5);
  } else if (StartsWith(type, "film-")) {
    norm = nmFilm;
    type.erase(0, 5);
  }
  const bool vcd = type == "vcd", svcd = type == "svcd", dvd = type == "dvd", dv = type == "dv" || type == "dv50";
  if (!vcd && !svcd && !dvd && !dv)
    return OptionError(llError, Format("Unknown target: %s", Arg.c_str()), AVERROR(EINVAL));

  if (norm == nmUnknown) {
    // The first video stream of the inputs with a PAL or NTSC frame rate decides.
    for (int f = 0; f < InputFileCount() && norm == nmUnknown; ++f) {
      AVFormatContext *ctx = InputFormatContext(f);
      if (!ctx)
        continue;
      for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream *st = ctx->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
          continue;
        const AVRational rate = ff::av_guess_frame_rate(ctx, st, nullptr);
        if (rate.num <= 0 || rate.den <= 0)
          continue;
        const long long milliHz = std::llround(1000.0 * rate.num / rate.den);
        if (milliHz == 25000) {
          norm = nmPAL;
          break;
        }
        if (milliHz == 29970 || milliHz == 23976) {
          norm = nmNTSC;
          break;
        }
      }
    }
    if (norm != nmUnknown)
      Log(llInfo, Format("Assuming %s for target.", norm == nmPAL ? "PAL" : "NTSC"));
  }
  if (norm == nmUnknown)
    Fatal("Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
          "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
          "or set a framerate with \"-r xxx\".");

  const bool pal = norm == nmPAL;
  int ret = 0;
  // Options of the table (per file / per stream) and catch-all ones; the first failure ends.
  auto set = [&](const char *Name, const char *Value) {
    if (ret >= 0) {
      const std::string value = Value;
      ret = ParseOption(Name, &value);
    }
  };
  auto def = [&](const char *Name, const char *Value) {
    if (ret >= 0)
      ret = SetDefaultOption(Name, Value);
  };

  if (vcd) {
    set("codec:v", "mpeg1video");
    set("codec:a", "mp2");
    set("f", "vcd");
    set("s", pal ? "352x288" : "352x240");
    set("r", FrameRates[norm]);
    def("g", pal ? "15" : "18");
    def("b:v", "1150000");
    def("maxrate", "1150000");
    def("minrate", "1150000");
    def("bufsize", "327680"); // 40 KiB of VBV buffer, in bits
    def("b:a", "224000");
    set("ar", "44100");
    set("ac", "2");
    def("packetsize", "2324");
    def("muxrate", "1411200"); // 75 sectors of 2352 bytes per second, in bits
    // The stamps must agree with the system clock, which starts at 36000 (90 kHz); the first
    // three packs hold padding and the other stream's first pack, so the pictures start after
    // them: 0.44 s.
    FileOptions.MuxPreload = (36000 + 3 * 1200) / 90000.0f;
  } else if (svcd) {
    set("codec:v", "mpeg2video");
    set("codec:a", "mp2");
    set("f", "svcd");
    set("s", pal ? "480x576" : "480x480");
    set("r", FrameRates[norm]);
    set("pix_fmt", "yuv420p");
    def("g", pal ? "15" : "18");
    def("b:v", "2040000");
    def("maxrate", "2516000");
    def("minrate", "0");
    def("bufsize", "1835008"); // 224 KiB of VBV buffer, in bits
    def("scan_offset", "1");
    def("b:a", "224000");
    set("ar", "44100");
    def("packetsize", "2324");
  } else if (dvd) {
    set("codec:v", "mpeg2video");
    set("codec:a", "ac3");
    set("f", "dvd");
    set("s", pal ? "720x576" : "720x480");
    set("r", FrameRates[norm]);
    set("pix_fmt", "yuv420p");
    def("g", pal ? "15" : "18");
    def("b:v", "6000000");
    def("maxrate", "9000000");
    def("minrate", "0");
    def("bufsize", "1835008"); // 224 KiB of VBV buffer, in bits
    def("packetsize", "2048"); // one DVD sector
    def("muxrate", "10080000"); // 2048-byte packs at 615 per second, in bits
    def("b:a", "448000");
    set("ar", "48000");
  } else {
    set("f", "dv");
    set("s", pal ? "720x576" : "720x480");
    set("pix_fmt", type == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    set("r", FrameRates[norm]);
    set("ar", "48000");
    set("ac", "2");
  }
  return ret < 0 ? ret : 0;
}

} // namespace halvex
