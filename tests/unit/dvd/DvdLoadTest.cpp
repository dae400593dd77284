// DVD loading on the fixture disc: the items a load makes (checks, names, selections, probe
// values, thumbnails), the load modes and the "Don't Show it Again" setting, the removal question,
// a source that is no DVD, a stopped load, the track lists and track changes with the preview.
#include <gtest/gtest.h>

#include <filesystem>

#include "DvdTestUtil.h"
#include "dvd/DVDLoad.h"
#include "dvd/DVDPlugIn.h"
#include "engine/FFLoad.h"
#include "jobs/EncoderEngine.h"
#include "jobs/NumberText.h"
#include "jobs/ProfileValues.h"
#include "jobs/RunControl.h"
#include "media/FFDecode.h"
#include "platform/MainThread.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"

namespace halvex {
namespace {

using testing::DvdFixture;
using testing::PluginFolder;

// Answers the load-mode dialog from its fields and records the progress window.
class TScriptedDvdView : public TDvdLoadView {
public:
  // False plays the dialog being closed: the two values passed by reference are then left as the
  // loader set them.
  bool AnswerOk = true;
  bool AllMovies = true;
  bool DontShow = false;
  int Dialogs = 0;
  int CancelAtPosition = -1; // the progress window is closed when it shows this position
  // Set by the fixture once the loader exists, because the loader itself is built with a pointer
  // to this view.
  TDvdLoader *Loader = nullptr;
  std::vector<std::string> Texts;
  // Stays -1 until ShowProgress is called, which tells "never shown" from a real maximum.
  int Maximum = -1;
  bool Open = false;

