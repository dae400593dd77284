// The job list's controller without a display: list geometry, row texts, the mouse rules, delete,
// clear, select all, the window states and the convert button's enabled state through them.
#include "jobs/JobListControl.h"

#include <gtest/gtest.h>

#include "JobsTestUtil.h"
#include "jobs/ProfileValues.h"
#include "platform/UserPort.h"

namespace halvex {
namespace {

using testing::ExampleItem;
namespace G = JobListGeometry;

TEST(JobListGeometryTest, ScrollBoxRowsAndBars) {
  // Two items (236 px) fit; three (354 px) need the scroll bar and a 354 px inner panel.
  EXPECT_FALSE(G::ScrollBarVisible(2));
  EXPECT_EQ(G::ContentHeight(2), 276);
  EXPECT_TRUE(G::ScrollBarVisible(3));
  EXPECT_EQ(G::ContentHeight(3), 354);
  EXPECT_EQ(G::ContentHeight(0), 276);
  EXPECT_EQ(G::MaxScroll(3), 78);
  EXPECT_EQ(G::MaxScroll(1), 0);
  // Scrolled to 130 the first row drawn is row 1 at y = -12.
  const G::TVisibleRows rows = G::VisibleRows(10, 130);
  EXPECT_EQ(rows.First, 1);
  EXPECT_EQ(rows.FirstY, -12);
  EXPECT_EQ(rows.Count, 7);
  EXPECT_EQ(G::VisibleRows(3, 130).Count, 2);
  EXPECT_EQ(G::VisibleRows(0, 0).Count, 0);
  EXPECT_EQ(G::RowAt(118 * 2 + 50), 2);
  EXPECT_EQ(G::RowAt(-1), -1);
  // The check box of row 1 and its strict edges.
  EXPECT_TRUE(G::OverCheckBox(30, 118 + 50));
  EXPECT_FALSE(G::OverCheckBox(16, 118 + 50));
  EXPECT_FALSE(G::OverCheckBox(30, 118 + 36));
  EXPECT_FALSE(G::OverCheckBox(30, 118 + 72));
  // The progress bar spans x 2 to 524 at 100 % and has no width at 0.
  EXPECT_EQ(G::ProgressBarRight(100), 524);
  EXPECT_EQ(G::ProgressBarRight(0), 2);
  EXPECT_EQ(G::ProgressBarRight(50), 263);
}

TEST(JobListGeometryTest, RowTexts) {
  TDVDItem item = ExampleItem();
  item.SizeText = "2.1 MB";
  item.DurationText = "00:02:05";
  item.EstimatedSize = "13.9 MB";
  TJobRowTexts t = JobRowTexts(item, 0, false);
  EXPECT_EQ(t.Title, "Item 1");
  EXPECT_EQ(t.OutputLine, "Output File Name:holiday_avi_Output_1.mp4");
  EXPECT_EQ(t.SourceSize, "Size:2.1 MB");
  EXPECT_EQ(t.SourceFormat, "Format:AVI");
  EXPECT_EQ(t.SourceResolution, "Resolution:640x480");
  EXPECT_EQ(t.DestFormat, "Format:MP4");
  EXPECT_EQ(t.DestDuration, "Duration:00:02:05");
  EXPECT_EQ(t.DestResolution, "Resolution:320x240");
  EXPECT_EQ(t.Percent, "");
  EXPECT_EQ(t.OutputLineRight, 508);
  EXPECT_FALSE(t.Finished);

  item.OutputExt.clear();
  item.TargetWidth = -1;
  item.TrimStart = 5000000;
  item.TrimEnd = 65000000;
  item.Progress = 100;
  item.Contrast = 10;
  item.CropEnabled = true;
  t = JobRowTexts(item, 2, true);
  EXPECT_EQ(t.Title, "Title 3");
  EXPECT_EQ(t.DestFormat, "Format:Unknow");
  EXPECT_EQ(t.DestResolution, "Resolution:640x480");
  EXPECT_EQ(t.DestDuration, "Duration:00:01:00");
  EXPECT_EQ(t.Percent, "100%");
  EXPECT_TRUE(t.Finished);
  EXPECT_TRUE(t.EffectsBadge);
  EXPECT_EQ(t.CropBadgeX, 490);
  EXPECT_EQ(t.OutputLineRight, 450);
  item.Contrast = 0;
  EXPECT_EQ(JobRowTexts(item, 0, false).CropBadgeX, 461);
  EXPECT_EQ(t.Fit, TFitVerdict::Unchecked);
  item.FitVerdict = TFitVerdict::DoesNotFit;
  item.FitReason = "6 audio channels, the device plays at most 2";
  t = JobRowTexts(item, 0, false);
  EXPECT_EQ(t.Fit, TFitVerdict::DoesNotFit);
  EXPECT_EQ(t.FitReason, item.FitReason);
  EXPECT_TRUE(G::OverFitBadge(520, 118 + 10));
  EXPECT_FALSE(G::OverFitBadge(518, 118 + 10));
  EXPECT_FALSE(G::OverFitBadge(520, 118 + 40));
}

class JobListControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    State.Preview.Stop = [this](bool) { ++Stops; };
    State.Preview.ShowItem = [this](int Index) { Shown.push_back(Index); };
    for (int i = 0; i < 3; ++i) {
      auto item = std::make_unique<TDVDItem>(ExampleItem());
      item->SourceFile = "/media/clip" + std::to_string(i) + ".avi";
      State.JobList.push_back(std::move(item));
    }
    EnterFileListState(State, Port);
  }

