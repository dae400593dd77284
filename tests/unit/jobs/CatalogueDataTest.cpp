// The shipped catalogue data/format.dat: loads, covers every page and picture, and names only
// encoders, containers and values that the program and the bound FFmpeg can really use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/FFLoad.h"
#include "jobs/Catalogue.h"
#include "jobs/NumberText.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Checked in both directions: a profile may use only these pictures, and each picture here must be
// used by some profile. A new name therefore needs a profile in the catalogue as well.
const std::set<std::string> &PictureNames() {
  static const std::set<std::string> names = {
      "3GP",       "3GP2",      "702T",      "AAC",       "AC3",         "AIFF",     "ASF",       "ASHA201",
      "ASHA300",   "ASHA302",   "ASHA309",   "ASHA311",   "AU",          "AVI",      "C2",        "C6",
      "C7",        "DV",        "E5",        "E6",        "E66",         "E7",       "E73",       "FACEBOOK",
      "FLAC",      "FLV",       "HDAVI",     "HDMKV",     "HDMOV",       "HDMP4",    "HDMPG",     "HDTS",
      "HDWMV",     "LUMIA1020", "LUMIA510",  "LUMIA610",  "LUMIA610C",   "LUMIA710", "LUMIA800",  "LUMIA800C",
      "LUMIA810",  "LUMIA820",  "LUMIA822",  "LUMIA900",  "LUMIA920",    "LUMIA928", "M4A",       "M4V",
      "MKA",       "MKV",       "MOV",       "MP3",       "MP4",         "MPG",      "MYSPACE",   "N3050",
      "N3070",     "N3080",     "N3090",     "N3110",     "N5230",       "N5530",    "N5630",     "N5700",
      "N5800",     "N603",      "N700",      "N701",      "N8",          "N810",     "N86",       "N9",
      "N900",      "N950",      "N97",       "N97MINI",   "OGG",         "ORO",      "OTHERS",    "PUREVIEW808",
      "SWF",       "T7",        "WAV",       "WMA",       "WMV",         "X1",       "X2",        "X3",
      "X5",        "X6",        "X7",        "YAHOO",     "YOUTUBE",
      // profiles of today's codecs
      "HEVC",      "AV1",       "VP9",       "OPUS",      "HD1080"};
  return names;
}

std::string Lower(std::string Text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char &c : Text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

// The encoder a box entry asks the engine for, as the command builder turns it into "-c:v"/"-c:a".
std::string EngineEncoderName(const std::string &Entry) {
  // Keys are lower case because the entry is lowered before the lookup. "X264" becomes "x264" and
  // then "libx264", while "H263" has no alias and goes on as "h263".
  static const std::map<std::string, std::string> aliases = {
      {"xvid", "libxvid"}, {"x264", "libx264"},    {"h264", "libx264"},
      {"divx", "mpeg4"},   {"mp3", "libmp3lame"},  {"dts", "dca"},
      {"hevc", "libx265"}, {"av1", "libsvtav1"},   {"vp9", "libvpx-vp9"}, {"opus", "libopus"}};
  const std::string name = Lower(Entry);
  const auto alias = aliases.find(name);
  return alias == aliases.end() ? name : alias->second;
}

// The real file extension behind the special outputs.
std::string FileExtension(const std::string &OutputExt) {
  // These endings select a kind of output and are not file types of their own, so a muxer is
  // looked up by the mapped one: ".svcd" is tested as "out.mpg". Other endings pass through
  // unchanged.
  static const std::map<std::string, std::string> special = {
      {".psp", ".mp4"}, {".ipod", ".mp4"}, {".rm10", ".rm"}, {".vcd", ".mpg"}, {".svcd", ".mpg"}, {".dvd", ".mpg"}};
  const auto it = special.find(OutputExt);
  return it == special.end() ? OutputExt : it->second;
}

// The source tree: HALVEX_SOURCE_DIR, else the tree this file is in.
std::string SourceDir() {
  if (const char *source = std::getenv("HALVEX_SOURCE_DIR"))
    return source;
  // Four steps up: the file name, then jobs, unit and tests are taken off. Moving this file to
  // another depth changes the count.
  return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
}

class CatalogueDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    static TCatalogue shipped;
    static std::string error;
    // The catalogue is read once for all tests of the fixture. A failure is kept in the static
    // error text, so later tests report it again without a second read.
    if (shipped.Empty() && error.empty() && !shipped.LoadFromFile(SourceDir() + "/data/format.dat"))
      error = shipped.LastError();
    ASSERT_EQ(error, "");
    // Reached only after a good load. GoogleTest skips the test body after a fatal failure in
    // SetUp, so the tests use Data without a null check.
    Data = &shipped;
  }
  const TCatalogue *Data = nullptr;
};

