#include "jobs/CommandBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/FFLoad.h"
#include "engine/FFOutputFile.h"
#include "jobs/NumberText.h"

namespace halvex {

namespace {

std::string Lower(std::string Text) {
  for (auto &c : Text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

std::string Upper(std::string Text) {
  for (auto &c : Text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return Text;
}

bool Contains(const std::string &Text, const char *Part) { return Text.find(Part) != std::string::npos; }

// A non-empty part of Whole ("a non-empty substring").
bool IsPartOf(const std::string &Text, const std::string &Whole) {
  return !Text.empty() && Whole.find(Text) != std::string::npos;
}

bool IsAutomaticEncoder(const std::string &Choice) {
  return Choice.empty() || Choice == "-1" || Choice == "Smart Fit";
}

// The codec name up to (not including) its first "(".
std::string CodecStem(const std::string &CodecName) { return CodecName.substr(0, CodecName.find('(')); }

// Nearest integer, halves to even.
double RoundEven(double Value) { return std::nearbyint(Value); }

std::string Num(int64_t Value) { return std::to_string(Value); }

class TTokens {
public:
  void Add(const std::string &Token) { FText += " " + Token; }
  const std::string &Text() const { return FText; }

private:
  std::string FText;
};

bool LibrariesReady() {
  return FFLoader().LibrariesLoaded(LibraryBit(liAVFormat) | LibraryBit(liAVCodec) | LibraryBit(liAVUtil));
}

// The extension of a file name, with its dot ("" when there is none).
std::string ExtensionOf(const std::string &FileName) {
  const size_t slash = FileName.find_last_of('/');
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  return FileName.substr(dot);
}

// An even number near Value (nearest, halves to even), at least 2.
int EvenAtLeast2(double Value) { return std::max(2, 2 * static_cast<int>(RoundEven(Value / 2))); }

// A frame-rate text of ours ("25", "23.976", "15000/1001") as a number; 0 when empty or not one.
double FrameRateOf(const std::string &Text) {
  const size_t slash = Text.find('/');
  double num = 0, den = 1;
  if (slash == std::string::npos)
    return TextToNumber(Text, num) ? num : 0;
  if (!TextToNumber(Text.substr(0, slash), num) || !TextToNumber(Text.substr(slash + 1), den) || den <= 0)
    return 0;
  return num / den;
}

// The text of a frame rate a device or format fixes: the NTSC rates as exact fractions.
std::string FrameRateText(double Rate) {
  if (std::fabs(Rate - 29.97) < 0.01)
    return "30000/1001";
  if (std::fabs(Rate - 23.976) < 0.01)
    return "24000/1001";
  if (std::fabs(Rate - 59.94) < 0.01)
    return "60000/1001";
  return NumberText(Rate);
}

// A frame larger than the device's largest is made smaller, keeping its shape; sizes even.
void FitSizeWithin(const TDeviceLimits &Limits, int &Width, int &Height) {
  if (Limits.MaxWidth <= 0 || Limits.MaxHeight <= 0 || Width <= 0 || Height <= 0 || !Limits.ExactSizes.empty())
    return;
  if (Width <= Limits.MaxWidth && Height <= Limits.MaxHeight)
    return;
  const double scale = std::min(static_cast<double>(Limits.MaxWidth) / Width,
                                static_cast<double>(Limits.MaxHeight) / Height);
  Width = std::min(Limits.MaxWidth, EvenAtLeast2(Width * scale));
  Height = std::min(Limits.MaxHeight, EvenAtLeast2(Height * scale));
}

// Codecs a WebM file may hold, as the encoder boxes name them (lower case).
bool IsWebmVideo(const std::string &Codec) {
  return Codec == "vp8" || Codec == "vp9" || Codec == "av1" || Codec == "libvpx" || Codec == "libvpx-vp9" ||
         Codec == "libsvtav1" || Codec == "libaom-av1";
}
bool IsWebmAudio(const std::string &Codec) {
  return Codec == "opus" || Codec == "libopus" || Codec == "vorbis" || Codec == "libvorbis";
}

// Encoder-specific speed settings: presets that keep a 1080p minute converting in a few minutes
// on two cores at a quality a viewer accepts.
std::string SpeedTokens(const std::string &VCodec) {
  if (VCodec == "libx265")
    return "-preset veryfast";
  if (VCodec == "libsvtav1")
    return "-preset 10";
  if (VCodec == "libaom-av1")
    return "-cpu-used 8 -row-mt 1";
  if (VCodec == "libvpx-vp9")
    return "-deadline realtime -cpu-used 8 -row-mt 1";
  return "";
}

} // namespace

bool DefaultEncoder(const std::string &FileName, int MediaType, std::string &EncoderName, std::string &Error) {
  EncoderName.clear();
  Error.clear();
  std::string ext = ExtensionOf(FileName);
  if (!ext.empty())
    ext.erase(0, 1);
  const char *kind = MediaType == emtVideo ? "video" : "audio";
  const AVOutputFormat *format = LibrariesReady() ? ff::av_guess_format(nullptr, FileName.c_str(), nullptr) : nullptr;
  if (!format) {
    Error = "Unable to find a suitable output format for " + ext;
    return false;
  }
  const AVCodecID id = MediaType == emtVideo ? format->video_codec : format->audio_codec;
  if (id == AV_CODEC_ID_NONE) {
    Error = std::string("No ") + kind + " stream for " + ext;
    return false;
  }
  const AVCodec *codec = ff::avcodec_find_encoder(id);
  if (!codec) {
    Error = std::string("Unable to find ") + kind + " codec(encoder) for " + ext;
    return false;
  }
  EncoderName = codec->name;
  return true;
}

std::string DefaultEncoderName(const std::string &FileName, int MediaType) {
  std::string name, error;
  DefaultEncoder(FileName, MediaType, name, error);
  return name;
}

std::string AacEncoderName() {
  if (LibrariesReady() && ff::avcodec_find_encoder_by_name("libfaac"))
    return "libfaac";
  return "aac";
}

std::string Av1EncoderName() {
  if (LibrariesReady() && !ff::avcodec_find_encoder_by_name("libsvtav1") &&
      ff::avcodec_find_encoder_by_name("libaom-av1"))
    return "libaom-av1";
  return "libsvtav1";
}

int CpuCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

TCommandBuilder::TCommandBuilder(TAppState &State) : CpuCountValue(CpuCount()), FState(State) {}

TInputOptions TCommandBuilder::BuildInputOptions(const TDVDItem &Item) const {
  TInputOptions input;
  input.FileName = Item.SourceFile;
  std::string ext = Lower(ExtensionOf(Item.SourceFile));
  if (!ext.empty())
    ext.erase(0, 1);
  // Audio containers: only their audio stream is read (cover pictures stay out).
  if (IsPartOf(ext, "aac ac3 mp2 mp3 wav wma mka au aiff flac"))
    input.Options += " -vn";
  input.Options += " -ss " + NumberText(static_cast<double>(Item.TrimStart) / 1000000);
  return input;
}

std::string FitStem(const std::string &Stem, const std::string &Ext) {
  // Room for the extension, a later "_(new_N)" and the engine's temporary suffix.
  const size_t reserved = Ext.size() + NewNumberReserveBytes + TempOutputSuffixBytes;
  if (reserved >= MaxFileNameBytes || Stem.size() + reserved <= MaxFileNameBytes)
    return Stem;
  const size_t room = MaxFileNameBytes - reserved;
  // The source's part gives way; the "_Output_N" tail that tells the items apart stays.
  const size_t tail = Stem.rfind("_Output_");
  if (tail != std::string::npos && Stem.size() - tail < room)
    return Utf8Prefix(Stem.substr(0, tail), room - (Stem.size() - tail)) + Stem.substr(tail);
  return Utf8Prefix(Stem, room);
}

std::string TCommandBuilder::OutputFileName(const TDVDItem &Item, const std::string &Ext) {
  std::string folder = FState.OutputFolder;
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  // File-name part of OutputNameW without any extension.
  std::string name = Item.OutputNameW;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos)
    name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos)
    name.erase(dot);
  name = FitStem(name, Ext);
  auto taken = [this](const std::string &FileName) {
    std::error_code ec;
    return std::filesystem::exists(FileName, ec) || FGivenNames.count(FileName) > 0;
  };
  std::string fileName = folder + name + Ext;
  for (int n = 1; taken(fileName); ++n)
    fileName = folder + name + "_(new_" + std::to_string(n) + ")" + Ext;
  FGivenNames.insert(fileName);
  return fileName;
}

bool TCommandBuilder::BuildOutputOptions(TDVDItem &Item, TOutputOptions &Options) {
  Options = TOutputOptions();
  TTokens tokens;
  std::string chain;
  auto addFilter = [&chain](const std::string &Filter) {
    if (!chain.empty())
      chain += ",";
    chain += Filter;
  };
  const TParameterBoxes &boxes = FState.Boxes;

  // 1. Sizes "as the source".
  if (Item.TargetWidth == -1)
    Item.TargetWidth = Item.SourceWidth;
  if (Item.TargetHeight == -1)
    Item.TargetHeight = Item.SourceHeight;
  // The device's limits, when its profile has any: a frame larger than the device shows is made
  // smaller, keeping its shape.
  const TDeviceLimits *limits = FState.Catalogue.Limits(Item.ProfileIndex);
  if (limits)
    FitSizeWithin(*limits, Item.TargetWidth, Item.TargetHeight);
  // 2. Encoder choices in upper case.
  if (Item.VideoEncoder != "Smart Fit")
    Item.VideoEncoder = Upper(Item.VideoEncoder);
  if (Item.AudioEncoder != "Smart Fit")
    Item.AudioEncoder = Upper(Item.AudioEncoder);
  // 3. Working values.
  std::string ext = Lower(Item.OutputExt);
  int workWidth = Item.SourceWidth;
  int workHeight = Item.SourceHeight;
  std::string defVideo = DefaultEncoderName(ext, emtVideo);
  std::string defAudio = DefaultEncoderName(ext, emtAudio);
  std::string vCodec, aCodec;
  int targetW = 0, targetH = 0, presetW = 0, presetH = 0;
  bool forceScale = false, presetTarget = false;
  const bool videoOut = Item.TargetWidth + Item.TargetHeight > 0;

  // 4. Channels.
  std::string channelText;
  const int n = Item.Channels;
  if (n == 1 || n == 2) {
    channelText = Num(n);
  } else if (n >= 3 || (n <= 0 && Item.SourceChannels > 2)) {
    const std::string enc = Lower(IsAutomaticEncoder(Item.AudioEncoder) ? defAudio : Item.AudioEncoder);
    channelText = Contains(enc, "ac3") || Contains(enc, "aac") ? "6" : "2";
  } else if (n <= 0 && (Item.SourceChannels == 1 || Item.SourceChannels == 2)) {
    channelText = Num(Item.SourceChannels);
  }
  // 5. Volume.
  if (Item.Volume != -1)
    tokens.Add("-vol " + Num(Item.Volume));
  // 6. Sample rate.
  std::string rateText = Num(Item.SampleRate > 0 ? Item.SampleRate : Item.SourceSampleRate);
  // 7. Frame size.
  std::string sizeText;
  if (Item.TargetWidth > 0 && Item.TargetHeight > 0) {
    sizeText = Num(Item.TargetWidth) + "x" + Num(Item.TargetHeight);
    targetW = Item.TargetWidth;
    targetH = Item.TargetHeight;
  }
  // 8. Frame rate.
  std::string fpsText;
  if (videoOut) {
    if (Item.FrameRate > 0) {
      fpsText = NumberText(Item.FrameRate);
    } else if (Item.SourceFrameRate < 12 || Item.SourceFrameRate >= 30) {
      fpsText = "23.976";
    } else {
      fpsText = NumberText(std::trunc(Item.SourceFrameRate * 100) / 100);
    }
  }
  // 9. Aspect.
  std::string aspectText =
      !Item.AspectChoice.empty() && Item.AspectChoice != "Auto" ? Item.AspectChoice : Item.SourceAspect;
  // 10. Video rate.
  const std::string v = Item.VideoEncoder;
  const bool vAuto = IsAutomaticEncoder(v);
  const bool vH264 = v == "H264" || v == "AVC1";
  // Bit rates (bit/s) are kept within the device's largest.
  auto videoRateToken = [limits](int64_t Rate) {
    if (limits && limits->MaxVideoBitrate > 0)
      Rate = std::min(Rate, limits->MaxVideoBitrate);
    return "-b:v " + Num(Rate / 1000) + "k";
  };
  int64_t videoRate = 0; // the rate asked for, 0 when the quality decides
  if (videoOut) {
    if (boxes.VbrChecked) {
      const double q = boxes.VbrValue == viLowest ? 100 : boxes.VbrValue == viMedium ? 4 : 0.01;
      tokens.Add("-qscale " + NumberText(q) + " ");
    } else if (Item.VideoBitrate > 0) {
      videoRate = Item.VideoBitrate;
      tokens.Add(videoRateToken(videoRate));
    } else {
      const double s = static_cast<double>(Item.SourceBitrate);
      const std::string srcExt = Upper(Item.SourceExt);
      const bool mp4Family = ext == ".mp4" || ext == ".m4v" || ext == ".mov";
      double r;
      if (FState.DvdMode) {
        r = vH264 ? 3000000 : 0.8 * s;
      } else if (Contains(Item.SourceVideoCodec, "h264") || Contains(Item.SourceVideoCodec, "avc")) {
        if (ext != ".mpg" && ext != ".asf" && ext != ".wmv" && ext != ".avi" && (vAuto || vH264))
          r = s;
        else if (ext == ".avi" && v == "H264")
          r = s;
        else
          r = 2 * s;
      } else if (srcExt == "RMVB" || srcExt == "RM") {
        r = vH264 || ext == ".mkv" || (mp4Family && vAuto) ? 2 * s : 4 * s;
      } else {
        r = vH264 || ext == ".mkv" || (mp4Family && vAuto) ? 0.5 * s : s;
      }
      videoRate = static_cast<int64_t>(RoundEven(r));
      tokens.Add(videoRateToken(videoRate));
    }
    if (limits && limits->MaxVideoBitrate > 0)
      videoRate = std::min(videoRate, limits->MaxVideoBitrate);
  }
  // 11. Audio rate.
  int64_t audioRate = Item.AudioBitrate < 64000 || Item.AudioBitrate > 192000 ? 128000 : Item.AudioBitrate;
  if (limits && limits->MaxAudioBitrate > 0)
    audioRate = std::min(audioRate, limits->MaxAudioBitrate);
  tokens.Add("-b:a " + Num(audioRate / 1000) + "k");
  // 12. Encoder choices: automatic becomes empty, names lower case.
  for (std::string *choice : {&Item.VideoEncoder, &Item.AudioEncoder}) {
    if (*choice == "-1" || *choice == "Smart Fit")
      choice->clear();
    *choice = Lower(*choice);
  }
  // 13. A chosen video encoder.
  if (!Item.VideoEncoder.empty()) {
    vCodec = Item.VideoEncoder;
    defVideo = Item.VideoEncoder;
  }
  // 14. Effects. A flip alone needs the picture hook too: the output turns as the editor showed it.
  Item.HasEffects = Item.AnyEffect();
  const bool pictureHook = Item.HasEffects || Item.FlipVertical || Item.FlipHorizontal;
  const std::string srcExtDot = "." + Lower(Item.SourceExt);
  // 15. Video stream copy. A failed guess (empty name) matches nothing.
  if (!pictureHook && (Item.VideoBitrate == -1 || Item.VideoBitrate == Item.SourceBitrate) &&
      (Item.FrameRate < 0 || Item.FrameRate == Item.SourceFrameRate) && Item.TargetWidth == Item.SourceWidth &&
      Item.TargetHeight == Item.SourceHeight) {
    const std::string stem = CodecStem(Item.SourceVideoCodec);
    if (!defVideo.empty() && !stem.empty() &&
        (stem == defVideo || DefaultEncoderName("aaa." + stem, emtVideo) == defVideo))
      vCodec = "copy";
    if (srcExtDot == ext && Item.VideoEncoder.empty())
      vCodec = "copy";
  }
  // 16. Audio encoder.
  if (!Item.AudioEncoder.empty()) {
    aCodec = defAudio = Item.AudioEncoder;
  } else if (ext == ".mkv") {
    aCodec = defAudio = "ac3";
  }
  // 17. Audio stream copy.
  if ((Item.AudioBitrate == -1 || Item.AudioBitrate == Item.SourceAudioBitrate) &&
      (Item.Channels == -1 || Item.Channels == Item.SourceChannels) &&
      (Item.SampleRate == -1 || Item.SampleRate == Item.SourceSampleRate)) {
    const std::string stem = CodecStem(Item.SourceAudioCodec);
    if (stem == "ac3" && aCodec.empty() && ext == ".mp4")
      defAudio = "ac3";
    if (!defAudio.empty() && !stem.empty() &&
        (stem == defAudio || DefaultEncoderName("aaa." + stem, emtAudio) == defAudio))
      aCodec = "copy";
    if (srcExtDot == ext && Item.VideoEncoder.empty())
      aCodec = "copy";
  }
  // 18. Container rules.
  auto unlessCopy = [](std::string &Codec, const std::string &Name) {
    if (Codec != "copy")
      Codec = Name;
  };
  static const char *const normPrefix[] = {"", "pal-", "ntsc-"};
  const int norm = boxes.Norm >= niAuto && boxes.Norm <= niNTSC ? boxes.Norm : niAuto;
  if (ext == ".flv" || ext == ".swf") {
    if (rateText != "11025" && rateText != "22050" && rateText != "44100")
      rateText = "44100";
  } else if (ext == ".ogg") {
    unlessCopy(aCodec, "libvorbis");
    unlessCopy(vCodec, "libtheora");
  } else if (ext == ".psp") {
    tokens.Add("-f psp");
    unlessCopy(aCodec, AacEncoderName());
    unlessCopy(vCodec, "mpeg4");
    sizeText = "320x240";
    targetW = 320;
    targetH = 240;
    forceScale = true;
    rateText = "24000";
    fpsText = "15000/1001";
    ext = "_psp.mp4";
  } else if (ext == ".ipod") {
    unlessCopy(aCodec, AacEncoderName());
    unlessCopy(vCodec, "mpeg4");
    sizeText = "320x240";
    targetW = 320;
    targetH = 240;
    forceScale = true;
    if (fpsText.empty())
      fpsText = "15000/1001";
    ext = "_ipod.mp4";
  } else if (ext == ".mp4") {
    unlessCopy(aCodec, AacEncoderName());
    if (vCodec.empty())
      vCodec = "libx264";
  } else if (ext == ".m4v") {
    unlessCopy(aCodec, AacEncoderName());
  } else if (ext == ".mov") {
    if (boxes.AudioEncoderIndex == 0)
      unlessCopy(aCodec, AacEncoderName());
  } else if (ext == ".rm10") {
    unlessCopy(vCodec, "rv10");
    ext = "_rv10.rm";
  } else if (ext == ".rm") {
    unlessCopy(vCodec, "rv20");
    ext = "_rv20.rm";
  } else if (ext == ".webm") {
    tokens.Add("-f webm");
    // VP8 and Vorbis unless the profile or the boxes chose another WebM codec (VP9, AV1, Opus).
    if (aCodec.empty() || (aCodec != "copy" && !IsWebmAudio(aCodec)))
      unlessCopy(aCodec, "libvorbis");
    if (vCodec.empty() || (vCodec != "copy" && !IsWebmVideo(vCodec)))
      unlessCopy(vCodec, "libvpx");
  } else if (ext == ".wmv") {
    unlessCopy(aCodec, "wmav2");
    unlessCopy(vCodec, "wmv2");
  } else if (ext == ".mkv") {
    unlessCopy(vCodec, "libx264");
  } else if (ext == ".wma") {
    tokens.Add("-vn");
    unlessCopy(aCodec, "wmav2");
  } else if (ext == ".3gp" || ext == ".3g2") {
    tokens.Add("-b:a 12.2k");
    channelText = "1";
    rateText = "8000";
  } else if (ext == ".dv") {
    // DV has two frames: 720 x 576 at 25 fps and 720 x 480 at 29.97 fps (the norm box, else the
    // target height, decides); its pixels are not square.
    const bool ntsc = norm == niNTSC || (norm == niAuto && Item.TargetHeight == 480);
    fpsText = ntsc ? "30000/1001" : "25";
    if (videoOut) {
      targetW = 720;
      targetH = ntsc ? 480 : 576;
      sizeText = Num(targetW) + "x" + Num(targetH);
    }
  } else if (IsPartOf(ext, ".vcd.svcd.dvd")) {
    const std::string kind = ext.substr(1);
    tokens.Add("-target " + std::string(normPrefix[norm]) + kind);
    if (ext == ".dvd" && aCodec == "mp2")
      aCodec = "aac";
    fpsText.clear();
    presetTarget = true;
    forceScale = true;
    if (kind == "vcd" && norm == niPAL) {
      presetW = 352;
      presetH = 288;
    } else if (kind == "vcd" && norm == niNTSC) {
      presetW = 352;
      presetH = 240;
    } else if (kind == "dvd" && norm == niPAL) {
      presetW = 720;
      presetH = 576;
    } else if (kind == "dvd" && norm == niNTSC) {
      presetW = 720;
      presetH = 480;
    }
    targetW = presetW;
    targetH = presetH;
  } else if (ext == ".vob") {
    tokens.Add("-target " + std::string(normPrefix[norm]) + "dvd");
    if (aCodec == "mp2")
      aCodec = "ac3";
    fpsText.clear();
    presetTarget = true;
    forceScale = true;
    if (norm == niPAL) {
      presetW = 720;
      presetH = 576;
    } else if (norm == niNTSC) {
      presetW = 720;
      presetH = 480;
    }
    if (Item.SourceWidth == targetW && Item.SourceHeight == targetH) {
      presetTarget = false;
      forceScale = false;
    }
  }
  // A -target preset without a frame size (svcd, or the norm on "Auto") decides size and aspect
  // itself: no scale, pad or aspect of ours.
  const bool presetWithoutSize = presetTarget && (presetW <= 0 || presetH <= 0);
  if (presetWithoutSize) {
    sizeText.clear();
    aspectText.clear();
    targetW = targetH = 0;
  }
  // The device's channels, sample rates and frame rates.
  if (limits) {
    int64_t channels = 0;
    if (limits->MaxChannels > 0 && TextToInteger(channelText, channels) && channels > limits->MaxChannels)
      channelText = Num(limits->MaxChannels);
    int64_t rate = 0;
    if (!limits->SampleRates.empty() && TextToInteger(rateText, rate) && rate > 0)
      rateText = Num(limits->NearestSampleRate(static_cast<int>(rate)));
    if (videoOut && !presetTarget) {
      if (limits->ExactFrameRate > 0)
        fpsText = FrameRateText(limits->ExactFrameRate);
      else if (limits->MaxFrameRate > 0 && FrameRateOf(fpsText) > limits->MaxFrameRate + 0.001)
        fpsText = FrameRateText(limits->MaxFrameRate);
    }
  }
  // 19. Channels, sample rate, frame rate.
  if (!channelText.empty())
    tokens.Add("-ac " + channelText);
  if (!rateText.empty())
    tokens.Add("-ar " + rateText);
  if (!fpsText.empty())
    tokens.Add("-r " + fpsText);
  // 20. Audio codec.
  if (aCodec == "dts")
    aCodec = "dca";
  else if (aCodec == "mp3")
    aCodec = "libmp3lame";
  else if (aCodec == "opus")
    aCodec = "libopus";
  else if (aCodec == "vorbis")
    aCodec = "libvorbis";
  if (!aCodec.empty())
    tokens.Add("-c:a " + aCodec);
  if (aCodec == "aac")
    tokens.Add("-astrict experimental");
  if (aCodec == "libopus")
    tokens.Add("-vbr constrained"); // near the asked rate, so the size estimate holds
  // 21. Video codec.
  if (vCodec == "xvid")
    vCodec = "libxvid";
  else if (vCodec == "x264" || vCodec == "h264")
    vCodec = "libx264";
  else if (vCodec == "hevc" || vCodec == "h265" || vCodec == "x265")
    vCodec = "libx265";
  else if (vCodec == "av1")
    vCodec = Av1EncoderName();
  else if (vCodec == "vp9")
    vCodec = "libvpx-vp9";
  else if (vCodec == "vp8")
    vCodec = "libvpx";
  if (vCodec == "divx") {
    vCodec.clear();
    tokens.Add("-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
    if (fpsText.empty())
      tokens.Add("-r 15000/1001");
  }
  if (!vCodec.empty())
    tokens.Add("-c:v " + vCodec);
  if (videoOut) {
    const std::string speed = SpeedTokens(vCodec);
    if (!speed.empty())
      tokens.Add(speed);
    // Rate control that keeps the file near the size the list estimates, short clips included:
    // VP9 and SVT-AV1 otherwise miss the asked rate by a third or more on a few seconds.
    if (videoRate > 0 && vCodec == "libvpx-vp9")
      tokens.Add("-minrate " + Num(videoRate / 1000) + "k -maxrate " + Num(videoRate / 1000) + "k");
    else if (videoRate > 0 && vCodec == "libsvtav1")
      tokens.Add("-svtav1-params rc=2:pred-struct=1");
    // HEVC in MP4 under the sample-entry name phones and tablets look for.
    if (vCodec == "libx265" && (ext == ".mp4" || ext == ".m4v" || ext == ".mov"))
      tokens.Add("-tag:v hvc1");
  }
  // H.264 for a device: the profile it decodes and the level the frame size, rate and bit rate
  // need, with the peak rate held to what both the level and the device allow.
  const TCodecLimit *h264 = limits && videoOut && vCodec == "libx264" ? limits->Video("h264") : nullptr;
  if (h264 && !h264->Profile.empty()) {
    tokens.Add("-profile:v " + h264->Profile + " -pix_fmt yuv420p");
    if (h264->Level > 0) {
      double fps = FrameRateOf(fpsText);
      if (fps <= 0)
        fps = Item.SourceFrameRate > 0 ? Item.SourceFrameRate : 30;
      int level = H264LevelFor(Item.TargetWidth, Item.TargetHeight, fps, videoRate, h264->Profile);
      if (level <= 0)
        level = h264->Level;
      tokens.Add("-level " + H264LevelText(level));
      int64_t peak = H264LevelMaxBitrate(level, h264->Profile);
      if (limits->MaxVideoBitrate > 0)
        peak = std::min(peak, limits->MaxVideoBitrate);
      if (videoRate > 0 && peak >= videoRate)
        tokens.Add("-maxrate " + Num(peak / 1000) + "k -bufsize " + Num(peak / 1000) + "k");
    }
  }
  // 22. Disc targets are MPEG program streams named after the norm.
  if (IsPartOf(ext, ".vcd.svcd.dvd") && ext != ".dv") {
    static const char *const normName[] = {"auto", "pal", "ntsc"};
    ext = std::string("_") + normName[norm] + "_" + ext.substr(1) + ".mpg";
  }
  // 23. Crop, always first in the chain.
  if (Item.CropEnabled) {
    if (Item.CropLeft > 0 || Item.CropTop > 0 || Item.CropRight < Item.SourceWidth ||
        Item.CropBottom < Item.SourceHeight)
      addFilter("crop=" + Num(Item.CropRight - Item.CropLeft) + ":" + Num(Item.CropBottom - Item.CropTop) + ":" +
                Num(Item.CropLeft) + ":" + Num(Item.CropTop));
    workWidth = Item.CropRight - Item.CropLeft;
    workHeight = Item.CropBottom - Item.CropTop;
    forceScale = true;
  }
  const int titleAspect = Item.TitleInfo.TitleAspect();
  const bool knownTitleAspect = titleAspect == 0 || titleAspect == 1;
  // The source's display aspect (width / height of the picture as it is shown).
  auto sourceAspect = [&]() {
    if (knownTitleAspect)
      return titleAspect == 0 ? 4.0 / 3 : 16.0 / 9;
    double value = 0;
    double ar = TextToNumber(Item.SourceAspect, value) ? value : 0;
    if (ar <= 0 && Item.SourceWidth > 0 && Item.SourceHeight > 0)
      ar = static_cast<double>(Item.SourceWidth) / Item.SourceHeight;
    return ar;
  };
  // Disc and DV frames have non-square pixels and allow only the display aspects 4:3 and 16:9
  // (VCD 4:3 alone): the picture is fitted in display space and the aspect written is one of
  // those. SVCD and a norm on "Auto" leave size and aspect to the -target preset.
  const std::string origExt = Lower(Item.OutputExt);
  const bool anamorphic = videoOut && targetW > 0 && targetH > 0 && workWidth > 0 && workHeight > 0 &&
                          (origExt == ".dv" || (origExt == ".vob" && presetW > 0 && presetH > 0) ||
                           (presetTarget && presetW > 0 && presetH > 0 && (origExt == ".dvd" || origExt == ".vcd")));
  if (!videoOut) {
    // 24. Audio output.
    tokens.Add("-vn ");
  } else if (anamorphic) {
    if (origExt == ".vob") {
      targetW = presetW;
      targetH = presetH;
    }
    double ar = sourceAspect();
    if (ar <= 0)
      ar = static_cast<double>(workWidth) / workHeight;
    // The work picture's own display aspect: a crop keeps the source's pixel shape.
    const double pixelAspect = ar * Item.SourceHeight / std::max(1, Item.SourceWidth);
    const double workAspect =
        Item.SourceWidth > 0 && Item.SourceHeight > 0 ? workWidth * pixelAspect / workHeight : ar;
    // 16:9 for wide pictures (nearer 16:9 than 4:3), else 4:3; VCD knows only 4:3.
    const bool wide = origExt != ".vcd" && workAspect >= std::sqrt(4.0 / 3 * 16.0 / 9);
    const double frameAspect = wide ? 16.0 / 9 : 4.0 / 3;
    int contentW = targetW, contentH = targetH;
    if (workAspect > frameAspect * 1.01)
      contentH = std::min(targetH, EvenAtLeast2(targetH * frameAspect / workAspect)); // bars above and below
    else if (workAspect < frameAspect / 1.01)
      contentW = std::min(targetW, EvenAtLeast2(targetW * workAspect / frameAspect)); // bars left and right
    addFilter("scale=" + Num(contentW) + ":" + Num(contentH));
    if (contentW != targetW || contentH != targetH)
      addFilter("pad=" + Num(targetW) + ":" + Num(targetH) + ":" + Num((targetW - contentW) / 4 * 2) + ":" +
                Num((targetH - contentH) / 4 * 2) + ":black");
    tokens.Add(std::string("-aspect ") + (wide ? "16:9" : "4:3"));
  } else {
    // 25. Geometry: pad to the target's aspect, then scale.
    if ((workWidth != targetW || workHeight != targetH || forceScale || ext == ".wmv" || ext == ".asf" ||
         ext == ".avi") &&
        targetW > 0 && targetH > 0 && workWidth > 0 && workHeight > 0) {
      double ar;
      if (knownTitleAspect) {
        ar = titleAspect == 0 ? 4.0 / 3 : 16.0 / 9;
      } else {
        double value = 0;
        ar = TextToNumber(Item.SourceAspect, value) ? value : 0;
        if (ar <= 0)
          ar = static_cast<double>(workWidth) / workHeight;
      }
      aspectText = NumberText(static_cast<double>(targetW) / targetH);
      const double d = static_cast<double>(targetW) / targetH;
      const double w = workWidth, h = workHeight;
      auto t = [](double X) { return std::trunc(X); };
      double s = 0;
      bool horizontal = false;
      const double baseW = w, baseH = h;
      if (presetTarget && Item.CropEnabled) {
        if (w < h) {
          s = 2 * t(std::fabs(RoundEven(h * ar / d - w)) / 4);
          horizontal = true;
        } else {
          s = 2 * t(std::fabs(RoundEven(w / ar * d - h)) / 4);
        }
        aspectText.clear();
      } else if (presetTarget) {
        const double ph = presetH;
        const double p = RoundEven(ph * ar);
        if (p > 0) {
          const double j = RoundEven(ph * ph / (p / ar));
          const double k = RoundEven(j / (ph / (p / d))) - ph;
          s = 2 * t(k / 4);
        }
        // s is the bar height in the preset's frame. The pad runs before the scale, on the
        // source picture, so the bar is taken to the source's scale: a pad of the preset's own
        // size would be narrower than a larger source (the filter graph then fails) and would
        // leave a smaller one off-centre.
        s = 2 * RoundEven(s * h / presetH / 2);
      } else if (w > h) {
        if (RoundEven(targetW / ar) > targetH) {
          s = 2 * t((RoundEven(w / ar * d) - w) / 4);
          horizontal = true;
        } else {
          s = 2 * t((RoundEven(h * ar / d) - h) / 4);
        }
      } else {
        const double f = ar - static_cast<double>(Item.SourceWidth) / Item.SourceHeight + 1;
        if (f != 0)
          s = 2 * t(RoundEven((d * h - f * w) / f / 2) / 2);
        horizontal = true;
      }
      if (s > 0) {
        const int64_t left = horizontal ? static_cast<int64_t>(s) : 0;
        const int64_t top = horizontal ? 0 : static_cast<int64_t>(s);
        addFilter("pad=" + Num(static_cast<int64_t>(baseW) + 2 * left) + ":" +
                  Num(static_cast<int64_t>(baseH) + 2 * top) + ":" + Num(left) + ":" + Num(top) + ":black");
      }
      sizeText = Num(targetW) + "x" + Num(targetH);
    }
    // 26. Aspect and scale.
    if (knownTitleAspect && !Item.CropEnabled && Item.TargetWidth == Item.SourceWidth &&
        Item.TargetHeight == Item.SourceHeight)
      tokens.Add(std::string("-aspect ") + (titleAspect == 0 ? "4:3" : "16:9"));
    else if (!aspectText.empty())
      tokens.Add("-aspect " + aspectText);
    if (!sizeText.empty()) {
      std::string scale = sizeText;
      scale[scale.find('x')] = ':';
      addFilter("scale=" + scale);
    }
  }
  // 27. Output file.
  Options.FileName = OutputFileName(Item, ext);
  // 28. Join.
  Options.Join = FState.MergeMode;
  // 29. Time limit (none in a merged run: every item goes in whole; none either for a source
  // whose length is unknown, where it would be negative).
  if (!FState.MergeMode && Item.TrimEnd > Item.TrimStart)
    tokens.Add("-t " + NumberText(static_cast<double>(Item.TrimEnd - Item.TrimStart) / 1000000));
  // 30. Subtitles of files.
  if (!FState.DvdMode) {
    if (Item.SubtitleChoice == 1)
      tokens.Add("-sn");
    else if (ext == ".mkv")
      tokens.Add("-c:s copy");
  }
  // 31. Streams. An audio output maps no video: a mapped video stream would otherwise reach an
  // audio container in spite of "-vn" (as a picture stream).
  if (Item.HasVideo && Item.HasAudio) {
    if (videoOut)
      tokens.Add("-map 0:v");
    tokens.Add("-map 0:a:0");
  }
  // 32. Filters.
  if (!chain.empty())
    tokens.Add("-vf \"" + chain + "\"");
  // 33. Threads.
  if (vCodec == "libx264" && CpuCountValue > 1) {
    tokens.Add("-threads " + Num(CpuCountValue));
    FState.ThreadDemand += CpuCountValue;
  }
  if ((ext == ".mkv" || ext == ".mov" || ext == ".m4v") && vCodec != "mpeg4")
    FState.ThreadDemand += CpuCountValue;
  // 34. Hooks: effects work on the smaller picture.
  if (pictureHook && videoOut) {
    if (static_cast<int64_t>(Item.SourceWidth) * Item.SourceHeight <
        static_cast<int64_t>(Item.TargetWidth) * Item.TargetHeight)
      Options.VideoInputHook = true;
    else
      Options.VideoOutputHook = true;
  }
  Options.Options = tokens.Text();
  return !Options.Options.empty();
}

} // namespace halvex
