/*
 * Reads a finished media file packet by packet, gathers facts such as codecs, sizes and measured
 * bit rates, and holds them against one device's limits. CheckOutputFile drives this:
 * MeasureMediaFile fills a TMediaFacts, CheckMediaFacts turns it into one result line per check,
 * and the failing lines' reasons become the text handed back. Measuring opens and closes its own
 * format context and can be stopped through an atomic flag, while checking touches no file, so
 * facts from elsewhere can be checked alike. A limit that is zero or an empty list generally means
 * that the device sets no such limit.
 */
#include "jobs/CompatCheck.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFProtocol.h"
#include "jobs/NumberText.h"

namespace halvex {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through untouched.
std::string Lower(std::string Text) {
  for (auto &c : Text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

bool Contains(const std::string &Text, const char *Part) { return Text.find(Part) != std::string::npos; }

// The container family of an opened file: the demuxer's name, and for the ISO family its brand.
std::string ContainerFamily(const AVFormatContext *Context) {
  // A demuxer may carry several names in one string, such as "matroska,webm", hence the search for
  // a part instead of a comparison for the families below.
  const std::string name = Context->iformat ? Context->iformat->name : "";
  if (Contains(name, "mp4")) {
    // The ISO family shares one demuxer, so only the brand written in the file tells its members
    // apart. Brands are matched by their beginning because they are four characters, padded or
    // versioned: "qt  " gives "mov", "3gp4" gives "3gp". A missing or other brand, such as "isom",
    // falls through to "mp4".
    const AVDictionaryEntry *brand = ff::av_dict_get(Context->metadata, "major_brand", nullptr, 0);
    const std::string b = brand ? Lower(brand->value) : "";
    if (b.rfind("qt", 0) == 0)
      return "mov";
    if (b.rfind("3g2", 0) == 0)
      return "3g2";
    if (b.rfind("3gp", 0) == 0 || b.rfind("3ge", 0) == 0 || b.rfind("3gg", 0) == 0)
      return "3gp";
    if (b.rfind("m4a", 0) == 0)
      return "m4a";
    if (b.rfind("m4v", 0) == 0)
      return "m4v";
    return "mp4";
  }
  // WebM files come out as "matroska" too, since the same demuxer reads both.
  if (Contains(name, "matroska"))
    return "matroska";
  if (name == "mpeg" || name == "vob" || name == "mpegvideo")
    return "mpeg";
  if (name == "mov")
    return "mov";
  // Keeps the first of a comma-separated list of names. Without a comma, find gives npos and
  // substr returns the whole name.
  return name.substr(0, name.find(','));
}

// Empty when the profile is unset, the codec has no profile table or the table lacks the number;
// CheckCodec shows an empty profile as "unknown".
std::string ProfileName(AVCodecID Codec, int Profile) {
  if (Profile == FF_PROFILE_UNKNOWN)
    return "";
  const AVCodecDescriptor *descriptor = ff::avcodec_descriptor_get(Codec);
  // The table has no length; an entry with FF_PROFILE_UNKNOWN ends it.
  if (descriptor && descriptor->profiles)
    for (const AVProfile *p = descriptor->profiles; p->profile != FF_PROFILE_UNKNOWN; ++p)
      if (p->profile == Profile)
        return p->name;
  return "";
}

// Bits per second from bytes over seconds; 0 when the span is unknown.
int64_t RateOf(int64_t Bytes, double Seconds) {
  // For example 2,000,000 bytes over 8 seconds give 2,000,000 bit/s.
  return Seconds > 0 ? static_cast<int64_t>(std::llround(static_cast<double>(Bytes) * 8 / Seconds)) : 0;
}

// Adding 500 rounds to the nearest thousand: 127,600 becomes "128 kbit/s". For display only;
// limits are compared with the unrounded rates.
std::string Kbps(int64_t Rate) { return std::to_string((Rate + 500) / 1000) + " kbit/s"; }

// Keeps three decimals, so 24000/1001 shows as 23.976.
std::string RateText(double Fps) { return NumberText(std::round(Fps * 1000) / 1000); }

std::string AspectText(int Num, int Den) { return std::to_string(Num) + ":" + std::to_string(Den); }

// An aspect text "4:3" as a number; 0 when it is not one.
double AspectValue(const std::string &Text) {
  const size_t colon = Text.find(':');
  double num = 0, den = 0;
  if (colon == std::string::npos || !TextToNumber(Text.substr(0, colon), num) ||
      !TextToNumber(Text.substr(colon + 1), den) || den <= 0)
    return 0;
  return num / den;
}

// The separator goes in only once the output holds text, so there is none at the start or the end.
std::string Join(const std::vector<std::string> &Parts, const char *Separator) {
  std::string out;
  for (const auto &p : Parts)
    out += (out.empty() ? "" : Separator) + p;
  return out;
}

std::vector<std::string> CodecNames(const std::vector<TCodecLimit> &Codecs) {
  std::vector<std::string> names;
  for (const auto &c : Codecs)
    names.push_back(c.Codec);
  return names;
}

// Checks of one codec: name, profile and level.
void CheckCodec(TCheckResult &Result, const char *Kind, const std::string &Codec, const std::string &Profile,
                int Level, bool Any, bool None, const TCodecLimit *Limit, const std::vector<TCodecLimit> &All) {
  // Limit is the device's entry for this codec, or null when it has none. None is tested before
  // Any, so a device that takes no stream of this kind fails the codec even if Any is set.
  const std::string kind = Kind;
  TCheckLine codec{kind + " codec", Codec, true, ""};
  if (None) {
    codec.Fits = false;
    codec.Reason = "the device takes no " + kind + " stream";
  } else if (!Any && !Limit) {
    codec.Fits = false;
    codec.Reason = kind + " codec " + Codec + " is not one the device decodes (" + Join(CodecNames(All), ", ") + ")";
  }
  Result.Lines.push_back(codec);
  // The profile line exists only where the device's entry restricts profile or level. A codec that
  // is not listed therefore yields one failing line instead of two.
  if (!Limit || (Limit->Profile.empty() && Limit->Level <= 0))
    return;
  // Levels are compared for h264 alone.
  const bool h264 = Limit->Codec == "h264";
  std::string value = Profile.empty() ? "unknown" : Profile;
  if (h264 && Level > 0)
    value += " " + H264LevelText(Level);
  TCheckLine line{kind + " profile", value, true, ""};
  std::vector<std::string> why;
  if (!Limit->Profile.empty()) {
    // Profiles are compared by rank, the device's profile being the highest one allowed. A rank of
    // 0, as for a profile the ranking does not know, fails because it cannot be shown to fit.
    const int has = CodecProfileRank(Codec, Profile);
    const int most = CodecProfileRank(Codec, Limit->Profile);
    if (has == 0 || has > most)
      why.push_back(Codec + " profile " + (Profile.empty() ? "unknown" : Profile) + " is above " + Limit->Profile);
  }
  if (h264 && Limit->Level > 0 && Level > Limit->Level && !(Level == 9 && Limit->Level >= 11))
    why.push_back("level " + H264LevelText(Level) + " is above " + H264LevelText(Limit->Level));
  if (!why.empty()) {
    line.Fits = false;
    line.Reason = Join(why, ", ");
  }
  Result.Lines.push_back(line);
}

} // namespace

// Returns false with Error set when the file cannot be opened or read, holds no usable stream, or
// Stop is raised. Facts is cleared first but may be partly filled on failure, so use it only after
// true. Reads the file to its end, so the time taken grows with its size. Every return after a
// successful open must close the context.
bool MeasureMediaFile(const std::string &FileName, TMediaFacts &Facts, std::string &Error,
                      const std::atomic<bool> *Stop) {
  Facts = TMediaFacts();
  Error.clear();
  AVFormatContext *context = nullptr;
  int result = OpenInputWithProtocols(&context, FileName, nullptr, nullptr);
  if (result < 0) {
    Error = "cannot open " + FileName + ": " + FFErrorText(result);
    return false;
  }
  result = ff::avformat_find_stream_info(context, nullptr);
  if (result < 0) {
    Error = "cannot read " + FileName + ": " + FFErrorText(result);
    CloseInputWithProtocols(&context);
    return false;
  }
  Facts.Container = ContainerFamily(context);
  Facts.FormatName = context->iformat ? context->iformat->name : "";
  int video = -1, audio = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream *st = context->streams[i];
    // Cover art is stored as a video stream; without this skip a music file with a picture would
    // be checked as video.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
      continue;
    // The first stream of each kind in file order is the one measured; later ones are ignored.
    if (video < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = static_cast<int>(i);
    if (audio < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      audio = static_cast<int>(i);
  }
  if (video < 0 && audio < 0) {
    Error = FileName + " holds no video or audio stream";
    CloseInputWithProtocols(&context);
    return false;
  }
  // Bytes and time span of each of the two streams, over every packet of the file.
  struct TSpan {
    int64_t Bytes = 0;
    // Counts packets, which stands in for frames when the stream states no frame rate.
    int64_t Frames = 0;
    // Both in seconds, already converted from the stream's time base.
    double First = 0, Last = 0;
    // True once a timestamp was seen; until then First and Last hold no real values.
    bool Any = false;
  } spans[2];
  AVPacket *packet = ff::av_packet_alloc();
  bool stopped = false;
  // Any negative result ends the loop, the end of the file as well as a read error.
  while (packet && ff::av_read_frame(context, packet) >= 0) {
    // Polled once per packet. The packet just read must be released before leaving the loop.
    // Relaxed order is enough because only the flag's own value matters here.
    if (Stop && Stop->load(std::memory_order_relaxed)) {
      ff::av_packet_unref(packet);
      stopped = true;
      break;
    }
    // Slot 0 is video and slot 1 audio; packets of other streams are skipped. A kind that is
    // absent has index -1, which no packet carries.
    const int k = packet->stream_index == video ? 0 : packet->stream_index == audio ? 1 : -1;
    if (k >= 0) {
      const AVRational tb = context->streams[packet->stream_index]->time_base;
      // Falls back to the decoding time when a packet has no presentation time. With neither, its
      // bytes still count but the span is left alone.
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      TSpan &s = spans[k];
      s.Bytes += packet->size;
      ++s.Frames;
      if (ts != AV_NOPTS_VALUE) {
        const double start = ts * av_q2d(tb);
        // The packet's duration is included so that the last frame's display time counts. With a
        // time base of 1/90000, a pts of 180000 and a duration of 3600, the packet runs from 2.00
        // to 2.04 seconds.
        const double end = (ts + std::max<int64_t>(packet->duration, 0)) * av_q2d(tb);
        // Smallest start and largest end are tracked because packets arrive in decoding order,
        // where reordered frames make the presentation times jump back and forth.
        if (!s.Any || start < s.First)
          s.First = start;
        if (!s.Any || end > s.Last)
          s.Last = end;
        s.Any = true;
      }
    }
    ff::av_packet_unref(packet);
  }
  ff::av_packet_free(&packet);
  if (stopped) {
    Error = "stopped";
    CloseInputWithProtocols(&context);
    return false;
  }
  // The container's duration is in microseconds; 0 here stands for unknown.
  const double containerSeconds =
      context->duration != AV_NOPTS_VALUE && context->duration > 0 ? context->duration / 1e6 : 0;
  // Prefers the span measured from the packets and uses the container's duration only when
  // timestamps gave none.
  auto seconds = [containerSeconds](const TSpan &S) {
    return S.Any && S.Last > S.First ? S.Last - S.First : containerSeconds;
  };
  if (video >= 0) {
    const AVStream *st = context->streams[video];
    const AVCodecParameters *par = st->codecpar;
    Facts.HasVideo = true;
    Facts.VideoCodec = ff::avcodec_get_name(par->codec_id);
    Facts.VideoProfile = ProfileName(par->codec_id, par->profile);
    // 0 stands for an unknown level, which CheckCodec neither prints nor fails.
    Facts.VideoLevel = par->level > 0 ? par->level : 0;
    Facts.Width = par->width;
    Facts.Height = par->height;
    // The average rate comes first; r_frame_rate is used when the average is unset.
    AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    Facts.FrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    const double span = seconds(spans[0]);
    // Last resort from the measurement: 250 packets over 10 seconds give 25 fps.
    if (Facts.FrameRate <= 0 && span > 0)
      Facts.FrameRate = spans[0].Frames / span;
    AVRational sar = ff::av_guess_sample_aspect_ratio(context, const_cast<AVStream *>(st), nullptr);
    // An unknown sample aspect ratio is taken as square pixels.
    if (sar.num <= 0 || sar.den <= 0)
      sar = AVRational{1, 1};
    if (par->width > 0 && par->height > 0) {
      // Display aspect is the frame size times the pixel shape, reduced: 720x576 with 16:15 pixels
      // gives 11520:8640, and dividing by 2880 leaves 4:3. The products are 64-bit so that they
      // cannot overflow before the reduction.
      int64_t num = static_cast<int64_t>(par->width) * sar.num, den = static_cast<int64_t>(par->height) * sar.den;
      const int64_t g = std::gcd(num, den);
      Facts.AspectNum = static_cast<int>(num / g);
      Facts.AspectDen = static_cast<int>(den / g);
    }
    // Counts the stream's own packets, so container overhead and other streams stay out of the
    // rate.
    Facts.VideoBitrate = RateOf(spans[0].Bytes, span);
    // The file's duration is the longer of the two streams' spans.
    Facts.DurationSeconds = std::max(Facts.DurationSeconds, span);
  }
  if (audio >= 0) {
    const AVCodecParameters *par = context->streams[audio]->codecpar;
    Facts.HasAudio = true;
    Facts.AudioCodec = ff::avcodec_get_name(par->codec_id);
    Facts.AudioProfile = ProfileName(par->codec_id, par->profile);
    Facts.SampleRate = par->sample_rate;
    Facts.Channels = par->ch_layout.nb_channels;
    const double span = seconds(spans[1]);
    Facts.AudioBitrate = RateOf(spans[1].Bytes, span);
    Facts.DurationSeconds = std::max(Facts.DurationSeconds, span);
  }
  CloseInputWithProtocols(&context);
  return true;
}

bool TCheckResult::Fits() const {
  // A result with no lines counts as fitting.
  return std::all_of(Lines.begin(), Lines.end(), [](const TCheckLine &L) { return L.Fits; });
}

// Joins with "; " because a single reason can itself contain commas.
std::string TCheckResult::Reasons() const {
  std::vector<std::string> reasons;
  for (const auto &l : Lines)
    if (!l.Fits)
      reasons.push_back(l.Reason);
  return Join(reasons, "; ");
}

// Runs on after a failure, so the result lists every mismatch at once. Lines that fit are kept as
// well, with the measured value and an empty reason.
TCheckResult CheckMediaFacts(const TMediaFacts &F, const TDeviceLimits &L) {
  TCheckResult r;
  {
    TCheckLine line{"container", F.Container, true, ""};
    if (!L.TakesContainer(F.Container)) {
      line.Fits = false;
      line.Reason = "container " + F.Container + " is not one the device reads (" + Join(L.Containers, ", ") + ")";
    }
    r.Lines.push_back(line);
  }
  if (F.HasVideo) {
    CheckCodec(r, "video", F.VideoCodec, F.VideoProfile, F.VideoLevel, L.AnyVideo(), L.NoVideo,
               L.Video(F.VideoCodec), L.VideoCodecs);
    const std::string size = std::to_string(F.Width) + "x" + std::to_string(F.Height);
    TCheckLine sizeLine{"frame size", size, true, ""};
    // A list of exact sizes replaces the maximum size, and its entries must match as they stand,
    // without turning the frame.
    if (!L.ExactSizes.empty()) {
      const bool listed = std::any_of(L.ExactSizes.begin(), L.ExactSizes.end(), [&F](const auto &S) {
        return S.first == F.Width && S.second == F.Height;
      });
      if (!listed) {
        std::vector<std::string> sizes;
        for (const auto &s : L.ExactSizes)
          sizes.push_back(std::to_string(s.first) + "x" + std::to_string(s.second));
        sizeLine.Fits = false;
        sizeLine.Reason = "frame size " + size + " is not one of " + Join(sizes, ", ");
      }
    } else if (L.MaxWidth > 0 && L.MaxHeight > 0) {
      // A portrait frame fits when it fits turned on its side.
      const bool fits = (F.Width <= L.MaxWidth && F.Height <= L.MaxHeight) ||
                        (F.Height <= L.MaxWidth && F.Width <= L.MaxHeight);
      if (!fits) {
        sizeLine.Fits = false;
        sizeLine.Reason = "frame size " + size + " is larger than " + std::to_string(L.MaxWidth) + "x" +
                          std::to_string(L.MaxHeight);
      }
    }
    r.Lines.push_back(sizeLine);
    TCheckLine rateLine{"frame rate", RateText(F.FrameRate) + " fps", true, ""};
    // The tolerance absorbs rounding in the limit: 30000/1001 matches 29.97, while 30 is 0.03 away
    // and fails.
    if (L.ExactFrameRate > 0 && std::fabs(F.FrameRate - L.ExactFrameRate) > 0.01) {
      rateLine.Fits = false;
      rateLine.Reason = "frame rate " + RateText(F.FrameRate) + " fps is not " + RateText(L.ExactFrameRate) + " fps";
    } else if (L.MaxFrameRate > 0 && F.FrameRate > L.MaxFrameRate + 0.01) {
      rateLine.Fits = false;
      rateLine.Reason =
          "frame rate " + RateText(F.FrameRate) + " fps is above " + RateText(L.MaxFrameRate) + " fps";
    }
    r.Lines.push_back(rateLine);
    if (!L.Aspects.empty()) {
      const std::string aspect = F.AspectNum > 0 ? AspectText(F.AspectNum, F.AspectDen) : "unknown";
      TCheckLine line{"display aspect", aspect, true, ""};
      const double value = F.AspectDen > 0 ? static_cast<double>(F.AspectNum) / F.AspectDen : 0;
      const bool allowed = std::any_of(L.Aspects.begin(), L.Aspects.end(), [value](const std::string &A) {
        // The tolerance accepts sizes rounded to whole pixels: 854x480 is 1.7792 against 1.7778
        // for 16:9. An unknown aspect counts as 0 and so misses ratios such as 4:3.
        return std::fabs(AspectValue(A) - value) < 0.02;
      });
      if (!allowed) {
        line.Fits = false;
        line.Reason = "display aspect " + aspect + " is not " + Join(L.Aspects, " or ");
      }
      r.Lines.push_back(line);
    }
    // The H.264 level the measured frame size, rate and bit rate need.
    const TCodecLimit *limit = L.Video(F.VideoCodec);
    // Separate from the level the stream declares, which CheckCodec compares: a stream marked with
    // a low level, or none, still fails here when its measured values need more than the device
    // allows.
    if (limit && limit->Codec == "h264" && limit->Level > 0) {
      const int needed = H264LevelFor(F.Width, F.Height, F.FrameRate, F.VideoBitrate, F.VideoProfile);
      // A result of 0 or less means that no level up to 5.2 suffices, and this fails whatever the
      // device's level is.
      TCheckLine line{"level needed", needed > 0 ? H264LevelText(needed) : "above 5.2", true, ""};
      if (needed <= 0 || needed > limit->Level) {
        line.Fits = false;
        line.Reason = "the frame size, rate and bit rate need level " + line.Value + ", above " +
                      H264LevelText(limit->Level);
      }
      r.Lines.push_back(line);
    }
    TCheckLine rate{"video bit rate", Kbps(F.VideoBitrate), true, ""};
    if (L.MaxVideoBitrate > 0 && F.VideoBitrate > L.MaxVideoBitrate) {
      rate.Fits = false;
      rate.Reason = "video bit rate " + Kbps(F.VideoBitrate) + " is above " + Kbps(L.MaxVideoBitrate);
    }
    r.Lines.push_back(rate);
  } else if (!L.NoVideo && !L.AnyVideo()) {
    // A file without video still fits a device that lists video codecs; the line only records the
    // absence.
    r.Lines.push_back({"video codec", "none", true, ""});
  }
  if (F.HasAudio) {
    // Audio codecs have no level here, so 0 is passed and the level check stays out.
    CheckCodec(r, "audio", F.AudioCodec, F.AudioProfile, 0, L.AnyAudio(), L.NoAudio, L.Audio(F.AudioCodec),
               L.AudioCodecs);
    TCheckLine rate{"audio bit rate", Kbps(F.AudioBitrate), true, ""};
    if (L.MaxAudioBitrate > 0 && F.AudioBitrate > L.MaxAudioBitrate) {
      rate.Fits = false;
      rate.Reason = "audio bit rate " + Kbps(F.AudioBitrate) + " is above " + Kbps(L.MaxAudioBitrate);
    }
    r.Lines.push_back(rate);
    TCheckLine sampleRate{"sample rate", std::to_string(F.SampleRate) + " Hz", true, ""};
    if (!L.SampleRates.empty() &&
        std::find(L.SampleRates.begin(), L.SampleRates.end(), F.SampleRate) == L.SampleRates.end()) {
      std::vector<std::string> rates;
      for (int v : L.SampleRates)
        rates.push_back(std::to_string(v));
      sampleRate.Fits = false;
      sampleRate.Reason = "sample rate " + std::to_string(F.SampleRate) + " Hz is not one of " + Join(rates, ", ");
    }
    r.Lines.push_back(sampleRate);
    TCheckLine channels{"channels", std::to_string(F.Channels), true, ""};
    if (L.MaxChannels > 0 && F.Channels > L.MaxChannels) {
      channels.Fits = false;
      channels.Reason = std::to_string(F.Channels) + " audio channels, the device plays at most " +
                        std::to_string(L.MaxChannels);
    }
    r.Lines.push_back(channels);
  }
  return r;
}

// Without limits the file is not opened and Reason stays empty. A measurement ended by Stop also
// returns Unreadable, with "stopped" as the reason. Reason is filled on success too, so test the
// verdict and not whether the text is empty.
TFitVerdict CheckOutputFile(const std::string &FileName, const TDeviceLimits *Limits, const std::string &DeviceName,
                            std::string &Reason, const std::atomic<bool> *Stop) {
  Reason.clear();
  if (!Limits)
    return TFitVerdict::Unchecked;
  TMediaFacts facts;
  std::string error;
  if (!MeasureMediaFile(FileName, facts, error, Stop)) {
    Reason = error;
    return TFitVerdict::Unreadable;
  }
  const TCheckResult result = CheckMediaFacts(facts, *Limits);
  if (result.Fits()) {
    Reason = "Plays on " + DeviceName;
    return TFitVerdict::Fits;
  }
  Reason = result.Reasons();
  return TFitVerdict::DoesNotFit;
}

const char *FitVerdictText(TFitVerdict Verdict) {
  switch (Verdict) {
  case TFitVerdict::Fits:
    return "Fits";
  case TFitVerdict::DoesNotFit:
    return "Won't play";
  case TFitVerdict::Unreadable:
    return "Unreadable";
  // Covers Unchecked, which shows as an empty text.
  default:
    return "";
  }
}

} // namespace halvex