  bool LoadModeDialog(bool &All, bool &DontShowAgain) override {
    ++Dialogs;
    if (!AnswerOk)
      return false;
    All = AllMovies;
    DontShowAgain = DontShow;
    return true;
  }
  void ShowProgress(int Max) override {
    Maximum = Max;
    Open = true;
  }
  // The cancel arrives from inside the loader's own progress call, as a click handled during the
  // load would. The text is recorded first, so the cancelled position is still listed.
  void Progress(int Position, const std::string &Text) override {
    Texts.push_back(Text);
    if (Position == CancelAtPosition && Loader)
      Loader->CancelLoad();
  }
  void CloseProgress() override { Open = false; }
};

// Stands in for the player. Its state changes only when a test sets it: Stop counts the call but
// leaves Playing as it was, so the loader still sees an active preview afterwards.
class TFakePreview : public TDvdPreview {
public:
  bool Playing = true;
  bool IsPaused = false;
  bool OpenResult = true;
  // Grows together with Opens, one entry per call. Clear both when entries are to be compared by
  // index.
  std::vector<bool> OpenedPaused;
  // A position other than 0, so a restart that began at the title's start would show in the
  // StartTime passed to Open.
  int64_t Position = 1500000;
  int Stops = 0;
  std::vector<std::pair<std::string, int64_t>> Opens;
  bool Active() const override { return Playing; }
  bool Paused() const override { return IsPaused; }
  int64_t CurrentPosition() const override { return Position; }
  void Stop() override { ++Stops; }
  // Failed opens are recorded too, which lets a test count the attempts.
  bool Open(const std::string &Address, int64_t StartTime, bool Paused) override {
    Opens.emplace_back(Address, StartTime);
    OpenedPaused.push_back(Paused);
    return OpenResult;
  }
};

class DvdLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetMainThread();
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
    ASSERT_TRUE(LoadDVDPlugin(PluginFolder(), "test")) << DVDPluginError();
    // Checked before use, since building a std::string from a null pointer is undefined.
    const char *source = std::getenv("HALVEX_SOURCE_DIR");
    ASSERT_TRUE(source);
    ASSERT_TRUE(State.Catalogue.LoadFromFile(std::string(source) + "/data/format.dat"));
    // The process id keeps test programs running at the same time apart. The folder is emptied
    // first because tests in one process share the name.
    Folder = std::filesystem::temp_directory_path() / ("hx_dvdload_" + std::to_string(getpid()));
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    // The settings start from an empty folder in each test, so no stored "Don't Show it Again"
    // from another test can suppress the dialog.
    Settings = std::make_unique<TSettings>(Folder.string());
    Loader = std::make_unique<TDvdLoader>(State, Port, Decoder, &Panel, Settings.get(), &View);
    View.Loader = Loader.get();
    State.DvdSource = DvdFixture("dvd.iso");
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // The order of the members matters: Panel is built from State, and the loader, which points to
  // the others, is declared last so that it is destroyed first.
  TAppState State;
  TScriptedUserPort Port;
  TFFDecoder Decoder;
  TParameterPanel Panel{State, nullptr};
  TScriptedDvdView View;
  std::filesystem::path Folder;
  std::unique_ptr<TSettings> Settings;
  std::unique_ptr<TDvdLoader> Loader;
};

TEST_F(DvdLoadTest, AllTitlesBecomeProbedItemsNamedAfterTheLabel) {
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  ASSERT_EQ(State.ItemCount(), 2);
  EXPECT_TRUE(State.DvdMode);
  EXPECT_EQ(View.Dialogs, 1);
  EXPECT_EQ(View.Maximum, 2);
  // The text is shown before each title is added, so it counts the titles already done: 0 and 1 of
  // 2, with no "2 / 2".
  EXPECT_EQ(View.Texts, (std::vector<std::string>{"Add: 0 / 2", "Add: 1 / 2"}));
  EXPECT_FALSE(View.Open);
  // Back at zero, so each busy state entered during the load was also left.
  EXPECT_EQ(Port.BusyDepth, 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TDVDItem &item = State.Item(i);
    EXPECT_TRUE(item.Checked); // two titles of the same length are both the longest
    EXPECT_EQ(item.OutputName, "MY_DVD_Title" + std::to_string(i + 1));
    EXPECT_EQ(item.OutputNameW, item.OutputName);
    EXPECT_EQ(item.DvdTitle, i + 1);
    EXPECT_EQ(item.DurationText, "00:00:04");
    // Durations are in microseconds: 4e6 is the "00:00:04" above, and the tolerance of 5e4 is 0.05
    // s.
    EXPECT_NEAR(static_cast<double>(item.Duration), 4e6, 5e4);
    EXPECT_EQ(item.TrimEnd, item.Duration);
    EXPECT_EQ(item.SourceExt, "DVD");
    EXPECT_EQ(item.StatusText, "Ready");
    EXPECT_TRUE(item.HasVideo);
    EXPECT_TRUE(item.HasAudio);
    EXPECT_EQ(item.SourceWidth, 352);
    EXPECT_EQ(item.SourceHeight, 288);
    EXPECT_EQ(item.SourceFrameRate, 25);
    EXPECT_EQ(item.SourceSampleRate, 48000);
    EXPECT_EQ(item.SourceChannels, 2);
    EXPECT_EQ(item.SourceAudioBitrate, 128000);
    // The probe's rate is the title's: the two equally long titles fill the title set's VOB file.
    const double titleRate =
        static_cast<double>(std::filesystem::file_size(DvdFixture("MY:DVD/VIDEO_TS/VTS_01_1.VOB"))) * 8 / 2 / 4;
    // The expected rate is the file's bytes times 8 bits, shared by 2 titles of 4 s each. A tenth
    // either way is accepted.
    EXPECT_NEAR(static_cast<double>(item.SourceBitrate), titleRate, titleRate / 10);
    EXPECT_EQ(item.SourceAspect, NumberText(4.0 / 3));
    // Sizes: the source's rates over the title's length, and the profile's rates.
    char sizeText[32];
    // Microseconds become seconds, and bits become megabytes of 10^6 bytes. For example, 4 s at
    // 2,000,000 bit/s in total is 8e6 bits, which prints "1.0 MB".
    std::snprintf(sizeText, sizeof sizeText, "%.1f MB",
                  static_cast<double>(item.Duration) / 1e6 * static_cast<double>(item.SourceAudioBitrate + item.SourceBitrate) / 8e6);
    EXPECT_EQ(item.SizeText, sizeText);
    std::snprintf(sizeText, sizeof sizeText, "%.1f MB",
                  static_cast<double>(item.Duration) / 1e6 * static_cast<double>(item.AudioBitrate + item.VideoBitrate) / 8e6);
    // Makes sure the estimate below includes a real video rate and is not the audio's share alone.
    EXPECT_GT(item.VideoBitrate, 0);
    EXPECT_EQ(item.EstimatedSize, sizeText);
    // Choices index the lists shown to the user, where 0 is "Disable"; 1 is therefore the first
    // track.
    EXPECT_EQ(item.AudioChoice, 1);
    EXPECT_EQ(item.SubtitleChoice, 0);
    EXPECT_EQ(item.DvdSelection.FromChapter, 1);
    // The first title has two chapters and the second three; a fresh load selects the whole title.
    EXPECT_EQ(item.DvdSelection.ToChapter, i == 0 ? 2 : 3);
    // The same id appears in decimal in the address checked below: 0x80 is 128.
    EXPECT_EQ(item.DvdSelection.AudioID, 0x80);
    EXPECT_EQ(item.DvdSelection.SubtitleID, DvdNoSubtitleID);
    EXPECT_EQ(item.DvdSelection.AudioChannels, 2);
    EXPECT_EQ(item.ProfileIndex, State.CurrentProfile);
    // The thumbnail: a grey-edged dark green panel on black with white text.
    ASSERT_EQ(item.Thumbnail.Width(), 64);
    ASSERT_EQ(item.Thumbnail.Height(), 49);
    const uint8_t *corner = item.Thumbnail.ScanLine(0);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
    const uint8_t *edge = item.Thumbnail.ScanLine(5) + 3 * 20;
    EXPECT_EQ(edge[1], 200);
    const uint8_t *panel = item.Thumbnail.ScanLine(40) + 3 * 50;
    EXPECT_EQ(panel[0], 0);
    EXPECT_EQ(panel[1], 100);
    // Counts text pixels in a field 42 wide and 7 high by their first byte. The panel has 0 there
    // and only white reaches 255, so more than 20 hits mean that text was drawn without fixing the
    // exact glyphs.
    int white = 0;
    for (int y = 11; y < 18; ++y)
      for (int x = 15; x < 57; ++x)
        white += item.Thumbnail.ScanLine(y)[3 * x] == 255;
    EXPECT_GT(white, 20);
  }
  EXPECT_EQ(State.CurrentItem, 0);
  // The load leaves the first title ready for the preview. Ids are written in decimal, and no
  // subtitle is written as 0.
  EXPECT_EQ(Loader->CurrentAddress, "opendvd:" + DvdFixture("dvd.iso") +
                                        "|Title=1,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=0,AudioChannels=2,"
                                        "Deinterlace=0");
  EXPECT_NEAR(static_cast<double>(Loader->PreviewDuration), 4e6, 5e4);
  EXPECT_FALSE(State.Updating);
  // The entries after "Disable" join the track's language and its id in hexadecimal.
  EXPECT_EQ(Loader->AudioList(), (std::vector<std::string>{"Disable", "en[0x80]", "de[0x81]"}));
  EXPECT_EQ(Loader->AudioSelection(), 1);
  EXPECT_EQ(Loader->SubtitleList(), (std::vector<std::string>{"Disable", "fr[0x20]"}));
  EXPECT_EQ(Loader->SubtitleSelection(), 0);
  // The window's controls for titles.
  EXPECT_FALSE(State.Window.LogoVisible);
  EXPECT_TRUE(State.Window.AudioTrackEnabled);
  EXPECT_TRUE(State.Window.DeinterlaceEnabled);
  EXPECT_TRUE(State.Window.ParametersEnabled);
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  EXPECT_EQ(State.Window.SubtitleEntries, Loader->SubtitleList());
  // The dialog's OK stored its answer.
  EXPECT_TRUE(Settings->LoadDVDMode());
  EXPECT_FALSE(Settings->LoadDVDTip());
}

TEST_F(DvdLoadTest, MainMovieModeKeepsEveryLongestTitleAndDontShowAgainSkipsTheDialog) {
  View.AllMovies = false;
  View.DontShow = true;
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  ASSERT_EQ(State.ItemCount(), 2); // equally long: both are the main title
  EXPECT_TRUE(State.Item(0).Checked);
  EXPECT_TRUE(State.Item(1).Checked);
  // In this mode the maximum is 1 even though two titles qualify, which is why both progress texts
  // read "1 / 1".
  EXPECT_EQ(View.Maximum, 1);
  EXPECT_EQ(View.Texts, (std::vector<std::string>{"Add: 1 / 1", "Add: 1 / 1"}));
  EXPECT_FALSE(Settings->LoadDVDMode());
  EXPECT_TRUE(Settings->LoadDVDTip());

  // Another load replaces the titles without a question and without the dialog.
  State.DvdSource = DvdFixture("MY:DVD");
  // The removal question guards files only. The list now holds titles, so it is replaced directly,
  // and the stored setting answers for the dialog, whose count stays at 1.
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  EXPECT_EQ(View.Dialogs, 1);
  EXPECT_TRUE(Port.Messages.empty());
  EXPECT_EQ(State.ItemCount(), 2);
  // The source path ends in "MY:DVD", but the output name has an underscore where the colon
  // stands.
  EXPECT_EQ(State.Item(1).OutputName, "MY_DVD_Title2");
}

TEST_F(DvdLoadTest, OnlyTheLongestTitlesAreCheckedAndMainMovieKeepsThemWithTheirNumbers) {
  // Titles of 2 s, 1 s and 2 s.
  State.DvdSource = DvdFixture("three_titles_dvd");
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  ASSERT_EQ(State.ItemCount(), 3);
  EXPECT_TRUE(State.Item(0).Checked);
  // At 1 s this title is shorter than the longest, 2 s, so it is listed but not checked.
  EXPECT_FALSE(State.Item(1).Checked);
  EXPECT_TRUE(State.Item(2).Checked);
  EXPECT_EQ(State.Item(1).DurationText, "00:00:01");
  // A track without a language is listed as unknown.
  EXPECT_EQ(Loader->AudioList(), (std::vector<std::string>{"Disable", "Unknow[0x80]"}));
  // Without any subtitle track the list is a single "N/A" rather than "Disable".
  EXPECT_EQ(Loader->SubtitleList(), std::vector<std::string>{"N/A"});

  View.AllMovies = false;
  // DontShow was left false by the first load, so the dialog appears again and its new answer
  // replaces the stored mode.
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  ASSERT_EQ(State.ItemCount(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TDVDItem &item = State.Item(i);
    EXPECT_TRUE(item.Checked);
    EXPECT_EQ(item.DurationText, "00:00:02");
    // The second main title is the disc's third: its number, name and address say so.
    EXPECT_EQ(item.DvdTitle, 2 * i + 1);
    // The list positions 0 and 1 give 2 * 0 + 1 = 1 and 2 * 1 + 1 = 3, the numbers on the disc.
    EXPECT_EQ(item.OutputName, "three_titles_dvd_Title" + std::to_string(2 * i + 1));
  }
  // The first argument is the position in the list, not the title number: position 1 yields
  // Title=3.
  EXPECT_EQ(Loader->ItemAddress(1, 1), "opendvd:" + DvdFixture("three_titles_dvd") +
                                           "|Title=3,FromChapter=1,ToChapter=1,AudioID=128,SubtitleID=0,"
                                           "AudioChannels=2,Deinterlace=0");
}

TEST_F(DvdLoadTest, TheCloseButtonOfTheDialogKeepsTheStoredMode) {
  // The stored mode and the dialog's field are set to opposite values, so the result shows which
  // of them the load used.
  Settings->WriteLoadDVDMode(false);
  View.AnswerOk = false;
  View.AllMovies = true;
  // Closing the dialog does not call off the load; it goes on with the stored mode.
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  EXPECT_EQ(View.Maximum, 1); // main title
  EXPECT_FALSE(Settings->LoadDVDMode());
  EXPECT_FALSE(Settings->LoadDVDTip());
}

TEST_F(DvdLoadTest, ClosingTheProgressWindowKeepsTheTitlesAddedSoFar) {
  // Position 0 passes and the first title is added. Position 1 then cancels before the second
  // title, which leaves one item.
  View.CancelAtPosition = 1;
  // A stopped load still reports Loaded, here and with an empty list below, so callers must look
  // at the item count.
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  ASSERT_EQ(State.ItemCount(), 1);
  EXPECT_EQ(State.Item(0).OutputName, "MY_DVD_Title1");
  EXPECT_FALSE(View.Open);

  // Closed before the first title: an empty list and nothing to play.
  View.CancelAtPosition = 0;
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  EXPECT_EQ(State.ItemCount(), 0);
  // With no items there is no current one, which is written as -1; code that indexes the list must
  // check for it.
  EXPECT_EQ(State.CurrentItem, -1);
  EXPECT_FALSE(State.DvdMode);
  EXPECT_TRUE(Loader->CurrentAddress.empty());
  EXPECT_TRUE(State.Window.LogoVisible);
  EXPECT_FALSE(State.RunView.RunButtonEnabled);
  EXPECT_EQ(Port.BusyDepth, 0);
}

TEST_F(DvdLoadTest, FilesGoOnlyAfterTheQuestionAndANonDvdLeavesTheListAlone) {
  // An item made by hand with a plain file path, as if the user had added a video before choosing
  // a DVD.
  auto file = std::make_unique<TDVDItem>();
  file->SourceFile = "/media/clip.avi";
  State.JobList.push_back(std::move(file));
  State.CurrentItem = 0;

  Port.Answers.push_back(TMsgResult::No);
  EXPECT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Declined);
  ASSERT_EQ(Port.Messages.size(), 1u);
  EXPECT_EQ(Port.Messages[0].Text,
            "If you want load DVD, you must remove current video.\rAre you sure remove current video?");
  EXPECT_EQ(Port.Messages[0].Caption, "Tip");
  EXPECT_EQ(Port.Messages[0].Buttons, TMsgButtons::YesNo);
  EXPECT_EQ(State.ItemCount(), 1);
  // The question comes before the mode dialog, so a No ends the load without showing it.
  EXPECT_EQ(View.Dialogs, 0);

  State.DvdSource = DvdFixture("not_a_dvd");
  Port.Answers.push_back(TMsgResult::Yes);
  EXPECT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::NoTitles);
  // Two questions, one from each attempt, and then the notice at index 2.
  ASSERT_EQ(Port.Messages.size(), 3u);
  EXPECT_EQ(Port.Messages[2].Text, "No DVD title(s) found. Maybe not a valid DVD.");
  EXPECT_EQ(Port.Messages[2].Caption, "Message");
  EXPECT_EQ(Port.Messages[2].Icon, TMsgIcon::Information);
  // The Yes alone removes nothing: the old list is given up only once the new source has turned
  // out to have titles.
  ASSERT_EQ(State.ItemCount(), 1);
  EXPECT_EQ(State.Item(0).SourceFile, "/media/clip.avi");
  EXPECT_FALSE(State.DvdMode);
  EXPECT_EQ(Port.BusyDepth, 0);

