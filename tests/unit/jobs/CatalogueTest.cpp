/*
 * Checks how TCatalogue turns catalogue text into sorted, renumbered profiles, and how pages,
 * recent and default profiles and list entries are read from the result. The load tests start from
 * a valid TRecordText, swap single lines in it, and let Catalogue() join the records into a whole
 * file for LoadFromText, so a wrong result points at the lines that were changed. Records are read
 * by line position, which is why the helpers care so much about how many lines they write. The
 * CatalogueFileTest fixture adds a temporary folder for the cases that need a real file or stored
 * settings.
 */
#include "jobs/Catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/Settings.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// One record of the catalogue file, line by line; optional lines a-f are given whole (or left out).
struct TRecordText {
  // The five quoted values are, in order, ID, output extension, code, picture and category. They
  // are found by their quotes, so the attribute names are free.
  std::string Header = R"(<Profile id="11" ext=".mp4" code="C11" picture="LUMIA920" category="1">)";
  std::string Name = "<Name>Lumia 920</Name>";
  std::string Note = "<Note>1280 x 768 display</Note>";
  std::string Sizes = "<SizeList>1280*720,800*480,Smart Fit</SizeList>";
  std::string FrameRates = "<FrameRateList>Smart Fit,25 fps,29.97 fps</FrameRateList>";
  std::string VideoRates = "<VideoBitrateList>Smart Fit,1500 kbps</VideoBitrateList>";
  std::string AudioRates = "<AudioBitrateList>128 kbps</AudioBitrateList>";
  std::string SampleRates = "<SampleRateList>44100 Hz</SampleRateList>";
  std::string ChannelsList = "<ChannelList>2 Channels Stereo</ChannelList>";
  std::vector<std::string> ListOptions; // lines a, b
  std::string Line11 = "</Lists>";
  std::string Width = "<Width>1280</Width>";
  std::string Height = "<Height>720</Height>";
  std::string VideoBitrate = "<VideoBitrate>3000000</VideoBitrate>";
  // Frame rates are stored as whole thousandths of a frame: 29970 is loaded as 29.97.
  std::string FrameRate = "<FrameRate>29970</FrameRate>";
  std::string SampleRate = "<SampleRate>44100</SampleRate>";
  std::string AudioBitrate = "<AudioBitrate>128000</AudioBitrate>";
  std::string Channels = "<Channels>2</Channels>";
  std::string Extras[3] = {"<Extra1>1</Extra1>", "<Extra2>-2</Extra2>", "<Extra3>3</Extra3>"};
  std::vector<std::string> TailOptions; // lines c-f
  std::string Line23 = "<Options/>";

  // The order of the add calls is the file format itself. Moving, adding or dropping one shifts
  // the lines after it, and the loader then reads a value from the wrong place.
  std::string Text() const {
    std::string text;
    auto add = [&](const std::string &line) { text += "    " + line + "\n"; };
    add(Header);
    add(Name);
    add("<Lists>");
    add(Note);
    for (const auto *line : {&Sizes, &FrameRates, &VideoRates, &AudioRates, &SampleRates, &ChannelsList})
      add(*line);
    for (const auto &line : ListOptions)
      add(line);
    add(Line11);
    add(Width);
    // A filler line between Width and Height. It has to be written although no test reads it,
    // because it keeps Height and the lines after it in their places.
    add("<!-- by -->");
    add(Height);
    for (const auto *line : {&VideoBitrate, &FrameRate, &SampleRate, &AudioBitrate, &Channels})
      add(*line);
    for (const auto &line : Extras)
      add(line);
    for (const auto &line : TailOptions)
      add(line);
    add(Line23);
    add("</Profile>");
    return text;
  }
};

// A record that differs from its neighbours only in category and name. The ID is 1 in each of
// them, so tests that look at order must compare names.
TRecordText WithCategory(int Category, const std::string &Name) {
  TRecordText r;
  r.Header = R"(<Profile id="1" ext=".3gp" code="X" picture="X1" category=")" + std::to_string(Category) + R"(">)";
  r.Name = "<Name>" + Name + "</Name>";
  return r;
}