  TAppState State;
  TScriptedUserPort Port;
  TJobListControl List{State, Port};
  int Stops = 0;
  std::vector<int> Shown;
};

TEST_F(JobListControlTest, FilledAndEmptyStates) {
  EXPECT_EQ(State.CurrentItem, 0);
  EXPECT_EQ(Shown, std::vector<int>{0});
  EXPECT_FALSE(State.Window.LogoVisible);
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  EXPECT_TRUE(State.Window.ListActionsEnabled);
  EXPECT_TRUE(State.Window.ParametersEnabled);
  EXPECT_TRUE(State.Window.JoinEnabled);
  EXPECT_EQ(State.Window.SubtitleEntries, (std::vector<std::string>{"Keep original", "Disable"}));
  EXPECT_EQ(State.Window.SubtitleIndex, 0);
  EXPECT_FALSE(State.Window.DeinterlaceEnabled);

  List.Clear_buttonClick();
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(State.ItemCount(), 0);
  EXPECT_EQ(State.CurrentItem, -1);
  EXPECT_TRUE(State.Window.LogoVisible);
  EXPECT_FALSE(State.RunView.RunButtonEnabled);
  EXPECT_FALSE(State.Window.ListActionsEnabled);
  EXPECT_FALSE(State.Window.ParametersEnabled);
  // Delete on an empty list only stops the player.
  List.Delete1Click();
  EXPECT_EQ(Stops, 2);
  EXPECT_EQ(State.CurrentItem, -1);
}

TEST_F(JobListControlTest, DeleteKeepsACurrentItemUntilTheListIsEmpty) {
  List.SelectItem(2);
  State.RunView.RunButtonEnabled = false;
  List.Delete1Click(); // the last of three, current: the second becomes current
  EXPECT_EQ(State.ItemCount(), 2);
  EXPECT_EQ(State.CurrentItem, 1);
  EXPECT_EQ(State.Item(1).SourceFile, "/media/clip1.avi");
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  EXPECT_EQ(Shown.back(), 1);
  List.SelectItem(0);
  List.Delete1Click();
  EXPECT_EQ(State.CurrentItem, 0);
  EXPECT_EQ(State.Item(0).SourceFile, "/media/clip1.avi");
  List.Delete1Click();
  EXPECT_EQ(State.CurrentItem, -1);
  EXPECT_TRUE(State.Window.LogoVisible);
  EXPECT_FALSE(State.RunView.RunButtonEnabled);
  EXPECT_EQ(Stops, 3);
}