  State.DvdSource = DvdFixture("dvd.iso");
  // The file is still in the list after the failed attempt, so the question is asked again and
  // needs its own answer.
  Port.Answers.push_back(TMsgResult::Yes);
  EXPECT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  EXPECT_EQ(State.ItemCount(), 2);
}

TEST_F(DvdLoadTest, TrackChangesStoreTheSelectionAndRestartThePreviewWhereItWas) {
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  TFakePreview preview;
  // Attached after the load, so the stops and opens counted below come from the track changes
  // alone.
  Loader->SetPreview(&preview);
  State.CurrentItem = 1;
  // Entry 2 of the list is "de[0x81]"; the address below carries that id as 129.
  Loader->audiochannels_itemChange(2);
  // The reference follows the changes made below. It stays good because nothing in this test loads
  // again or removes the item.
  const TDVDItem &item = State.Item(1);
  EXPECT_EQ(item.AudioChoice, 2);
  EXPECT_EQ(item.DvdSelection.AudioID, 0x81);
  EXPECT_EQ(item.DvdSelection.AudioChannels, 2);
  EXPECT_EQ(preview.Stops, 1);
  ASSERT_EQ(preview.Opens.size(), 1u);
  EXPECT_EQ(preview.Opens[0].first, "opendvd:" + DvdFixture("dvd.iso") +
                                        "|Title=2,FromChapter=1,ToChapter=3,AudioID=129,SubtitleID=0,"
                                        "AudioChannels=2,Deinterlace=0");
  EXPECT_EQ(preview.Opens[0].second, 1500000);

  Loader->Subtitle_itemChange(1);
  EXPECT_EQ(item.SubtitleChoice, 1);
  EXPECT_EQ(item.DvdSelection.SubtitleID, 0x20);
  // Choosing "Disable" must take the id back out of the selection, or the address would keep
  // asking for the old track.
  Loader->Subtitle_itemChange(0);
  EXPECT_EQ(item.DvdSelection.SubtitleID, DvdNoSubtitleID);

  // Disabling the audio: no audio id and an item without audio.
  Loader->audiochannels_itemChange(0);
  EXPECT_EQ(item.DvdSelection.AudioID, DvdNoAudioID);
  EXPECT_FALSE(item.HasAudio);

  // A preview that cannot be opened again tries every chapter and says so; a stopped preview is
  // left alone.
  preview.OpenResult = false;
  preview.Opens.clear();
  // Choosing a track again also undoes the earlier "Disable", so HasAudio is expected to be true
  // even though the preview fails to open.
  Loader->audiochannels_itemChange(1);
  EXPECT_TRUE(item.HasAudio);
  // The second title has three chapters, which makes three attempts before the message.
  EXPECT_EQ(preview.Opens.size(), 3u);
  EXPECT_EQ(Port.LastMessage(), "Open DVD Error! Code=003");
  preview.Playing = false;
  preview.Opens.clear();
  // The choice is still stored while the preview is inactive; the checks below rely on it being 2.
  Loader->audiochannels_itemChange(2);
  EXPECT_TRUE(preview.Opens.empty());

  // Nothing while the boxes are being filled; selections outside the list are ignored.
  State.Updating = true;
  // Filling a box can raise its change event. Without this guard such an event would overwrite the
  // user's selection.
  Loader->audiochannels_itemChange(1);
  EXPECT_EQ(item.AudioChoice, 2);
  State.Updating = false;
  // The list has entries 0 to 2, so 3 is the first index past its end.
  Loader->audiochannels_itemChange(3);
  EXPECT_EQ(item.AudioChoice, 2);

  // The deinterlace flag restarts the preview with it where it was, a paused one paused; a track
  // change plays.
  preview.Playing = true;
  preview.OpenResult = true;
  preview.Opens.clear();
  preview.OpenedPaused.clear();
  // The flag is written to the item first, because DeinterlaceChanged takes no argument and the
  // new address has to pick it up from there.
  State.Item(1).DvdSelection.Deinterlace = 1;
  preview.IsPaused = true;
  Loader->DeinterlaceChanged();
  preview.IsPaused = false;
  Loader->DeinterlaceChanged();
  preview.IsPaused = true;
  // Entry 0 is already selected, yet the call still restarts the preview, and it opens playing
  // although the old one was paused.
  Loader->Subtitle_itemChange(0);
  ASSERT_EQ(preview.Opens.size(), 3u);
  EXPECT_EQ(preview.OpenedPaused, (std::vector<bool>{true, false, false}));
  EXPECT_NE(preview.Opens[0].first.find(",Deinterlace=1"), std::string::npos) << preview.Opens[0].first;
  EXPECT_EQ(preview.Opens[0].second, 1500000);
  preview.Playing = false;
  Loader->DeinterlaceChanged();
  EXPECT_EQ(preview.Opens.size(), 3u);
}