std::string Catalogue(const std::vector<TRecordText> &Records) {
  std::string text = "<Product>\n";
  for (const auto &r : Records)
    text += r.Text();
  return text + "</Product>\n";
}

// Names in the order the catalogue holds them after the load, which is the sorted order and not
// that of the file.
std::vector<std::string> Names(const TCatalogue &C) {
  std::vector<std::string> names;
  for (const auto &f : C.Profiles())
    names.push_back(f.Name);
  return names;
}

std::vector<int> Categories(const TCatalogue &C) {
  std::vector<int> categories;
  for (const auto &f : C.Profiles())
    categories.push_back(f.Category);
  return categories;
}

// Values differ from field to field as far as possible, so two swapped lines show up as a wrong
// value and not as a lucky match.
TEST(CatalogueTest, FullRecordFillsEveryField) {
  TRecordText r;
  // Quotes inside a list line belong to the text and are kept as they are. Taking them off is left
  // to SplitListEntries.
  r.ListOptions = {"<AudioEnclist>AAC, \"MP3\"</AudioEnclist>", "<VideoEnclist>H264,MPEG4</VideoEnclist>"};
  r.TailOptions = {"<AudioEncoder>AAC</AudioEncoder>", "<VideoEncoder>H264</VideoEncoder>", "<Norm>2</Norm>",
                   "<Formate>5</Formate>"};
  TCatalogue c;
  // A fatal check, because c[0] below needs a loaded profile.
  ASSERT_TRUE(c.LoadFromText(Catalogue({r}))) << c.LastError();
  ASSERT_EQ(c.Count(), 1);
  const TFormat &f = c[0];
  EXPECT_EQ(f.ID, 11);
  EXPECT_EQ(f.OutputExt, ".mp4");
  EXPECT_EQ(f.Code, "C11");
  EXPECT_EQ(f.Picture, "LUMIA920");
  EXPECT_EQ(f.Category, 1);
  EXPECT_EQ(f.Name, "Lumia 920");
  EXPECT_EQ(f.Note, "1280 x 768 display");
  EXPECT_EQ(f.SizeList, "1280*720,800*480,Smart Fit");
  EXPECT_EQ(f.FrameRateList, "Smart Fit,25 fps,29.97 fps");
  EXPECT_EQ(f.VideoBitrateList, "Smart Fit,1500 kbps");
  EXPECT_EQ(f.AudioBitrateList, "128 kbps");
  EXPECT_EQ(f.SampleRateList, "44100 Hz");
  EXPECT_EQ(f.ChannelList, "2 Channels Stereo");
  EXPECT_EQ(f.AudioEncoderList, "AAC, \"MP3\"");
  EXPECT_EQ(f.VideoEncoderList, "H264,MPEG4");
  EXPECT_EQ(f.Width, 1280);
  EXPECT_EQ(f.Height, 720);
  EXPECT_EQ(f.VideoBitrate, 3000000);
  // 29970 / 1000 = 29.97.
  EXPECT_DOUBLE_EQ(f.FrameRate, 29.97);
  EXPECT_EQ(f.SampleRate, 44100);
  EXPECT_EQ(f.AudioBitrate, 128000);
  EXPECT_EQ(f.Channels, 2);
  EXPECT_EQ(f.Extra1, 1);
  EXPECT_EQ(f.Extra2, -2);
  EXPECT_EQ(f.Extra3, 3);
  EXPECT_EQ(f.AudioEncoder, "AAC");
  EXPECT_EQ(f.VideoEncoder, "H264");
  EXPECT_EQ(f.Norm, 2);
  EXPECT_EQ(f.Formate, 5);
  EXPECT_EQ(c.LastError(), "");
}

