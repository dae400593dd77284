// halvex convert: converts files with a profile of the catalogue, the parameter boxes given as
// options, per-file trim, crop and effects, merge, batch size and priority; a progress bar per
// item on a terminal or JSON lines; --dry-run prints what the builder makes.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/Commands.h"
#include "dvd/DVDLoad.h"
#include "dvd/DVDPlugIn.h"
#include "editor/EditController.h"
#include "engine/FFLog.h"
#include "effects/EffectValues.h"
#include "effects/TaskEffects.h"
#include "engine/AVCodecStubs.h"
#include "engine/FFLoad.h"
#include "jobs/AppState.h"
#include "jobs/CommandBuilder.h"
#include "jobs/EncoderEngine.h"
#include "jobs/JobImport.h"
#include "jobs/NumberText.h"
#include "jobs/ProfileValues.h"
#include "jobs/RunControl.h"
#include "jobs/Startup.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/ThreadPriority.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"

namespace halvex::cli {
namespace {


// Set by the signal handler and polled by the wait loop of RunConvert. The handler is a plain
// function and can capture nothing, so the flag has to live at namespace level; RunConvert clears
// it before it installs the handler.
std::atomic<bool> Interrupted{false};

// Runs in signal context, where allocating, locking or printing is not allowed. It therefore only
// sets the flag, and the message and the cancelling itself happen in the wait loop.
void OnInterrupt(int) { Interrupted.store(true); }

std::string Lower(std::string Text) {
  // Changes the text byte by byte on its own copy. The cast to unsigned char matters: tolower has
  // no defined result for a negative char, which a UTF-8 byte can be where char is signed.
  for (auto &c : Text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

// JSON string literal.
std::string Json(const std::string &Text) {
  std::string out = "\"";
  // The loop variable is unsigned on purpose. With a signed char the bytes of UTF-8 letters would
  // be negative, fall under the 0x20 test and come out as wrong escapes; this way they pass
  // through unchanged.
  for (unsigned char c : Text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// These four texts are matched against the messages that arrive at the console port, so their odd
// wording must stay letter for letter. Correcting one here alone would let the window's message
// through to the terminal again.
constexpr char NothingQueuedHint[] = "Please select the files you want to rip!";
constexpr char ClickOkHint[] = "can not be convert, click 'Ok' button continue.";
constexpr char OpenErrorPrefix[] = "Title open error: ";
constexpr char OutputErrorPrefix[] = "Cannot do convert, Error: ";

// rfind with position 0 can match at the very start only, so a long text is not searched through.
bool StartsWith(const std::string &Text, const char *Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Message boxes become lines on the error output (and message events in JSON mode); questions
// take their first button. The window's words about a run are left out: the terminal names each
// item that was not converted with its cause once the run is set up or over, and says itself when
// nothing could start.
class TConsolePort : public TUserPort {
public:
  bool JsonMode = false;
  TMsgResult MessageBox(const std::string &Text, const std::string &, TMsgButtons Buttons, TMsgIcon) override {
    // The answer is worked out before the text is looked at, because a message that is left out
    // still has to return one. Boxes with Yes and No are answered No; the other boxes get Ok.
    const TMsgResult answer =
        Buttons == TMsgButtons::YesNo || Buttons == TMsgButtons::YesNoCancel ? TMsgResult::No : TMsgResult::Ok;
    // The last condition needs both parts: a text that starts with "Title " and also holds the
    // hint to click Ok. Other messages about a title are still shown.
    if (Text == NothingQueuedHint || StartsWith(Text, OpenErrorPrefix) || StartsWith(Text, OutputErrorPrefix) ||
        (StartsWith(Text, "Title ") && Text.find(ClickOkHint) != std::string::npos))
      return answer;
    // Only the terminal copy is converted, with carriage returns turned into line feeds so that a
    // line cannot overwrite the one before it. The JSON event carries the text as it came, with
    // control characters escaped.
    std::string text = TerminalText(Text);
    std::replace(text.begin(), text.end(), '\r', '\n');
    if (JsonMode)
      std::printf("{\"event\":\"message\",\"text\":%s}\n", Json(Text).c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    return answer;
  }
  // No dialog can be shown here, so the three choosers report that nothing was chosen and leave
  // the caller's variables untouched.
  bool OpenFiles(const std::string &, const std::string &, std::vector<std::string> &) override { return false; }
  bool SaveFile(const std::string &, const std::string &, std::string &) override { return false; }
  bool ChooseFolder(const std::string &, std::string &) override { return false; }
  void SetBusy(bool) override {}
  void Repaint(const std::string &) override {}
};

// Why a file cannot be read ("Permission denied" ...), "" when it can.
std::string OpenError(const std::string &FileName) {
  // Opening the file for reading is the whole test; no byte is read. errno is fetched straight
  // after the failed call, before another library call can change it.
  FILE *file = std::fopen(FileName.c_str(), "rb");
  if (!file)
    return std::strerror(errno);
  std::fclose(file);
  return "";
}

// The options of one file as typed. They stay text until the import is done, since trim and crop
// are checked against the length and picture size of the item. ParseArgs fills the struct by
// position, so a new or moved field means changing those initialisers too.
struct TFileOptions {
  std::string File;
  std::string Trim;    // START-END
  std::string Crop;    // L,T,R,B
  std::string Effects; // name=value,...
  std::string Flip;    // v, h, none
};

// The command line as typed, before anything is loaded. An empty string means the option was not
// given, and the later steps then leave the value of the profile or the settings in place; an
// option given with an empty value counts as not given.
struct TConvertArgs {
  std::vector<TFileOptions> Files;
  std::string Profile;
  std::string Size, VideoBitrate, Fps, Aspect, Norm, Channels, AudioBitrate, SampleRate, VideoEncoder, AudioEncoder,
      Volume, Vbr;
  bool Merge = false;
  int Batch = 0;
  std::string Priority;
  std::string Out;
  bool DryRun = false;
  bool JsonOut = false;
  // DVD titles instead of files.
  std::string Dvd, Titles, Chapters, Audio, Subtitle;
  bool Deinterlace = false;
};

// Hands Status back so that a caller can print and leave in one statement. Help goes to the
// standard output with 0, a usage error to the error output with 2.
int Usage(FILE *Out, int Status) {
  std::fprintf(Out,
               "Usage: halvex convert [OPTIONS] FILE [FILE-OPTIONS] [FILE [FILE-OPTIONS]...]\n"
               "       halvex convert [OPTIONS] --dvd SOURCE [--titles all|main|N,...] [--chapters A-B]\n"
               "                      [--audio N|none] [--subtitle N|none] [--deinterlace]\n"
               "Options:\n"
               "  --profile INDEX|NAME     profile of the catalogue (default: the chosen profile)\n"
               "  --size WxH|\"Smart Fit\"   --video-bitrate KBPS   --fps N   --aspect Auto|4:3|16:9|37:20|47:20\n"
               "  --norm Auto|PAL|NTSC     --channels 1|2|6   --audio-bitrate KBPS   --sample-rate HZ\n"
               "  --video-encoder NAME     --audio-encoder NAME   --volume N|keep   --vbr Highest|Medium|Lowest\n"
               "  --merge                  merge the items into one file\n"
               "  --batch N                conversions at once, 0 = Auto (10)\n"
               "  --priority LEVEL         idle, lowest, lower, normal, higher, highest (or 0..5)\n"
               "  --out DIR                output folder (default: the output folder setting)\n"
               "  --dry-run                print each item's output file and option texts\n"
               "  --json                   JSON lines instead of progress bars\n"
               "File options (for the file before them):\n"
               "  --trim START-END         seconds or hh:mm:ss[.ms]\n"
               "  --crop L,T,R,B           crop edges in source pixels (R, B: right and bottom edge)\n"
               "  --effects NAME=V,...     picture effects (brightness, contrast, saturation, mosaic, blur,\n"
               "                           sharpen, emboss, noise, oldfilm, red, green, blue)\n"
               "  --flip v|h|none          upside down or mirror\n"
               "DVD options (tracks count from 1 as \"halvex dvd SOURCE\" lists them):\n"
               "  --dvd SOURCE             a VIDEO_TS folder (or the folder holding it), an ISO image or a drive\n"
               "  --titles all|main|N,...  the titles to convert (default: main, the longest)\n"
               "  --chapters A-B           from chapter A to chapter B (B may be left out: to the end)\n"
               "  --audio N|none           audio track (default 1)\n"
               "  --subtitle N|none        subtitle track, drawn into the pictures (default none)\n"
               "  --deinterlace            blend the fields of interlaced titles into whole pictures\n");
  return Status;
}

bool ParseArgs(const std::vector<std::string> &Args, TConvertArgs &A, std::string &Error) {
  // Steps i on to the value, so the main loop does not see it as an argument of its own. The value
  // is taken whatever it looks like: "--out --json" makes "--json" the folder name.
  auto need = [&](size_t &i, std::string &Into) {
    if (i + 1 >= Args.size()) {
      Error = Args[i] + " needs a value";
      return false;
    }
    Into = Args[++i];
    return true;
  };
  bool filesOnly = false; // after "--" every argument is a file
  for (size_t i = 0; i < Args.size(); ++i) {
    std::string arg = Args[i];
    if (filesOnly) {
      A.Files.push_back({arg, "", "", "", ""});
      continue;
    }
    if (arg == "--") {
      filesOnly = true;
      continue;
    }
    // --name=value form.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      const size_t eq = arg.find('=');
      std::vector<std::string> split(Args.begin(), Args.begin() + static_cast<long>(i));
      split.push_back(arg.substr(0, eq));
      split.push_back(arg.substr(eq + 1));
      split.insert(split.end(), Args.begin() + static_cast<long>(i) + 1, Args.end());
      return ParseArgs(split, A, Error);
    }
    // Options that just store a text share one path: the chain picks the target string, and the
    // block after it fetches the value once. A null pointer means the argument is a switch, a
    // checked option, a file option or a file.
    std::string *box = nullptr;
    if (arg == "--profile")
      box = &A.Profile;
    else if (arg == "--size")
      box = &A.Size;
    else if (arg == "--video-bitrate")
      box = &A.VideoBitrate;
    else if (arg == "--fps")
      box = &A.Fps;
    else if (arg == "--aspect")
      box = &A.Aspect;
    else if (arg == "--norm")
      box = &A.Norm;
    else if (arg == "--channels")
      box = &A.Channels;
    else if (arg == "--audio-bitrate")
      box = &A.AudioBitrate;
    else if (arg == "--sample-rate")
      box = &A.SampleRate;
    else if (arg == "--video-encoder")
      box = &A.VideoEncoder;
    else if (arg == "--audio-encoder")
      box = &A.AudioEncoder;
    else if (arg == "--volume")
      box = &A.Volume;
    else if (arg == "--vbr")
      box = &A.Vbr;
    else if (arg == "--priority")
      box = &A.Priority;
    else if (arg == "--out")
      box = &A.Out;
    else if (arg == "--dvd")
      box = &A.Dvd;
    else if (arg == "--titles")
      box = &A.Titles;
    else if (arg == "--chapters")
      box = &A.Chapters;
    else if (arg == "--audio")
      box = &A.Audio;
    else if (arg == "--subtitle")
      box = &A.Subtitle;
    if (box) {
      if (!need(i, *box))
        return false;
      continue;
    }
    if (arg == "--merge") {
      A.Merge = true;
    } else if (arg == "--deinterlace") {
      A.Deinterlace = true;
    } else if (arg == "--dry-run") {
      A.DryRun = true;
    } else if (arg == "--json") {
      A.JsonOut = true;
    } else if (arg == "--batch") {
      std::string value;
      if (!need(i, value))
        return false;
      int64_t n = 0;
      // The range is tested on the 64-bit number, so a huge value cannot wrap into 0..10 in the
      // cast below.
      if (!TextToInteger(value, n) || n < 0 || n > 10) {
        Error = "--batch takes 0 (Auto) to 10";
        return false;
      }
      A.Batch = static_cast<int>(n);
    } else if (arg == "--trim" || arg == "--crop" || arg == "--effects" || arg == "--flip") {
      // File options belong to the file named last, so one that comes before the first file has
      // nothing to go to. In "a.avi --trim 5-10 b.avi" the trim goes to a.avi alone.
      if (A.Files.empty()) {
        Error = arg + " belongs after the file it applies to";
        return false;
      }
      TFileOptions &f = A.Files.back();
      std::string &into = arg == "--trim" ? f.Trim : arg == "--crop" ? f.Crop : arg == "--effects" ? f.Effects : f.Flip;
      if (!need(i, into))
        return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Error = "unknown option \"" + arg + "\"";
      return false;
    } else {
      // A lone "-" also arrives here as a file name, since the test above needs at least one
      // character after the dash. A name that starts with a dash can be given after "--".
      A.Files.push_back({arg, "", "", "", ""});
    }
  }
  return true;
}

// Seconds or [hh:]mm:ss[.frac] in microseconds.
bool ParseTime(const std::string &Text, int64_t &Us) {
  // Reads the parts from left to right and multiplies the sum by 60 before adding the next.
  // "1:02:03.5" gives 1, then 62, then 3723.5 seconds, stored as 3723500000. The parts are not
  // limited to 59, so "90:00" is 5400 seconds. Us is written only on success.
  double total = 0;
  size_t start = 0;
  int parts = 0;
  while (true) {
    const size_t colon = Text.find(':', start);
    const std::string part = Text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    double v = 0;
    // ++parts comes last in the condition and so counts the parts that were read well; a fourth
    // one makes the text invalid.
    if (!TextToNumber(part, v) || v < 0 || ++parts > 3)
      return false;
    total = total * 60 + v;
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  // Adding 0.5 before the cast rounds to the nearest microsecond, since the cast alone would cut
  // off a fraction that a double cannot hold exactly.
  Us = static_cast<int64_t>(total * 1000000 + 0.5);
  return true;
}

// Levenshtein distance, for the near matches of a profile name.
size_t Distance(const std::string &A, const std::string &B) {
  // One row of the distance table is enough: row[j] is the cost of turning the part of A read so
  // far into the first j letters of B. For "ab" and "b" the row starts as 0 1, becomes 1 1 after
  // "a" and 2 1 after "b", so the distance is 1.
  std::vector<size_t> row(B.size() + 1);
  for (size_t j = 0; j <= B.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= A.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= B.size(); ++j) {
      // Before row[j] is overwritten it holds the value of the previous row, which the next column
      // needs as its diagonal. Without this copy the replacement cost would be taken from the new
      // row.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (A[i - 1] == B[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[B.size()];
}

int FindProfile(const TCatalogue &Catalogue, const std::string &Text, std::vector<std::string> &Near) {
  // A text that reads as a whole number is always an index, so a profile whose name is just a
  // number can be reached by its index only. A bad index gives -1 with no near matches.
  int64_t index = 0;
  if (TextToInteger(Text, index))
    return Catalogue.IsValidIndex(static_cast<int>(index)) ? static_cast<int>(index) : -1;
  // The exact match, ignoring case, goes through the whole catalogue before near matches are
  // gathered, so a similar name earlier in the list cannot win. Of two equal names the first is
  // taken.
  const std::string wanted = Lower(Text);
  for (int i = 0; i < Catalogue.Count(); ++i)
    if (Lower(Catalogue[i].Name) == wanted)
      return i;
  // A name is near when one text contains the other or when few letters differ. The limit grows
  // with the text typed: 2 edits up to 11 letters, 3 from 12, 4 from 16. These names are only
  // suggestions and none is picked.
  for (int i = 0; i < Catalogue.Count(); ++i) {
    const std::string name = Lower(Catalogue[i].Name);
    if (name.find(wanted) != std::string::npos || wanted.find(name) != std::string::npos ||
        Distance(name, wanted) <= std::max<size_t>(2, wanted.size() / 4))
      Near.push_back(Catalogue[i].Name + " (" + std::to_string(i) + ")");
  }
  return -1;
}

// The encoder an option text names for a kind ("a" or "v"), or "" when it names none.
std::string NamedEncoder(const std::string &Options, const std::string &Kind) {
  std::string found;
  for (const std::string &key : {" -c:" + Kind + " ", " -" + Kind + "codec "}) {
    // The space put in front lets an option at the very start of the text match a key that begins
    // with a space. The spaces also keep the key from matching inside a longer option name.
    const std::string text = " " + Options;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t from = at + key.size();
      // A later match replaces an earlier one. In "-c:v mpeg4 -c:v libx264" the result is
      // "libx264". When the name ends the text, find gives npos and substr simply takes what is
      // left.
      found = text.substr(from, text.find(' ', from) - from);
    }
  }
  return found;
}

// The codec an encoder or codec name stands for ("libx264" and "H264" both give H.264).
AVCodecID CodecOfName(const std::string &Name) {
  // Encoder names are tried first and codec names second, because a codec name need not be the
  // name of an encoder. Both lookups are FFmpeg calls, so nothing can be asked before the library
  // is loaded, and the answer is then "none".
  const std::string lower = Lower(Name);
  if (!FFLoader().LibrariesLoaded(LibraryBit(liAVCodec)))
    return AV_CODEC_ID_NONE;
  if (const AVCodec *encoder = ff::avcodec_find_encoder_by_name(lower.c_str()))
    return encoder->id;
  const AVCodecDescriptor *descriptor = ff::avcodec_descriptor_get_by_name(lower.c_str());
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

// A container whose rules take their own encoder replaces an encoder asked for on the command
// line: say so once, for the first ticked item, rather than leave the choice silently unused.
void WarnOfReplacedEncoders(TAppState &State, const TConvertArgs &A) {
  auto smart = [](const std::string &V) { return Lower(V) == "smart fit" || Lower(V) == "smart"; };
  for (int i = 0; i < State.ItemCount(); ++i) {
    if (!State.Item(i).Checked)
      continue;
    // Works on a copy of the item and with a builder of its own, so this trial leaves the item and
    // the builder of the real run alone.
    TDVDItem item = State.Item(i);
    TCommandBuilder builder(State);
    builder.BeginRun();
    TOutputOptions output;
    if (!builder.BuildOutputOptions(item, output))
      return;
    const std::string ext = std::filesystem::path(output.FileName).extension().string();
    for (const auto &[asked, kind, option] : {std::tuple{A.AudioEncoder, "a", "--audio-encoder"},
                                             std::tuple{A.VideoEncoder, "v", "--video-encoder"}}) {
      const std::string used = NamedEncoder(output.Options, kind);
      // Comparing codecs rather than names avoids a false warning: asking for "H264" and getting
      // "libx264" is the same codec. A name FFmpeg does not know is reported whenever some other
      // encoder is used. "copy" is not reported, because then nothing is encoded.
      if (!asked.empty() && !smart(asked) && !used.empty() && used != "copy" &&
          (CodecOfName(asked) == AV_CODEC_ID_NONE || CodecOfName(asked) != CodecOfName(used)))
        std::fprintf(stderr, "halvex convert: %s %s is not used: the profile's %s container takes %s\n", option,
                     asked.c_str(), ext.c_str(), used.c_str());
    }
    return;
  }
}

// The box texts of the options, in the form the boxes show.
void ApplyBoxOptions(const TConvertArgs &A, TParameterBoxes &B, bool &Changed) {
  // Each option that was given goes through here, so Changed tells the caller whether the boxes
  // have to be carried into the items. Options left out keep the text the import put in the box.
  auto set = [&Changed](std::string &Box, const std::string &Value) {
    Box = Value;
    Changed = true;
  };
  auto smart = [](const std::string &V) { return Lower(V) == "smart fit" || Lower(V) == "smart"; };
  // Brings a number into the form of the box: "900k", "900kbps" and "900" all become "900 kbps". A
  // unit is cut off only when something stands before it, and spaces left at the end go too, so
  // "25 fps" does not end up with two.
  auto unit = [&smart](const std::string &V, const char *Unit) {
    if (smart(V))
      return std::string("Smart Fit");
    std::string number = V;
    const std::string lower = Lower(V);
    for (const char *suffix : {"kbps", "k", "fps", "hz"})
      if (lower.size() > std::strlen(suffix) && lower.compare(lower.size() - std::strlen(suffix), std::string::npos,
                                                              suffix) == 0) {
        number = V.substr(0, V.size() - std::strlen(suffix));
        break;
      }
    while (!number.empty() && number.back() == ' ')
      number.pop_back();
    return number + " " + Unit;
  };
  if (!A.Size.empty()) {
    // The boxes write a size with an asterisk: "640x480" becomes "640*480". Only the small letter
    // x is replaced, and "Smart Fit" holds none.
    std::string size = smart(A.Size) ? "Smart Fit" : A.Size;
    std::replace(size.begin(), size.end(), 'x', '*');
    set(B.VideoSize, size);
  }
  if (!A.VideoBitrate.empty())
    set(B.VideoBitrate, unit(A.VideoBitrate, "kbps"));
  if (!A.Fps.empty())
    set(B.FrameRate, unit(A.Fps, "fps"));
  if (!A.Aspect.empty())
    set(B.Aspect, A.Aspect);
  if (!A.Channels.empty()) {
    const std::string c = A.Channels;
    set(B.Channels, smart(c) ? "Smart Fit" : c == "1" ? "1 Channel Mono" : c == "2" ? "2 Channels Stereo" : c == "6" ? "6 Channels" : c);
  }
  if (!A.AudioBitrate.empty())
    set(B.AudioBitrate, unit(A.AudioBitrate, "kbps"));
  if (!A.SampleRate.empty())
    set(B.SampleRate, unit(A.SampleRate, "Hz"));
  if (!A.VideoEncoder.empty())
    set(B.VideoEncoder, smart(A.VideoEncoder) ? "Smart Fit" : A.VideoEncoder);
  if (!A.AudioEncoder.empty()) {
    set(B.AudioEncoder, smart(A.AudioEncoder) ? "Smart Fit" : A.AudioEncoder);
    B.AudioEncoderIndex = -1; // a named encoder, not the box's first entry
  }
  if (!A.Volume.empty())
    set(B.Volume, Lower(A.Volume) == "keep" ? "Keep original" : A.Volume);
  if (!A.Vbr.empty()) {
    const std::string v = Lower(A.Vbr);
    // Giving the option also ticks the VBR box. A word other than lowest and medium counts as
    // highest here; RunConvert has turned unknown words away before this is called.
    B.VbrChecked = true;
    B.VbrValue = v == "lowest" ? viLowest : v == "medium" ? viMedium : viHighest;
    Changed = true;
  }
}

bool ApplyFileOptions(const TFileOptions &F, TDVDItem &Item, std::string &Error) {
  if (!F.Trim.empty()) {
    // The first dash splits the text, so neither time can carry a sign. "10-1:30" gives 10 and 90
    // seconds, stored as 10000000 and 90000000 microseconds.
    const size_t dash = F.Trim.find('-');
    int64_t start = 0, end = 0;
    if (dash == std::string::npos || !ParseTime(F.Trim.substr(0, dash), start) ||
        !ParseTime(F.Trim.substr(dash + 1), end) || end <= start) {
      Error = "--trim takes START-END with START before END";
      return false;
    }
    if (Item.Duration > 0 && start >= Item.Duration) {
      Error = "--trim starts after the end of the source";
      return false;
    }
    Item.TrimStart = start;
    // An end past the source is moved back to its length rather than refused: "5-100" on a
    // 60-second file converts 5 to 60. With a length of 0 there is nothing to compare with, and
    // both times are taken as typed.
    Item.TrimEnd = Item.Duration > 0 ? std::min(end, Item.Duration) : end;
  }
  if (!F.Crop.empty()) {
    int v[4];
    // The last two numbers are edges, not a width and a height: "10,20,330,260" cuts out 320 x 240
    // pixels. Right and bottom must lie beyond left and top, so an empty picture is refused, and
    // they may equal the source size, which keeps the full picture to that side.
    if (std::sscanf(F.Crop.c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) != 4 || v[0] < 0 || v[1] < 0 ||
        v[2] <= v[0] || v[3] <= v[1] || v[2] > Item.SourceWidth || v[3] > Item.SourceHeight) {
      Error = "--crop takes L,T,R,B inside the " + std::to_string(Item.SourceWidth) + "x" +
              std::to_string(Item.SourceHeight) + " picture";
      return false;
    }
    Item.CropEnabled = true;
    Item.CropLeft = v[0];
    Item.CropTop = v[1];
    Item.CropRight = v[2];
    Item.CropBottom = v[3];
  }
  if (!F.Effects.empty() || !F.Flip.empty()) {
    // Effects and flip are read into one set of values and stored together once both are valid, so
    // an error in either leaves the effects of the item as they were.
    TEffectValues values;
    if ((!F.Effects.empty() && !ParseEffectsText(F.Effects, values, Error)) ||
        (!F.Flip.empty() && !ParseFlipText(F.Flip, values, Error)))
      return false;
    StoreEffectValues(Item, values);
  }
  return true;
}

int PriorityIndex(const std::string &Text) {
  if (Text.empty())
    return tpNormal;
  // Returns -1 for an unknown level; RunConvert tests for that before it loads anything. A number
  // must be 0..5, and a name that stands for a level above tpHighest is refused as well.
  int64_t n = 0;
  if (TextToInteger(Text, n))
    return n >= 0 && n <= 5 ? static_cast<int>(n) : -1;
  TThreadPriority p;
  return ThreadPriorityFromName(Lower(Text), p) && p <= tpHighest ? static_cast<int>(p) : -1;
}

// Progress bars of the items on a terminal, redrawn in place.
class TProgressView {
public:
  // Keeps a reference to the state rather than a copy, so each Draw shows the progress of that
  // moment. The state must outlive the view.
  TProgressView(const TAppState &State, bool Json, bool Terminal) : FState(State), FJson(Json), FTerminal(Terminal) {}

  void Draw() {
    // JSON events go to the standard output and are flushed at once, so a program reading through
    // a pipe sees them as they happen. The bars use the error output and leave the standard output
    // free.
    if (FJson) {
      for (int i = 0; i < FState.ItemCount(); ++i) {
        const TDVDItem &item = FState.Item(i);
        if (!item.Checked)
          continue;
        std::printf("{\"event\":\"progress\",\"item\":%d,\"percent\":%d,\"time\":%s}\n", i, item.Progress,
                    Json(item.TimeText).c_str());
      }
      std::fflush(stdout);
      return;
    }
    if (!FTerminal)
      return;
    // Moves the cursor up by the number of lines drawn last time so that the new bars cover the
    // old ones; each line is then cleared before it is written, or the end of a longer old text
    // would remain.
    if (FLines > 0)
      std::fprintf(stderr, "\x1b[%dA", FLines);
    FLines = 0;
    for (int i = 0; i < FState.ItemCount(); ++i) {
      const TDVDItem &item = FState.Item(i);
      if (!item.Checked)
        continue;
      const int width = 30;
      // The clamp keeps the bar at 0 to 30 marks even if the progress is outside 0..100, since a
      // negative count would ask for an enormous string. 50 percent gives 15 marks.
      const int filled = std::clamp(item.Progress, 0, 100) * width / 100;
      std::string name = item.OutputNameW.size() > 28 ? item.OutputNameW.substr(0, 25) + "..." : item.OutputNameW;
      std::fprintf(stderr, "\x1b[2K%-28s [%s%s] %3d%%  %s\n", name.c_str(), std::string(filled, '#').c_str(),
                   std::string(width - filled, '.').c_str(), item.Progress, item.TimeText.c_str());
      ++FLines;
    }
    std::fflush(stderr);
  }

private:
  const TAppState &FState;
  bool FJson, FTerminal;
  int FLines = 0;
};

// What --titles, --chapters, --audio and --subtitle ask for.
struct TDvdChoice {
  // Titles goes before this flag: when numbers were given, ParseDvdChoice clears it, so all titles
  // are loaded and the wanted ones can be found among them.
  bool MainOnly = true;     // --titles main (default)
  std::vector<int> Titles;  // --titles N,...; empty = all (or main)
  int FromChapter = 0, ToChapter = 0; // 0 = not given
  int Audio = 1;            // 0 = none
  int Subtitle = 0;         // 0 = none
  bool Deinterlace = false; // --deinterlace
};

bool ParseDvdChoice(const TConvertArgs &A, TDvdChoice &C, std::string &Error) {
  auto number = [](const std::string &Text, int &Value) {
    int64_t n = 0;
    if (!TextToInteger(Text, n) || n < 0 || n > 9999)
      return false;
    Value = static_cast<int>(n);
    return true;
  };
  C.Deinterlace = A.Deinterlace;
  const std::string titles = Lower(A.Titles);
  if (titles.empty() || titles == "main") {
    C.MainOnly = true;
  } else if (titles == "all") {
    C.MainOnly = false;
  } else {
    C.MainOnly = false;
    size_t start = 0;
    // For "1,3" the pieces start at 0 and 2, and the next start, 4, ends the loop. The test is <=
    // so that the empty piece after a closing comma is still checked instead of being dropped.
    while (start <= titles.size()) {
      size_t comma = titles.find(',', start);
      if (comma == std::string::npos)
        comma = titles.size();
      int n = 0;
      if (!number(titles.substr(start, comma - start), n) || n < 1) {
        Error = "--titles takes all, main or title numbers from 1 (1,3)";
        return false;
      }
      C.Titles.push_back(n);
      start = comma + 1;
    }
  }
  if (!A.Chapters.empty()) {
    const size_t dash = A.Chapters.find('-');
    const std::string from = A.Chapters.substr(0, dash);
    // A number without a dash means that one chapter: "3" gives 3 to 3. In "3-" the second text is
    // empty and ToChapter stays 0, which LoadDvdTitles reads as the last chapter.
    const std::string to = dash == std::string::npos ? from : A.Chapters.substr(dash + 1);
    if (!number(from, C.FromChapter) || C.FromChapter < 1 || (!to.empty() && !number(to, C.ToChapter)) ||
        (!to.empty() && C.ToChapter < C.FromChapter)) {
      Error = "--chapters takes A-B with 1 <= A <= B (or A- for A to the end)";
      return false;
    }
  }
  // Audio and subtitle follow the same rule and differ only in their target and the name in the
  // message. An option left out keeps the default of TDvdChoice: first audio track, no subtitle. 0
  // is refused as a number, because it stands for "none" inside.
  for (auto [text, into, name] : {std::tuple{A.Audio, &C.Audio, "--audio"}, {A.Subtitle, &C.Subtitle, "--subtitle"}}) {
    if (text.empty())
      continue;
    if (Lower(text) == "none")
      *into = 0;
    else if (!number(text, *into) || *into < 1) {
      Error = std::string(name) + " takes a track number from 1 or none";
      return false;
    }
  }
  return true;
}

// The DVD side of the command line: answers the load-mode dialog from --titles and shows no
// windows.
class TConsoleDvdView : public TDvdLoadView {
public:
  explicit TConsoleDvdView(bool AllMovies) : FAllMovies(AllMovies) {}
  bool LoadModeDialog(bool &AllMovies, bool &DontShowAgain) override {
    AllMovies = FAllMovies;
    DontShowAgain = false;
    return true;
  }
  void ShowProgress(int) override {}
  void Progress(int, const std::string &) override {}
  void CloseProgress() override {}

private:
  bool FAllMovies;
};

// Loads the titles of Source as the window's DVD button does and applies the choice; 0 or the
// exit status.
int LoadDvdTitles(TAppState &State, TUserPort &Port, TFFDecoder &Decoder, TParameterPanel &Panel,
                  const std::string &Source, const TDvdChoice &Choice) {
  State.DvdSource = Source;
  TConsoleDvdView view(!Choice.MainOnly);
  TDvdLoader loader(State, Port, Decoder, &Panel, nullptr, &view);
  if (loader.DVD_ButtonClick() != TDvdLoadResult::Loaded)
    return 1;
  if (State.JobList.empty()) {
    std::fprintf(stderr, "halvex convert: no title of %s can be read\n", Source.c_str());
    return 1;
  }
  // All numbers are checked before a tick is changed. Status 2 means the request does not fit the
  // disc, 1 that the disc could not be loaded or read.
  for (int n : Choice.Titles)
    if (std::none_of(State.JobList.begin(), State.JobList.end(), [n](const auto &i) { return i->DvdTitle == n; })) {
      std::fprintf(stderr, "halvex convert: %s has no title %d\n", Source.c_str(), n);
      return 2;
    }
  for (int i = 0; i < State.ItemCount(); ++i) {
    TDVDItem &item = State.Item(i);
    // Named titles replace the ticks of the loader, "all" ticks everything, and with "main" the
    // choice the loader made is kept.
    if (!Choice.Titles.empty())
      item.Checked = std::find(Choice.Titles.begin(), Choice.Titles.end(), item.DvdTitle) != Choice.Titles.end();
    else if (!Choice.MainOnly)
      item.Checked = true;
    if (!item.Checked)
      continue;
    const int chapters = item.TitleInfo.ChapterCount();
    if (Choice.FromChapter > 0) {
      if (Choice.FromChapter > chapters) {
        std::fprintf(stderr, "halvex convert: title %d has %d chapter%s\n", item.DvdTitle, chapters,
                     chapters == 1 ? "" : "s");
        return 2;
      }
      const int to = Choice.ToChapter > 0 ? std::min(Choice.ToChapter, chapters) : chapters;
      // The chapter numbers count from 1 while ChapterStartMs counts from 0. The end is the start
      // of the chapter after the last chosen one: for 2 to 3 the span runs from index 1 to index
      // 3. An end beyond the title has been cut to its last chapter.
      item.DvdSelection.FromChapter = Choice.FromChapter;
      item.DvdSelection.ToChapter = to;
      // The length of the chosen chapters (for the time limit and the progress).
      const int64_t startMs = item.TitleInfo.ChapterStartMs(Choice.FromChapter - 1);
      const int64_t endMs =
          to < chapters ? item.TitleInfo.ChapterStartMs(to) : static_cast<int64_t>(item.Duration / 1000);
      // Times that do not give a positive length leave the item as loaded. Otherwise the length
      // goes from milliseconds to microseconds, and the trim end, the shown text and the size
      // estimate, which all depend on it, are renewed with it.
      if (endMs > startMs) {
        item.Duration = (endMs - startMs) * 1000;
        item.DurationText = FormatDuration(item.Duration);
        item.TrimEnd = item.Duration;
        item.EstimatedSize = EstimateItemSize(item, true);
      }
    }
    // The two track calls below receive a track number but no item, so the current item has to be
    // set before them in every round.
    State.CurrentItem = i;
    const int audioTracks = item.TitleInfo.AudioTrackCount();
    if (Choice.Audio > audioTracks) {
      std::fprintf(stderr, "halvex convert: title %d has %d audio track%s\n", item.DvdTitle, audioTracks,
                   audioTracks == 1 ? "" : "s");
      return 2;
    }
    const int subtitles = item.TitleInfo.SubtitleCount();
    if (Choice.Subtitle > subtitles) {
      std::fprintf(stderr, "halvex convert: title %d has %d subtitle track%s\n", item.DvdTitle, subtitles,
                   subtitles == 1 ? "" : "s");
      return 2;
    }
    loader.audiochannels_itemChange(Choice.Audio);
    loader.Subtitle_itemChange(Choice.Subtitle);
    item.DvdSelection.Deinterlace = Choice.Deinterlace ? 1 : 0;
  }
  // The loop used the current item as its cursor; going back to the first one keeps the last
  // converted title from staying selected.
  State.CurrentItem = 0;
  return 0;
}

// Why an item was not converted ("" when the run control knows no reason).
std::string ReasonOfItem(const TRunControl &Run, int Item) {
  // Items and reasons are parallel lists: the reason for an item stands at the same position, not
  // at the item's own number. Items that never got into the queue are looked up first, then those
  // that failed while running.
  for (size_t k = 0; k < Run.NotQueuedItems().size(); ++k)
    if (Run.NotQueuedItems()[k] == Item)
      return TerminalText(Run.NotQueuedReasons()[k]);
  for (size_t k = 0; k < Run.FailedItems().size(); ++k)
    if (Run.FailedItems()[k] == Item)
      return TerminalText(Run.FailureReasons()[k]);
  return "";
}

int RunConvert(const std::vector<std::string> &Args) {
  // Help is looked for before the arguments are read, so it is shown even if the rest of the line
  // is wrong.
  for (const auto &a : Args)
    if (a == "--help" || a == "-h")
      return Usage(stdout, 0);
  TConvertArgs args;
  std::string error;
  if (!ParseArgs(Args, args, error)) {
    std::fprintf(stderr, "halvex convert: %s\n", error.c_str());
    return Usage(stderr, 2);
  }
  // The checks from here to the VBR test need nothing but the command line. Doing them first means
  // that a typing error ends with status 2 before libraries, catalogue or files are touched.
  const bool dvd = !args.Dvd.empty();
  if (!dvd && (!args.Titles.empty() || !args.Chapters.empty() || !args.Audio.empty() || !args.Subtitle.empty() ||
               args.Deinterlace)) {
    std::fprintf(stderr, "halvex convert: --titles, --chapters, --audio, --subtitle and --deinterlace need --dvd\n");
    return 2;
  }
  if (dvd && !args.Files.empty()) {
    std::fprintf(stderr, "halvex convert: files and --dvd do not go together\n");
    return 2;
  }
  if (args.Files.empty() && !dvd) {
    std::fprintf(stderr, "halvex convert: no file given\n");
    return Usage(stderr, 2);
  }
  TDvdChoice dvdChoice;
  if (dvd && !ParseDvdChoice(args, dvdChoice, error)) {
    std::fprintf(stderr, "halvex convert: %s\n", error.c_str());
    return 2;
  }
  const int priority = PriorityIndex(args.Priority);
  if (priority < 0) {
    std::fprintf(stderr, "halvex convert: unknown priority \"%s\"\n", args.Priority.c_str());
    return 2;
  }
  int norm = niAuto;
  if (!args.Norm.empty()) {
    const std::string n = Lower(args.Norm);
    norm = n == "pal" ? niPAL : n == "ntsc" ? niNTSC : n == "auto" ? niAuto : -1;
    if (norm < 0) {
      std::fprintf(stderr, "halvex convert: --norm takes Auto, PAL or NTSC\n");
      return 2;
    }
  }
  if (!args.Vbr.empty() && Lower(args.Vbr) != "highest" && Lower(args.Vbr) != "medium" && Lower(args.Vbr) != "lowest") {
    std::fprintf(stderr, "halvex convert: --vbr takes Highest, Medium or Lowest\n");
    return 2;
  }

  const std::string folder = ProgramFolder();
  FFLoader().SetLibraryPath(folder + "/Data");
  // The import, the encoder lookup and the conversion need the media libraries, so a failure here
  // ends the command.
  if (!FFLoader().LoadLibraries(FullLibrarySet)) {
    std::fprintf(stderr, "%s\n%s\n", StartupFailureText(TStartupFailure::MediaLibraries).c_str(),
                 FFLoader().LastLoadError().c_str());
    return 1;
  }
  TAppState state;
  if (!state.Catalogue.LoadFromFile(CatalogueFileName(folder))) {
    std::fprintf(stderr, "%s\n%s\n", StartupFailureText(TStartupFailure::Catalogue).c_str(), state.Catalogue.LastError().c_str());
    return 1;
  }
  const TSettings settings(folder);
  if (args.Profile.empty()) {
    state.CurrentProfile = state.Catalogue.DefaultProfile(settings);
  } else {
    std::vector<std::string> near;
    state.CurrentProfile = FindProfile(state.Catalogue, args.Profile, near);
    if (state.CurrentProfile < 0) {
      std::fprintf(stderr, "halvex convert: no profile \"%s\"\n", args.Profile.c_str());
      if (!near.empty()) {
        std::fprintf(stderr, "Near matches:\n");
        for (const auto &n : near)
          std::fprintf(stderr, "  %s\n", n.c_str());
      }
      return 2;
    }
  }
  state.OutputFolder = args.Out.empty() ? settings.OutputDIR() : args.Out;
  // Takes off closing slashes but keeps a single one, so "/" stays the root folder and does not
  // become an empty name.
  while (state.OutputFolder.size() > 1 && state.OutputFolder.back() == '/')
    state.OutputFolder.pop_back();
  // A dry run makes no folder. Without --out the folder of the settings is used and is not created
  // at this point.
  if (!args.Out.empty() && !args.DryRun) {
    // A named output folder that does not exist yet is made.
    std::error_code ec;
    std::filesystem::create_directories(state.OutputFolder, ec);
    if (ec) {
      std::fprintf(stderr, "halvex convert: cannot create the output folder \"%s\": %s\n",
                   state.OutputFolder.c_str(), ec.message().c_str());
      return 1;
    }
  }

  TConsolePort port;
  port.JsonMode = args.JsonOut;
  // State, port, decoder and panel are shared by the import, the DVD loader and the run control.
  // Locals are destroyed in reverse order, so these must be declared before the objects that are
  // built on them.
  TFFDecoder decoder;
  TParameterPanel panel(state, nullptr);
  TJobImport import(state, port, decoder, &panel);
  std::vector<std::string> names;
  for (const auto &f : args.Files)
    names.push_back(f.File);
  // Stays empty for a DVD, so the loop over skipped files has nothing to report there.
  TImportResult imported;
  if (dvd) {
    if (!LoadDVDPlugin(folder + "/Data", "halvex")) {
      std::fprintf(stderr, "halvex convert: %s\n", DVDPluginError().c_str());
      return 1;
    }
    const int status = LoadDvdTitles(state, port, decoder, panel, args.Dvd, dvdChoice);
    if (status != 0)
      return status;
  } else {
    imported = import.ImportFiles(names);
  }
  for (const auto &skipped : imported.Skipped) {
    if (args.JsonOut)
      std::printf("{\"event\":\"skipped\",\"file\":%s,\"reason\":%s}\n", Json(skipped.FileName).c_str(),
                  Json(SkipReasonText(skipped.Reason)).c_str());
    else {
      // The reason with its cause ("cannot be opened: Permission denied").
      const std::string cause = skipped.Reason == TSkipReason::CannotOpen ? OpenError(skipped.FileName) : "";
      std::fprintf(stderr, "skipped: %s (%s%s)\n", skipped.FileName.c_str(), SkipReasonText(skipped.Reason),
                   cause.empty() ? "" : (": " + cause).c_str());
    }
  }
  if (state.JobList.empty()) {
    std::fprintf(stderr, "halvex convert: no file can be converted\n");
    return 1;
  }

  // The parameter boxes: the import filled them from the profile and item 0; the options change
  // them as a user would, and the change goes into every item.
  bool changed = false;
  // Has to come after the import or the DVD loading, which fill the boxes from the profile and
  // would overwrite what the options set here.
  ApplyBoxOptions(args, state.Boxes, changed);
  if (!args.Norm.empty())
    state.Boxes.Norm = norm; // read by the builder, not stored in the items
  if (changed)
    panel.Video_size1Change();

  // Per-file trim, crop and effects, matched to the items by file name.
  for (const auto &f : args.Files) {
    if (f.Trim.empty() && f.Crop.empty() && f.Effects.empty() && f.Flip.empty())
      continue;
    for (auto &item : state.JobList)
      if (item->SourceFile == f.File && !ApplyFileOptions(f, *item, error)) {
        std::fprintf(stderr, "halvex convert: %s: %s\n", f.File.c_str(), error.c_str());
        return 2;
      }
  }
  state.MergeMode = args.Merge;
  state.RunOptions.BatchIndex = args.Batch;
  state.RunOptions.Priority = priority;
  state.RunOptions.SoundComplete = false;
  state.RunOptions.CompletionAction = caNoAction;

  WarnOfReplacedEncoders(state, args);
  if (args.DryRun) {
    TCommandBuilder builder(state);
    // One builder serves all items of the dry run, with a single BeginRun before the first.
    builder.BeginRun();
    // A ticked item with a trim turns merging off, and the option texts printed below are then
    // those of separate conversions.
    if (state.MergeMode && std::any_of(state.JobList.begin(), state.JobList.end(),
                                       [](const auto &i) { return i->Checked && i->IsTrimmed(); }))
      state.MergeMode = false;
    for (int i = 0; i < state.ItemCount(); ++i) {
      TDVDItem &item = state.Item(i);
      if (state.DvdMode) {
        // Titles left out are not shown; the address is the one a run tries first.
        if (!item.Checked)
          continue;
        // Overwrites the source of the item, which does no harm because the dry run returns before
        // a conversion could use it.
        item.SourceFile = ComposeDvdAddress(state.DvdSource, item.DvdTitle, item.DvdSelection.FromChapter,
                                            item.DvdSelection.ToChapter, item.DvdSelection.AudioID,
                                            item.DvdSelection.SubtitleID, item.DvdSelection.AudioChannels,
                                            item.DvdSelection.Deinterlace);
      }
      TOutputOptions output;
      builder.BuildOutputOptions(item, output);
      const TInputOptions input = builder.BuildInputOptions(item);
      if (args.JsonOut) {
        std::printf("{\"event\":\"item\",\"item\":%d,\"source\":%s,\"output\":%s,\"input_options\":%s,"
                    "\"output_options\":%s,\"join\":%s}\n",
                    i, Json(item.SourceFile).c_str(), Json(output.FileName).c_str(), Json(input.Options).c_str(),
                    Json(output.Options).c_str(), output.Join ? "true" : "false");
      } else {
        std::printf("%s\n  output: %s\n  input options:%s\n  output options:%s\n", item.SourceFile.c_str(),
                    output.FileName.c_str(), input.Options.c_str(), output.Options.c_str());
      }
    }
    return 0;
  }

  auto engine = NewEncoderEngine();
  // The command line performs no completion action (no folder windows, sounds or power-off from a
  // terminal), whatever the desktop program's settings say: it hands the run control no desktop.
  TRunControl run(state, port, *engine, TDesktop{}, nullptr, &decoder);
  const std::string clipPath = folder + "/Data/oldfilm.dat";
  TTaskEffects effects(clipPath);
  // Old film needs its clip: without it no item asking for it is converted.
  if (std::any_of(state.JobList.begin(), state.JobList.end(),
                  [](const auto &item) { return EffectValuesOfItem(*item).OldFilm > 0; }) &&
      access(clipPath.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "halvex convert: Cannot open the old film clip \"%s\": %s\n", clipPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  run.ApplyEffects = [&effects](const TDVDItem &Item, PHookInfo Info) {
    if (!Info->Bitmap)
      return;
    // The effect values are set up at the first picture of each pair of task and input and found
    // again for the later ones. The input counts too, since a merged task has several sources and
    // each may have its own effects.
    if (!effects.HasTask(Info->TaskIndex, Info->InputIndex))
      effects.SetTaskValues(Info->TaskIndex, EffectValuesOfItem(Item), Info->InputIndex);
    std::string error;
    if (!effects.ApplyToFrame(Info->TaskIndex, *Info->Bitmap, &error, Info->InputIndex)) {
      // The frame is untouched; say why once and leave the rest of this task's pictures alone.
      Info->Update = false;
      Info->StopHook = true;
      const std::string text = "Effects of " + Item.SourceFile + " not applied: " + error;
      FFLogger().Log(nullptr, llError, text);
      std::fprintf(stderr, "\n%s\n", text.c_str());
    }
  };

  // The handlers are in place before the run is started, so a Ctrl-C during the setup is
  // remembered in the flag and acted on in the first round of the loop below.
  Interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction oldAction {}, oldTermAction {};
  sigaction(SIGINT, &action, &oldAction);
  sigaction(SIGTERM, &action, &oldTermAction); // a stop request from outside cancels the same way

  // The terminal test asks about the error output, where the bars are drawn. With the standard
  // output sent to a file they still appear; with the error output redirected no escape codes land
  // in the file.
  TProgressView view(state, args.JsonOut, isatty(STDERR_FILENO) != 0);
  bool cancelled = false;
  const bool started = run.RUN_ButtonClick();
  // Items that could not be queued, each with the engine's cause.
  for (size_t k = 0; k < run.NotQueuedItems().size(); ++k)
    std::fprintf(stderr, "%s: %s\n", state.Item(run.NotQueuedItems()[k]).SourceFile.c_str(),
                 TerminalText(run.NotQueuedReasons()[k]).c_str());
  if (!started && run.NotQueuedItems().empty())
    std::fprintf(stderr, "halvex convert: nothing to convert\n");
  if (started) {
    // This loop stands in for the event loop of the window: it handles the pending messages every
    // 10 ms and calls the timer once a second. Without the messages or the timer calls the run
    // control would not get the turns it has in the program with a window.
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!run.RunEnded()) {
      ProcessPendingMessages();
      // cancelled makes sure the cancel button is pressed once only. The loop then goes on until
      // the run control reports the end, so the running tasks can be closed down in order.
      if (Interrupted.load() && !cancelled) {
        cancelled = true;
        std::fprintf(stderr, "\ncancelling...\n");
        run.cancel_ButtonClick();
      }
      if (std::chrono::steady_clock::now() >= nextTick) {
        // Adds a second to the planned time instead of to the present one, so the delay of a round
        // does not add up over a long run.
        nextTick += std::chrono::seconds(1);
        run.Timer1Timer();
        view.Draw();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Draws once more after the end, since the last tick may be up to a second old and the bars
    // would stop short of their final state.
    view.Draw();
  }
  // The former handling returns before the summary is printed, so a Ctrl-C from here on has the
  // effect it had before the run.
  sigaction(SIGINT, &oldAction, nullptr);
  sigaction(SIGTERM, &oldTermAction, nullptr);

  for (size_t k = 0; k < run.FailedItems().size(); ++k)
    if (!run.FailureReasons()[k].empty())
      std::fprintf(stderr, "%s: %s\n", state.Item(run.FailedItems()[k]).SourceFile.c_str(),
                   TerminalText(run.FailureReasons()[k]).c_str());
  int finished = 0, failed = 0;
  for (int i = 0; i < state.ItemCount(); ++i) {
    const TDVDItem &item = state.Item(i);
    if (!item.Checked)
      continue;
    // Success is judged by the progress alone: 100 is finished, and any lower value counts as
    // failed, also when the run was cancelled.
    const bool ok = item.Progress == 100;
    ok ? ++finished : ++failed;
    if (args.JsonOut) {
      // Stays empty for a cancelled run, and the event then carries no reason field: an item the
      // user stopped has not failed for a cause of its own.
      std::string reason;
      if (!ok && !cancelled)
        reason = ReasonOfItem(run, i);
      std::printf("{\"event\":\"done\",\"item\":%d,\"source\":%s,\"status\":%s%s}\n", i,
                  Json(item.SourceFile).c_str(), ok ? "\"finished\"" : cancelled ? "\"cancelled\"" : "\"failed\"",
                  reason.empty() ? "" : (",\"reason\":" + Json(reason)).c_str());
    }
  }
  if (state.MergeMode) {
    // One task for all items: one output, carried by the item that started the task.
    const bool ok = !state.LastOutputFile.empty() && run.FailedItems().empty() && run.NotQueuedItems().empty();
    finished = ok ? 1 : 0;
    failed = ok ? 0 : 1;
  }
  if (args.JsonOut)
    std::printf("{\"event\":\"end\",\"finished\":%d,\"failed\":%d,\"cancelled\":%s,\"last_output\":%s}\n", finished,
                failed, cancelled ? "true" : "false", Json(state.LastOutputFile).c_str());
  else
    std::fprintf(stderr, "%d finished, %d failed%s\n", finished, failed, cancelled ? ", cancelled" : "");
  std::fflush(stdout);
  // 130 is what shells report for a program ended by Ctrl-C (128 plus signal 2). It is returned
  // for a termination request too, as the flag does not record which signal came, and it goes
  // before the count of failed items.
  if (cancelled)
    return 130;
  return failed > 0 ? 1 : 0;
}

// Constructed as the program starts, with the command's name, its argument line, its help text and
// the function to run. Nothing else in this namespace refers to RunConvert, so the command is
// reached through this object alone.
const THalvexCommandRegistrar Registrar(
    "convert", "[OPTIONS] FILE [--trim S-E] [--crop L,T,R,B] [--effects ...] [--flip v|h] ...",
    "convert files with a profile (--profile, parameter options, --merge, --batch, --out, --dry-run, --json)",
    RunConvert);

} // namespace
} // namespace halvex::cli