// An engine that records the sources it is given and starts nothing.
class TRecordingEngine : public TConversionEngine {
public:
  std::vector<std::string> Sources;
  void ClearTasks() override { Sources.clear(); }
  // Returns the new task's index, counted from 0, as RemoveTask expects it.
  int AddTask(const std::string &FileName, const TInputOptions &) override {
    Sources.push_back(FileName);
    return static_cast<int>(Sources.size()) - 1;
  }
  int AddInput(int, const std::string &, const TInputOptions &) override { return 1; }
  int SetOutput(int, const std::string &, const TOutputOptions &) override { return 0; }
  void RemoveTask(int TaskIndex) override { Sources.erase(Sources.begin() + TaskIndex); }
  int TaskCount() const override { return static_cast<int>(Sources.size()); }
  void StartTask(int) override {}
  void StopTasks(bool) override {}
  // The engine always reports itself idle and finished, so a run can be started without any
  // conversion taking place.
  bool Working() const override { return false; }
  bool AllDone() const override { return true; }
  TOutputOptions GetOutputOptions(int, int) const override { return {}; }
  std::string LastErrorMessage() const override { return ""; }
  void SetThreadPriority(int) override {}
};

TEST_F(DvdLoadTest, ARunConvertsTitlesThroughAddressesMadeAtItsStart) {
  ASSERT_EQ(Loader->DVD_ButtonClick(), TDvdLoadResult::Loaded);
  // Choices made after the load reach the run: the second title with its German track.
  State.CurrentItem = 1;
  // Changes only the stored selection, as no preview is attached. The run must build the address
  // from it, not from what was current at load time.
  Loader->audiochannels_itemChange(2);
  // A title whose chapters cannot be read (no title 9 on the disc) keeps the address of its last
  // chapter; the run still hands it to the engine, whose open then fails.
  auto missing = std::make_unique<TDVDItem>(State.Item(0));
  // A copy of the first title keeps its chapters 1 to 2. With the number 9 nothing can be read, so
  // the expected address starts and ends at chapter 2, the copied last one.
  missing->DvdTitle = 9;
  // Gives the copy an output name of its own, so that it does not share the first title's.
  missing->OutputName = missing->OutputNameW = "missing";
  State.JobList.push_back(std::move(missing));
  State.OutputFolder = Folder.string() + "/";
  TRecordingEngine engine;
  TRunControl run(State, Port, engine, TDesktop{}, nullptr, &Decoder);
  ASSERT_TRUE(run.RUN_ButtonClick());
  const std::string iso = DvdFixture("dvd.iso");
  // The tasks follow the order of the list, and the unreadable title neither stops the run nor is
  // left out.
  EXPECT_EQ(engine.Sources, (std::vector<std::string>{
                                "opendvd:" + iso + "|Title=1,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=0,"
                                                   "AudioChannels=2,Deinterlace=0",
                                "opendvd:" + iso + "|Title=2,FromChapter=1,ToChapter=3,AudioID=129,SubtitleID=0,"
                                                   "AudioChannels=2,Deinterlace=0",
                                "opendvd:" + iso + "|Title=9,FromChapter=2,ToChapter=2,AudioID=128,SubtitleID=0,"
                                                   "AudioChannels=2,Deinterlace=0"}));
  // The run also writes the address into the item, so the item and the engine name the same
  // source.
  EXPECT_EQ(State.Item(1).SourceFile, engine.Sources[1]);
}