TEST(CatalogueTest, OptionalLinesOnlyInTheirOrderAndPlace) {
  struct TCase {
    const char *What;
    std::vector<std::string> ListOptions, TailOptions;
    std::string Line11, Line23;
    std::string AudioList, VideoList, AudioEnc, VideoEnc;
    int Norm, Formate;
  };
  const TCase cases[] = {
      {"none of the optional lines", {}, {}, "</Lists>", "<Options/>", "", "", "", "", 0, 0},
      {"empty-element forms are consumed",
       {"<AudioEnclist/>", "<VideoEnclist/>"},
       {"<AudioEncoder/>", "<VideoEncoder/>"},
       "</Lists>",
       "<Options/>", "", "", "", "", 0, 0},
      {"only b and d", {"<VideoEnclist>WMV2</VideoEnclist>"}, {"<VideoEncoder>WMV2</VideoEncoder>"}, "</Lists>", "<Options/>",
       "", "WMV2", "", "WMV2", 0, 0},
      // b before a: the b line is taken at b's place, the a line after it is line 11 (not read).
      {"a after b is not read", {"<VideoEnclist>H264</VideoEnclist>"}, {}, "<AudioEnclist>AAC</AudioEnclist>",
       "<Options/>", "", "H264", "", "", 0, 0},
      {"only f", {}, {"<Formate>3</Formate>"}, "</Lists>", "<Options/>", "", "", "", "", 0, 3},
      // Norm has no empty-element form: such a line is line 23.
      {"<Norm/> is line 23", {}, {}, "</Lists>", "<Norm/>", "", "", "", "", 0, 0},
      {"norm and encoders", {}, {"<AudioEncoder>AC3</AudioEncoder>", "<Norm>1</Norm>"}, "</Lists>", "<Options/>", "", "", "AC3",
       "", 1, 0},
  };
  for (const TCase &t : cases) {
    TRecordText r;
    r.ListOptions = t.ListOptions;
    r.TailOptions = t.TailOptions;
    r.Line11 = t.Line11;
    r.Line23 = t.Line23;
    // A second record shows that the lines were counted right.
    const TRecordText next = WithCategory(1, "Next");
    TCatalogue c;
    // If an optional line were taken or skipped wrongly, the reading would be one line off from
    // there on, and the next record's header would not be found where it is expected.
    ASSERT_TRUE(c.LoadFromText(Catalogue({r, next}))) << t.What << ": " << c.LastError();
    ASSERT_EQ(c.Count(), 2) << t.What;
    EXPECT_EQ(c[1].Name, "Next") << t.What;
    const TFormat &f = c[0];
    EXPECT_EQ(f.AudioEncoderList, t.AudioList) << t.What;
    EXPECT_EQ(f.VideoEncoderList, t.VideoList) << t.What;
    EXPECT_EQ(f.AudioEncoder, t.AudioEnc) << t.What;
    EXPECT_EQ(f.VideoEncoder, t.VideoEnc) << t.What;
    EXPECT_EQ(f.Norm, t.Norm) << t.What;
    EXPECT_EQ(f.Formate, t.Formate) << t.What;
    // Width follows the first group of optional lines and Extra3 comes just before the second, so
    // these two checks show that the fixed block between the groups was read in step.
    EXPECT_EQ(f.Width, 1280) << t.What;
    EXPECT_EQ(f.Extra3, 3) << t.What;
  }
}