TEST_F(CatalogueDataTest, CoversEveryPageEveryPictureAndTheGenericFormats) {
  EXPECT_GE(Data->Count(), 80);
  // Pages count from 1, so page 0 is left out and the last one checked is ProfilePageCount - 1.
  for (int page = 1; page < ProfilePageCount; ++page)
    EXPECT_GE(Data->PageProfiles(page).size(), 5u) << ProfilePageCaption(page);
  std::set<int> ids;
  std::set<std::string> pictures;
  std::map<int, std::set<std::string>> extensions; // by page
  for (const TFormat &f : Data->Profiles()) {
    EXPECT_GE(f.Category, 1) << f.Name;
    EXPECT_LE(f.Category, 8) << f.Name;
    // insert reports false in second when the ID is already there, which finds duplicates in the
    // same pass.
    EXPECT_TRUE(ids.insert(f.ID).second) << "ID " << f.ID << " twice";
    EXPECT_TRUE(PictureNames().count(f.Picture)) << f.Name << ": no picture " << f.Picture;
    EXPECT_FALSE(f.Name.empty());
    EXPECT_EQ(f.OutputExt, Lower(f.OutputExt)) << f.Name;
    // The ending must begin with the dot, since FileExtension looks it up with the dot and the
    // file name is built as "out" plus the ending.
    EXPECT_EQ(f.OutputExt.rfind('.', 0), 0u) << f.Name;
    pictures.insert(f.Picture);
    extensions[f.Category].insert(f.OutputExt);
  }
  for (const std::string &picture : PictureNames())
    EXPECT_TRUE(pictures.count(picture)) << "picture " << picture << " is used by no profile";
  for (const char *ext : {".psp", ".ipod", ".rm10", ".vcd", ".svcd", ".dvd", ".vob", ".webm", ".ogg", ".flv", ".mkv",
                          ".mov", ".wmv", ".3gp", ".3g2", ".dv", ".mp4", ".avi", ".mpg"})
    EXPECT_TRUE(extensions[7].count(ext)) << "no " << ext << " video profile under Other";
  for (const char *ext : {".mp3", ".aac", ".m4a", ".ac3", ".wav", ".wma", ".ogg", ".flac", ".aiff", ".au", ".mka"})
    EXPECT_TRUE(extensions[8].count(ext)) << "no " << ext << " audio profile";
  // An exact match, unlike the checks on pages 7 and 8: a third ending on page 1 fails as well as
  // a missing one.
  EXPECT_EQ(extensions[1], (std::set<std::string>{".mp4", ".wmv"})) << "Lumia plays H.264 MP4 and WMV";
}