TEST_F(DvdLoadTest, SourceMenuAndItsHandlers) {
  // Without drives the first entry remains as a disabled notice, so the folder and ISO entries
  // keep their places at 2 and 3.
  auto menu = Loader->BuildSourceMenu({});
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].Caption, "No DVD Device found");
  EXPECT_FALSE(menu[0].Enabled);
  EXPECT_EQ(menu[1].Caption, "");
  EXPECT_EQ(menu[2].Caption, "Select DVD Folder");
  EXPECT_EQ(menu[3].Caption, "Select ISO File");

  // Emptied so that the "/dev/sr0" checked below can only have been filled in by building the
  // menu.
  State.DvdSource.clear();
  menu = Loader->BuildSourceMenu({"/dev/sr0", "/dev/sr1"});
  EXPECT_EQ(menu[0].Caption, "Select DVD Device");
  EXPECT_EQ(menu[0].SubItems, (std::vector<std::string>{"/dev/sr0", "/dev/sr1"}));
  EXPECT_EQ(State.DvdSource, "/dev/sr0");
  // Menu captions may carry an "&" as shortcut mark; it has to be dropped before the caption is
  // used as a device path.
  Loader->SelectDrive("/dev/&sr1");
  EXPECT_EQ(State.DvdSource, "/dev/sr1");

  Port.FolderAnswers.push_back(DvdFixture("MY:DVD"));
  EXPECT_TRUE(Loader->SelectFolder());
  EXPECT_EQ(State.DvdSource, DvdFixture("MY:DVD"));
  EXPECT_EQ(Loader->LastDvdFolder, DvdFixture("MY:DVD"));
  // An empty answer means no folder was chosen: the call returns false and the earlier source
  // stays.
  Port.FolderAnswers.push_back("");
  EXPECT_FALSE(Loader->SelectFolder());
  EXPECT_EQ(State.DvdSource, DvdFixture("MY:DVD"));

  Port.FileAnswers.push_back({DvdFixture("dvd.iso")});
  EXPECT_TRUE(Loader->SelectIsoFile());
  EXPECT_EQ(State.DvdSource, DvdFixture("dvd.iso"));
}

} // namespace
} // namespace halvex