// Takes the text between the first ">" and the next "<" as the value, whatever stands around it,
// and runs the same record with both kinds of line end.
TEST(CatalogueTest, LineAndValueForms) {
  TRecordText r;
  // Quotes decide, names do not; extra quoted values after the fifth are ignored.
  r.Header = R"(<P a="7" b=".wmv" c="" d="WMV" e="1" f="extra" g="9">)";
  r.Name = "<Name>Lumia 920";          // no "<" after the first ">": empty text
  r.Note = "Note without tags";        // no ">" at all: empty text
  // Tabs before the tag and text after the closing tag are not part of the value: only "320*240"
  // remains.
  r.Sizes = "\t\t<SizeList>320*240</SizeList>trailing";
  r.FrameRate = "<FrameRate>23976</FrameRate>";
  r.Width = "<Width>-1</Width>";
  // Spaces around a number are accepted, so " -1 " gives -1 just as Width's "-1" does.
  r.Height = "<Height> -1 </Height>";
  std::string text = Catalogue({r});
  // CR LF line ends read the same.
  std::string crlf;
  // Works on a finished text, so the two inputs differ in nothing but their line ends. A carriage
  // return left on a line would show up in the checks below.
  for (char ch : text)
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  for (const std::string &file : {text, crlf}) {
    TCatalogue c;
    ASSERT_TRUE(c.LoadFromText(file)) << c.LastError();
    const TFormat &f = c[0];
    EXPECT_EQ(f.ID, 7);
    EXPECT_EQ(f.OutputExt, ".wmv");
    EXPECT_EQ(f.Code, "");
    EXPECT_EQ(f.Picture, "WMV");
    EXPECT_EQ(f.Name, "");
    EXPECT_EQ(f.Note, "");
    EXPECT_EQ(f.SizeList, "320*240");
    EXPECT_DOUBLE_EQ(f.FrameRate, 23.976);
    EXPECT_EQ(f.Width, -1);
    EXPECT_EQ(f.Height, -1);
  }
  // 25000 thousandths are 25 frames per second; a negative value is Smart Fit.
  r.FrameRate = "<FrameRate>25000</FrameRate>";
  TCatalogue c;
  ASSERT_TRUE(c.LoadFromText(Catalogue({r})));
  EXPECT_DOUBLE_EQ(c[0].FrameRate, 25.0);
}

