// halvex probe: prints the media probe's report of each file, as the import reads it, and on
// request saves the picture at a given time as BMP or PNG.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/AVCodecStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFHeaders.h"
#include "media/FFDecode.h"
#include "media/PictureWriter.h"
#include "platform/Bitmap.h"

namespace halvex::cli {
namespace {

// Case-blind test of the last Tail.size() characters, so "shot.PNG" ends with ".png". The length
// test has to come first: with a Text shorter than Tail the subtraction would wrap around and
// point outside the string.
bool EndsWithNoCase(const std::string &Text, const std::string &Tail) {
  return Text.size() >= Tail.size() && strcasecmp(Text.c_str() + Text.size() - Tail.size(), Tail.c_str()) == 0;
}

// Decodes the picture shown at TimeUs: seek to the key picture before it, then decode forward
// until the picture that covers the time. A still image has its one picture.
bool GrabPicture(TFFDecoder &Decoder, int64_t TimeUs) {
  // For a still image this first decode is already the result. For other media it only proves that
  // a picture can be decoded, and the seek below moves away from it.
  if (!Decoder.DecodeVideoFrame())
    return false;
  const bool still = strcasecmp(Decoder.FormatContext()->iformat->name, "image2") == 0;
  if (still)
    return true;
  // Time 0 is sought without flags. Any later time passes SeekBackward, because the loop below can
  // only walk forward and has to start before the target.
  if (!Decoder.SeekMedia(TimeUs, TimeUs == 0 ? 0u : static_cast<unsigned>(SeekBackward)))
    return false;
  const AVRational rate = Decoder.DecodeFrameRate();
  // Half the length of one frame in microseconds: a rate of 25/1 gives 20000, 30000/1001 gives
  // 16683. Without a usable rate the value for 25 frames per second is taken.
  const int64_t halfFrameUs = rate.num > 0 && rate.den > 0 ? 500000LL * rate.den / rate.num : 20000;
  bool have = false;
  while (Decoder.DecodeVideoFrame()) {
    have = true;
    // Takes the first picture whose time plus half a frame lies beyond TimeUs. At 25 frames per
    // second and TimeUs 1000000 the picture at 960000 is passed over (980000) and the one at
    // 1000000 is returned (1020000). A picture without a time stamp cannot be compared and is
    // accepted at once.
    if (Decoder.FramePTS() == DecoderNoPTS || Decoder.FramePTS() + halfFrameUs > TimeUs)
      return true;
  }
  return have && Decoder.EndOfStream(); // past the end: the last picture
}

// Returns 2 for unusable arguments, 1 when the libraries or at least one file failed, and 0
// otherwise. The option checks come before the libraries are loaded; only the time text has to
// wait for them.
int ProbeCommand(const std::vector<std::string> &Args) {
  std::vector<std::string> files;
  std::string frameText, outFile;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string &arg = Args[i];
    // The word after the option is its value, even when it starts with "--"; ++i keeps it out of
    // the file list. When an option is repeated the last value counts.
    if ((arg == "--frame" || arg == "--out") && i + 1 < Args.size()) {
      (arg == "--frame" ? frameText : outFile) = Args[++i];
    } else if (arg == "--frame" || arg == "--out") {
      std::fprintf(stderr, "halvex probe: %s needs a value\n", arg.c_str());
      return 2;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "halvex probe: unknown option %s\n", arg.c_str());
      return 2;
    } else {
      // Only words longer than two characters that start with "--" are treated as options, so a
      // bare "--" or "-x" ends up here as a file name.
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "halvex probe: no file given\n");
    return 2;
  }
  // Unequal emptiness means that just one of the two was given. An option given with an empty
  // value counts as absent.
  if (frameText.empty() != outFile.empty()) {
    std::fprintf(stderr, "halvex probe: --frame and --out go together\n");
    return 2;
  }
  const bool grab = !outFile.empty();
  if (grab && files.size() != 1) {
    std::fprintf(stderr, "halvex probe: --out needs exactly one FILE\n");
    return 2;
  }
  if (grab && !EndsWithNoCase(outFile, ".bmp") && !EndsWithNoCase(outFile, ".png") &&
      !EndsWithNoCase(outFile, ".jpg") && !EndsWithNoCase(outFile, ".jpeg")) {
    std::fprintf(stderr, "halvex probe: the picture must be a .bmp, .png or .jpg file\n");
    return 2;
  }

  TFFDecoder decoder;
  if (!decoder.LoadLibraries(ProgramFolder() + "/Data")) {
    std::fprintf(stderr, "halvex probe: %s\n", decoder.LastErrorMessage().c_str());
    return 1;
  }
  int64_t timeUs = 0;
  // Parsed only after LoadLibraries has succeeded, since av_parse_time belongs to libavutil. The
  // last argument 1 reads the text as a duration, so "00:01:30" becomes 90000000 microseconds.
  // That syntax also allows a minus sign, hence the separate test for negative times.
  if (grab && (ff::av_parse_time(&timeUs, frameText.c_str(), 1) < 0 || timeUs < 0)) {
    std::fprintf(stderr, "halvex probe: invalid time \"%s\"\n", frameText.c_str());
    return 2;
  }

  // A file that fails sets this to 1 and the loop goes on, so the remaining files are still
  // reported.
  int status = 0;
  for (const std::string &file : files) {
    if (!decoder.OpenMedia(file)) {
      std::fprintf(stderr, "halvex probe: %s\n", decoder.LastErrorMessage().c_str());
      status = 1;
      continue;
    }
    std::string text = decoder.FileInfoText();
    std::string plain;
    plain.reserve(text.size());
    // Drops the '\r' of each "\r\n" pair and keeps a lone one: "a\r\nb\rc" becomes "a\nb\rc".
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
        plain += text[i];
    std::fputs(plain.c_str(), stdout);
    if (files.size() > 1)
      std::fputs("\n", stdout);
    if (!grab)
      continue;
    TBitmap bitmap;
    // GrabPicture has to run first: it leaves the wanted picture in the decoder, FrameToBitmap
    // converts that one, and the message at the end reads its time with FramePTS.
    if (!GrabPicture(decoder, timeUs) || !decoder.FrameToBitmap(bitmap)) {
      std::fprintf(stderr, "halvex probe: %s: %s\n", file.c_str(), decoder.LastErrorMessage().c_str());
      status = 1;
      continue;
    }
    std::string error;
    if (!SavePicture(bitmap, outFile, PictureFormatOfFileName(outFile), 100, pwNewOnly, error)) {
      std::fprintf(stderr, "halvex probe: %s\n", error.c_str());
      status = 1;
      continue;
    }
    std::printf("Picture: %s, %dx%d, at %s\n", outFile.c_str(), bitmap.Width(), bitmap.Height(),
                DecoderTimeStampText(decoder.FramePTS()).c_str());
  }
  std::fflush(stdout);
  return status;
}

THalvexCommandRegistrar ProbeRegistrar("probe", "FILE... [--frame TIME --out PICTURE.bmp|.png|.jpg]",
                                       "print what the media probe reports about each file; save the picture at TIME",
                                       &ProbeCommand);

} // namespace
} // namespace halvex::cli