// Profiles that share a picture get labels of their own under it, different within the picture.
TEST_F(CatalogueDataTest, SharedPicturesGetLabelsThatTellTheProfilesApart) {
  // Keyed by name within each picture, so the number of names below is the number of different
  // profile names that share the picture.
  std::map<std::string, std::map<std::string, std::string>> labels; // picture -> name -> label
  for (int i = 0; i < Data->Count(); ++i)
    labels[(*Data)[i].Picture][(*Data)[i].Name] = Data->SharedPictureLabel(i);
  // "Lumia 610" expects an empty label, which the checks below allow only for a picture with a
  // single profile name. The other pairs show how a long name is cut down to what tells it apart,
  // as "DVD Video (PAL)" to "DVD PAL".
  const std::pair<const char *, const char *> cases[] = {
      {"Lumia 800", "Lumia 800"},   {"Lumia 800 (WMV)", "Lumia 800 WMV"},
      {"DVD Video (PAL)", "DVD PAL"}, {"SVCD Super Video CD (NTSC)", "SVCD NTSC"},
      {"MPEG-2 Video", "MPEG-2"},   {"AV1 MP4 Video", "AV1 MP4"},
      {"AV1 WebM Video", "AV1 WebM"}, {"HEVC MP4 Video 1080p (H.265)", "HEVC 1080p"},
      {"E66", "E66"},               {"Lumia 610", ""}};
  for (const auto &[name, label] : cases) {
    // Without this flag a profile renamed or dropped from the catalogue would skip its comparison
    // and pass unnoticed.
    bool found = false;
    for (const auto &[picture, names] : labels)
      if (const auto it = names.find(name); it != names.end()) {
        EXPECT_EQ(it->second, label) << name;
        found = true;
      }
    EXPECT_TRUE(found) << name;
  }
  for (const auto &[picture, names] : labels) {
    std::set<std::string> distinct;
    for (const auto &[name, label] : names)
      distinct.insert(label);
    // Equal labels fall together in the set. Three names with labels A, A and B leave two entries,
    // and 2 against 3 fails. A lone name gives exactly one entry, be it empty or not.
    EXPECT_EQ(distinct.size(), names.size() > 1 ? names.size() : 1u) << picture;
    if (names.size() > 1) {
      EXPECT_FALSE(distinct.count("")) << picture;
    }
  }
  EXPECT_EQ(Data->SharedPictureLabel(-1), "");
}

// The parameter boxes show a profile's defaults by looking them up in its lists: each default
// must be an entry there, and audio profiles have no picture values at all.
TEST_F(CatalogueDataTest, DefaultsAreEntriesOfTheirLists) {
  // The whole entry must match, spelling and unit included, so "128 kbps" is not found by "128".
  auto has = [](const std::string &List, const std::string &Entry) {
    const auto entries = SplitListEntries(List);
    return std::find(entries.begin(), entries.end(), Entry) != entries.end();
  };
  // Indexed by the number of channels; the empty places are counts that no profile may have. The
  // assertion on Channels further down must stay ahead of the lookup, as it keeps the index within
  // the array.
  const char *channelNames[] = {"", "1 Channel Mono", "2 Channels Stereo", "", "", "", "6 Channels"};
  for (const TFormat &f : Data->Profiles()) {
    SCOPED_TRACE(f.Name);
    if (f.Category == 8) {
      EXPECT_EQ(f.Width, 0);
      EXPECT_EQ(f.Height, 0);
      EXPECT_EQ(f.SizeList, "");
      EXPECT_EQ(f.VideoEncoder, "");
    } else {
      // A fixed size is looked up in the form "320*240". Without one, both sides must be -1 and
      // the list must offer "Smart Fit"; a width of 0 fails.
      EXPECT_TRUE(f.Width > 0 ? has(f.SizeList, std::to_string(f.Width) + "*" + std::to_string(f.Height))
                              : f.Width == -1 && f.Height == -1 && has(f.SizeList, "Smart Fit"));
      // Whole-number division: 768000 is looked up as "768 kbps", and a remainder below 1000 would
      // be dropped.
      EXPECT_TRUE(has(f.VideoBitrateList,
                      f.VideoBitrate > 0 ? std::to_string(f.VideoBitrate / 1000) + " kbps" : "Smart Fit"));
      EXPECT_TRUE(has(f.FrameRateList, f.FrameRate > 0 ? NumberText(f.FrameRate) + " fps" : "Smart Fit"));
      for (const std::string &size : SplitListEntries(f.SizeList)) {
        if (size == "Smart Fit")
          continue;
        const size_t star = size.find('*');
        ASSERT_NE(star, std::string::npos) << size;
        // For "176*144" the star is at 3, which gives 176 and 144. std::stoi throws if either side
        // does not start with a number.
        const int w = std::stoi(size.substr(0, star)), h = std::stoi(size.substr(star + 1));
        EXPECT_TRUE(w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0) << size << ": the encoders need even sizes";
      }
    }
    // Divided as a double, unlike the video bitrate, so that a rate such as 12200 keeps its
    // fraction as 12.2.
    EXPECT_TRUE(has(f.AudioBitrateList,
                    f.AudioBitrate > 0 ? NumberText(static_cast<double>(f.AudioBitrate) / 1000) + " kbps"
                                       : "Smart Fit"));
    EXPECT_TRUE(has(f.SampleRateList, f.SampleRate > 0 ? std::to_string(f.SampleRate) + " Hz" : "Smart Fit"));
    ASSERT_TRUE(f.Channels == -1 || f.Channels == 1 || f.Channels == 2 || f.Channels == 6);
    EXPECT_TRUE(has(f.ChannelList, f.Channels > 0 ? channelNames[f.Channels] : "Smart Fit"));
    EXPECT_TRUE(f.AudioEncoder.empty() || has(f.AudioEncoderList, f.AudioEncoder));
    EXPECT_TRUE(f.VideoEncoder.empty() || has(f.VideoEncoderList, f.VideoEncoder));
  }
}