TEST_F(JobListControlTest, MouseSelectsAndToggles) {
  // A click on the third row selects it; one below the last row keeps the selection.
  EXPECT_TRUE(List.PaintBox1MouseDown(200, 118 * 2 + 50));
  EXPECT_EQ(State.CurrentItem, 2);
  EXPECT_EQ(Shown.back(), 2);
  EXPECT_FALSE(List.PaintBox1MouseDown(200, 118 * 3 + 5));
  EXPECT_EQ(State.CurrentItem, 2);
  EXPECT_TRUE(State.Window.FocusList); // three rows: the scroll box takes the focus

  // A release over the check box toggles only the current row and enables the convert button.
  State.RunView.RunButtonEnabled = false;
  List.PaintBox1MouseDown(30, 118 * 2 + 50);
  EXPECT_TRUE(List.PaintBox1MouseMove(30, 118 * 2 + 50));
  EXPECT_FALSE(List.PaintBox1MouseUp(false));
  EXPECT_FALSE(State.Item(2).Checked);
  EXPECT_TRUE(State.Item(1).Checked);
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  // Elsewhere on the row nothing toggles; the right button asks for the menu.
  EXPECT_FALSE(List.PaintBox1MouseMove(200, 118 * 2 + 50));
  EXPECT_TRUE(List.PaintBox1MouseUp(true));
  EXPECT_FALSE(State.Item(2).Checked);
  // Below the last row the pointer is the arrow again.
  List.PaintBox1MouseMove(30, 118 * 2 + 50);
  EXPECT_FALSE(List.PaintBox1MouseMove(30, 118 * 3 + 50));
  List.PaintBox1MouseUp(false);
  EXPECT_FALSE(State.Item(2).Checked);

  // A double click anywhere on a row toggles it and makes it current.
  List.PaintBox1DblClick(118 + 100);
  EXPECT_EQ(State.CurrentItem, 1);
  EXPECT_FALSE(State.Item(1).Checked);
  List.PaintBox1DblClick(118 * 5);
  EXPECT_EQ(State.CurrentItem, 1);

  List.ClearAllSelect1Click();
  EXPECT_FALSE(State.Item(0).Checked);
  List.SelectAll1Click();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(State.Item(i).Checked);

  // While a run is under way the list ignores the mouse and the menu.
  State.RunView.CancelVisible = true;
  EXPECT_FALSE(List.PaintBox1MouseDown(200, 50));
  EXPECT_EQ(State.CurrentItem, 1);
  List.PaintBox1MouseMove(30, 50);
  List.PaintBox1MouseUp(false);
  EXPECT_TRUE(State.Item(1).Checked);
  List.Delete1Click();
  List.Clear_buttonClick();
  EXPECT_EQ(State.ItemCount(), 3);
}

TEST_F(JobListControlTest, ProfileBarAndDeinterlace) {
  EXPECT_TRUE(List.profile_barMouseDown());
  EXPECT_TRUE(State.Window.PickerVisible);
  List.HidePicker();
  EXPECT_FALSE(State.Window.PickerVisible);
  List.Deinterlace_checkClick(true);
  EXPECT_EQ(State.Item(0).DvdSelection.Deinterlace, 1);
  List.SelectItem(1);
  List.Deinterlace_checkClick(false);
  EXPECT_EQ(State.Item(1).DvdSelection.Deinterlace, 0);
  EXPECT_EQ(State.Item(0).DvdSelection.Deinterlace, 1);

  List.Clear_buttonClick();
  EXPECT_FALSE(List.profile_barMouseDown());
  EXPECT_FALSE(State.Window.PickerVisible);
  EXPECT_EQ(Port.LastMessage(), "Please click \"Load DVD or Load Video\" to start.");
  List.Deinterlace_checkClick(true); // no item: nothing to change
}

TEST_F(JobListControlTest, BoxChangesVbrAndProfileChoiceEnableTheConvertButton) {
  const char *source = std::getenv("HALVEX_SOURCE_DIR");
  ASSERT_TRUE(source);
  ASSERT_TRUE(State.Catalogue.LoadFromFile(std::string(source) + "/data/format.dat"));
  TParameterPanel panel(State, nullptr);
  // While the program fills the boxes a change stores nothing, but the button is enabled.
  State.RunView.RunButtonEnabled = false;
  State.Updating = true;
  State.Boxes.VideoSize = "176*144";
  panel.Video_size1Change();
  State.Boxes.VideoSize = "176*144";
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  EXPECT_EQ(State.Item(0).TargetWidth, 320);
  State.Updating = false;

  // VBR: the quality box shows with the tick, and the change handler runs.
  State.RunView.RunButtonEnabled = false;
  panel.VBR_CHECKClick(true);
  EXPECT_TRUE(State.Window.VbrValueVisible);
  EXPECT_TRUE(State.Boxes.VbrChecked);
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  EXPECT_EQ(State.Item(0).TargetWidth, 176);
  panel.Vbr_valueChange(viLowest);
  EXPECT_EQ(State.Boxes.VbrValue, viLowest);
  panel.VBR_CHECKClick(false);
  EXPECT_FALSE(State.Window.VbrValueVisible);

  // A profile choice closes the picker and enables the button.
  State.Window.PickerVisible = true;
  State.RunView.RunButtonEnabled = false;
  ASSERT_TRUE(panel.ChooseProfile(1, "Lumia"));
  EXPECT_FALSE(State.Window.PickerVisible);
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  EXPECT_EQ(State.Item(2).ProfileIndex, 1);
  EXPECT_EQ(State.Item(2).ProfileName, State.Catalogue[1].Name);
}

} // namespace
} // namespace halvex