// Profiles are sorted by category without disturbing equal ones, and then the distinct categories
// are numbered 1, 2, 3 and so on without gaps.
TEST(CatalogueTest, StableSortAndCategoryRenumbering) {
  struct TCase {
    std::vector<int> FileCategories;
    std::vector<int> Loaded;
  };
  // In the first case the distinct categories 1, 2, 4, 9 get the numbers 1, 2, 3, 4, so 1, 2, 4,
  // 4, 9 loads as 1, 2, 3, 3, 4. The third case is not sorted in the file: 5, 1, 3, 1, 5 becomes
  // 1, 1, 3, 5, 5 and then 1, 1, 2, 3, 3.
  const TCase cases[] = {
      {{1, 2, 4, 4, 9}, {1, 2, 3, 3, 4}},
      {{1, 2, 3, 5}, {1, 2, 3, 4}},
      {{5, 1, 3, 1, 5}, {1, 1, 2, 3, 3}},
      {{1, 1, 1}, {1, 1, 1}},
      {{1, 3, 3, 7, 8, 12, 20, 30, 40, 50}, {1, 2, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const TCase &t : cases) {
    std::vector<TRecordText> records;
    for (size_t i = 0; i < t.FileCategories.size(); ++i)
      records.push_back(WithCategory(t.FileCategories[i], std::to_string(i)));
    TCatalogue c;
    ASSERT_TRUE(c.LoadFromText(Catalogue(records))) << c.LastError();
    EXPECT_EQ(Categories(c), t.Loaded);
  }

  // Profiles of one category keep their order from the file: B before A stays so.
  TCatalogue c;
  ASSERT_TRUE(c.LoadFromText(Catalogue({WithCategory(7, "B"), WithCategory(1, "One"), WithCategory(7, "A"),
                                        WithCategory(5, "Five"), WithCategory(7, "C")})));
  EXPECT_EQ(Names(c), (std::vector<std::string>{"One", "Five", "B", "A", "C"}));
  EXPECT_EQ(Categories(c), (std::vector<int>{1, 2, 3, 3, 3}));
  // Categories 1, 5, 7 become 1, 2, 3: the category 5 profile shows on page 2 ("Nseries").
  EXPECT_EQ(c.PageProfiles(2), std::vector<int>{1});
  // PageProfiles gives positions in the sorted catalogue, not in the file. B, A and C were records
  // 0, 2 and 4 and now stand at 2, 3 and 4.
  EXPECT_EQ(c.PageProfiles(3), (std::vector<int>{2, 3, 4}));
  EXPECT_TRUE(c.PageProfiles(4).empty());
}

// Page numbers double as renumbered categories: page 1 shows category 1, and page 0 is kept for
// the recent list. A new page needs its caption in this array too, as the loop reads one entry for
// each page.
TEST(CataloguePages, CaptionsAndPageContents) {
  const char *captions[] = {"Recent", "Lumia", "Nseries", "Xseries", "Eseries", "Asha", "5series", "Other", "Audio"};
  for (int page = 0; page < ProfilePageCount; ++page) {
    EXPECT_EQ(ProfilePageCaption(page), captions[page]);
    EXPECT_EQ(ProfilePageByCaption(captions[page]), page);
  }
  // Case does not matter, but the caption must match as a whole. Unknown captions give -1, and
  // page numbers out of range give an empty caption.
  EXPECT_EQ(ProfilePageByCaption("lumia"), 1);
  EXPECT_EQ(ProfilePageByCaption("Lumi"), -1);
  EXPECT_EQ(ProfilePageCaption(9), "");
  EXPECT_EQ(ProfilePageCaption(-1), "");

  // Nine distinct categories: the ninth lands on no page.
  std::vector<TRecordText> records;
  // The file categories are 1, 11, 21 and so on up to 81, which load as 1 to 9.
  for (int category = 1; category <= 9; ++category)
    records.push_back(WithCategory(category * 10 - 9, std::to_string(category)));
  TCatalogue c;
  ASSERT_TRUE(c.LoadFromText(Catalogue(records)));
  int shown = 0;
  // Starts at 1 because page 0 does not come from categories. Pages 1 to 8 then hold one profile
  // each.
  for (int page = 1; page < ProfilePageCount; ++page)
    shown += static_cast<int>(c.PageProfiles(page).size());
  EXPECT_EQ(shown, 8);
  // The ninth profile is still in the catalogue and can be reached by index, though no page lists
  // it.
  EXPECT_EQ(c[8].Category, 9);
  EXPECT_TRUE(c.PageProfiles(0).empty()) << "page 0 is the recent list";
  EXPECT_TRUE(c.PageProfiles(9).empty());
}

// One bad line fails the whole load: no partial catalogue is kept, not even the records read
// before the bad one.
TEST(CatalogueTest, MalformedCataloguesFailTheLoad) {
  const TRecordText good;
  struct TCase {
    const char *What;
    std::string Text;
  };
  // Puts an unchanged record in front of the changed one, so the failure comes after a profile has
  // already been read.
  auto with = [&](auto Change) {
    TRecordText r = good;
    Change(r);
    return Catalogue({good, r});
  };
  const std::string whole = Catalogue({good});
  // The cut texts end either before the closing line or in the middle of a record. In the case
  // with the shifted integers, Note holds a line break, so the record is one line longer and
  // "</Lists>" stands where Width is expected. The last three cases show that the lowest category
  // must be 1; gaps above it are allowed, as the sort test shows.
  const TCase cases[] = {
      {"empty file", ""},
      {"first line only", "<Product>\n"},
      {"no profile", "<Product>\n</Product>\n"},
      {"records run out without </Product>", whole.substr(0, whole.rfind("</Product>"))},
      {"record cut short", whole.substr(0, whole.find("<Extra2>")) + "</Product>\n"},
      {"four quoted values in a header", with([](TRecordText &r) { r.Header = R"(<P a="1" b=".mp4" c="x" d="y">)"; })},
      {"unpaired fifth quote", with([](TRecordText &r) { r.Header = R"(<P a="1" b=".mp4" c="x" d="y" e="1>)"; })},
      {"ID not an integer", with([](TRecordText &r) { r.Header = R"(<P a="one" b="x" c="x" d="y" e="1">)"; })},
      {"category not an integer", with([](TRecordText &r) { r.Header = R"(<P a="1" b="x" c="x" d="y" e="">)"; })},
      {"width not an integer", with([](TRecordText &r) { r.Width = "<Width>wide</Width>"; })},
      {"empty height", with([](TRecordText &r) { r.Height = "<Height></Height>"; })},
      {"frame rate with a point", with([](TRecordText &r) { r.FrameRate = "<FrameRate>29.97</FrameRate>"; })},
      {"width beyond 32 bits", with([](TRecordText &r) { r.Width = "<Width>99999999999</Width>"; })},
      {"bit rate beyond 64 bits",
       with([](TRecordText &r) { r.VideoBitrate = "<VideoBitrate>99999999999999999999</VideoBitrate>"; })},
      {"norm not an integer", with([](TRecordText &r) { r.TailOptions = {"<Norm>PAL</Norm>"}; })},
      {"a line missing shifts the integers",
       with([](TRecordText &r) { r.Note = "<Note>a</Note>\n<Extra>b</Extra>"; })},
      {"categories start at 2", Catalogue({WithCategory(2, "a"), WithCategory(3, "b")})},
      {"categories start at 0", Catalogue({WithCategory(0, "a"), WithCategory(1, "b")})},
      {"negative category", Catalogue({WithCategory(-1, "a"), WithCategory(1, "b")})},
  };
  for (const TCase &t : cases) {
    TCatalogue c;
    // Loads a good text first, so that Empty() below proves the failed load cleared the old
    // profile and did not merely add none.
    ASSERT_TRUE(c.LoadFromText(whole));
    EXPECT_FALSE(c.LoadFromText(t.Text)) << t.What;
    EXPECT_TRUE(c.Empty()) << t.What << ": a failed load leaves no profile behind";
    EXPECT_NE(c.LastError(), "") << t.What;
  }
}

// Gives each test its own new folder, used both for the catalogue file and for the settings.
class CatalogueFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in the string it is given, so the pattern must be
    // writable and Folder can be set only after the call.
    std::string pattern = (fs::temp_directory_path() / "hx_catalogue_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
  }
  void TearDown() override {
    // With an error code remove_all reports trouble without throwing, so a failed clean-up does
    // not fail the test.
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
  void Write(const std::string &Name, const std::string &Text) const {
    // The stream is a temporary that is closed at the end of the statement, so the text is on file
    // before the next load. Binary mode keeps the line ends as given, and a second Write replaces
    // the earlier text.
    std::ofstream(Folder + "/" + Name, std::ios::binary) << Text;
  }
  std::string Folder;
};

TEST_F(CatalogueFileTest, FileLoadingAndUnreadableFiles) {
  EXPECT_EQ(CatalogueFileName(Folder), Folder + "/format.dat");
  // A slash at the end of the folder is not doubled.
  EXPECT_EQ(CatalogueFileName(Folder + "/"), Folder + "/format.dat");
  TCatalogue c;
  EXPECT_FALSE(c.LoadFromFile(CatalogueFileName(Folder)));
  EXPECT_NE(c.LastError().find("format.dat"), std::string::npos) << c.LastError();
  fs::create_directory(Folder + "/format.dat");
  EXPECT_FALSE(c.LoadFromFile(CatalogueFileName(Folder))) << "a folder is no catalogue";
  // The folder has to go before Write can create a file of the same name.
  fs::remove(Folder + "/format.dat");

  Write("format.dat", Catalogue({WithCategory(1, "a"), WithCategory(2, "b")}));
  ASSERT_TRUE(c.LoadFromFile(CatalogueFileName(Folder))) << c.LastError();
  EXPECT_EQ(c.Count(), 2);
  Write("format.dat", "<Product>\n<P \"1\">\n");
  EXPECT_FALSE(c.LoadFromFile(CatalogueFileName(Folder)));
  EXPECT_NE(c.LastError().find("line 2"), std::string::npos) << c.LastError();
}

// Stored indexes can be out of step with the catalogue. With six profiles, 0 to 5 are valid; other
// entries are left out of the recent list, and a default outside the range becomes 0.
TEST_F(CatalogueFileTest, SettingsIndexesOutsideTheCatalogueAreIgnored) {
  TCatalogue c;
  std::vector<TRecordText> records;
  for (int i = 0; i < 6; ++i)
    records.push_back(WithCategory(1, std::to_string(i)));
  ASSERT_TRUE(c.LoadFromText(Catalogue(records)));
  const TSettings settings(Folder);
  EXPECT_TRUE(c.RecentProfiles(settings).empty());
  EXPECT_EQ(c.DefaultProfile(settings), 0);
  // The slots hold 5, -1, 6, 0, -7 and, in slot 16, 2. Only 5, 0 and 2 are valid, and they come
  // back in slot order. 6 is the first index past the end, and the unset slots 6 to 15 do not end
  // the list.
  settings.WriteInteger("ProFiles", "Recent_1", 5);
  settings.WriteInteger("ProFiles", "Recent_2", -1);
  settings.WriteInteger("ProFiles", "Recent_3", 6);
  settings.WriteInteger("ProFiles", "Recent_4", 0);
  settings.WriteInteger("ProFiles", "Recent_5", -7);
  settings.WriteInteger("ProFiles", "Recent_16", 2);
  settings.WriteDefaultProfile(6);
  EXPECT_EQ(c.RecentProfiles(settings), (std::vector<int>{5, 0, 2}));
  EXPECT_EQ(c.DefaultProfile(settings), 0);
  settings.WriteDefaultProfile(5);
  EXPECT_EQ(c.DefaultProfile(settings), 5);
  settings.WriteDefaultProfile(-3);
  EXPECT_EQ(c.DefaultProfile(settings), 0);
}

// Entries are split at commas outside quotes. Spaces after a comma are dropped, while those before
// the first entry or at the end of an entry stay.
TEST(CatalogueLists, EntrySyntax) {
  struct TCase {
    std::string List;
    std::vector<std::string> Entries;
  };
  // An empty list has no entries, yet a comma at the end adds an empty one: "a,b," gives three.
  // Inside quotes a comma is text and a doubled quote stands for one, and a quote that is never
  // closed runs to the end of the list.
  const TCase cases[] = {
      {"", {}},
      {"Smart Fit", {"Smart Fit"}},
      {"320*240,176*144", {"320*240", "176*144"}},
      {"25 fps,  29.97 fps", {"25 fps", "29.97 fps"}},
      {"1 Channel Mono,2 Channels Stereo ", {"1 Channel Mono", "2 Channels Stereo "}},
      {"a,b,", {"a", "b", ""}},
      {"a, ", {"a", ""}},
      {",a", {"", "a"}},
      {" a", {" a"}},
      {"a,,b", {"a", "", "b"}},
      {R"("x, y",z)", {"x, y", "z"}},
      {R"("say ""hi""",b)", {R"(say "hi")", "b"}},
      {R"(a, "b")", {"a", "b"}},
      {R"("",x)", {"", "x"}},
      {R"("open, never closed)", {"open, never closed"}},
  };
  for (const TCase &t : cases)
    EXPECT_EQ(SplitListEntries(t.List), t.Entries) << "[" << t.List << "]";
  // An empty encoder list becomes the single entry "-1", so a caller that splits it gets one entry
  // and not none.
  EXPECT_EQ(EncoderListOrAuto(""), "-1");
  EXPECT_EQ(EncoderListOrAuto("AAC,MP3"), "AAC,MP3");
  EXPECT_EQ(SplitListEntries(EncoderListOrAuto("")), std::vector<std::string>{"-1"});
}

} // namespace
} // namespace halvex