// H.263 takes only its five picture sizes, DV only the two television ones.
TEST_F(CatalogueDataTest, SizesFitTheEncodersThatMayBeChosen) {
  const std::set<std::string> h263 = {"128*96", "176*144", "352*288", "704*576", "1408*1152"};
  const std::set<std::string> dv = {"720*576", "720*480"};
  for (const TFormat &f : Data->Profiles()) {
    const auto encoders = SplitListEntries(f.VideoEncoderList);
    // The encoder counts whether it is the default or just one choice in the list, since the user
    // could combine it with any size offered.
    const bool mayUseH263 =
        f.VideoEncoder == "H263" || std::find(encoders.begin(), encoders.end(), "H263") != encoders.end();
    for (const std::string &size : SplitListEntries(f.SizeList)) {
      if (mayUseH263) {
        // Each entry of the list has to be one of the five, so "Smart Fit" is refused here too.
        EXPECT_TRUE(h263.count(size)) << f.Name << ": H.263 cannot encode " << size;
      }
      if (f.OutputExt == ".dv") {
        EXPECT_TRUE(dv.count(size)) << f.Name << ": DV cannot encode " << size;
      }
    }
  }
}

TEST_F(CatalogueDataTest, EncodersExistAndFitTheirContainers) {
  // The ff:: functions used below are null until the libraries are bound. The other tests here
  // read only the catalogue and do without them.
  ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  for (const TFormat &f : Data->Profiles()) {
    SCOPED_TRACE(f.Name);
    const std::string fileName = "out" + FileExtension(f.OutputExt);
    // The muxer is guessed from the ending alone; the file need not exist.
    const AVOutputFormat *container = ff::av_guess_format(nullptr, fileName.c_str(), nullptr);
    ASSERT_NE(container, nullptr) << "no muxer for " << fileName;
    // A fatal assertion inside the lambda leaves only the lambda, so the remaining encoders and
    // profiles are still checked.
    auto check = [&](const std::string &Entry, AVMediaType Type) {
      ASSERT_FALSE(Entry.empty());
      // An encoder must be a real name: the values that stand for an automatic choice in the size
      // and rate fields are not allowed here.
      EXPECT_NE(Entry, "-1");
      EXPECT_NE(Entry, "Smart Fit");
      const AVCodec *encoder = ff::avcodec_find_encoder_by_name(EngineEncoderName(Entry).c_str());
      ASSERT_NE(encoder, nullptr) << Entry << " has no encoder \"" << EngineEncoderName(Entry) << "\"";
      // Catches a name put in the wrong box, such as an audio encoder in the video list.
      EXPECT_EQ(encoder->type, Type) << Entry;
      // 1: the container takes it; negative: the container does not say (MPEG-PS); 0: it cannot.
      EXPECT_NE(ff::avformat_query_codec(container, encoder->id, FF_COMPLIANCE_NORMAL), 0)
          << container->name << " cannot hold " << Entry;
    };
    // A default may be empty, as the video encoder is in audio profiles, and is then skipped.
    // Entries of the lists get no such exception.
    if (!f.VideoEncoder.empty())
      check(f.VideoEncoder, AVMEDIA_TYPE_VIDEO);
    if (!f.AudioEncoder.empty())
      check(f.AudioEncoder, AVMEDIA_TYPE_AUDIO);
    for (const std::string &entry : SplitListEntries(f.VideoEncoderList))
      check(entry, AVMEDIA_TYPE_VIDEO);
    for (const std::string &entry : SplitListEntries(f.AudioEncoderList))
      check(entry, AVMEDIA_TYPE_AUDIO);
  }
}

} // namespace
} // namespace halvex
