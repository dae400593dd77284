#pragma once
// TAppState: the process-wide state of the main window (job list, chosen profile, DVD mode,
// merge mode, the run's task tables) and the values of the main window's boxes that the
// controllers read. The program owns one; the window and halvex hand it to the controllers.
//
// Thread use: main thread only.
#include <functional>
#include <string>
#include <vector>

#include "jobs/Catalogue.h"
#include "jobs/JobItems.h"

namespace halvex {

// Entries of the norm box.
enum TNormIndex : int { niAuto = 0, niPAL = 1, niNTSC = 2 };
// Entries of the VBR quality box `Vbr_value`.
enum TVbrIndex : int { viHighest = 0, viMedium = 1, viLowest = 2 };

// The eleven parameter boxes, the VBR controls and the norm box as the panel shows them.
struct TParameterBoxes {
  std::string VideoSize;       // `Video_size1`: "320*240", "Smart Fit" ...
  std::string VideoEncoder;    // `Video_Encoder`
  std::string VideoBitrate;    // `video_quality1`: "768 kbps", "Smart Fit"
  std::string FrameRate;       // `Video_FrameRate`: "25 fps", "Smart Fit"
  std::string Aspect = "Auto"; // `AspectRatio`
  int Norm = niAuto;           // `Norm`: position 0 "Auto", 1 "PAL", 2 "NTSC"
  std::string Channels;        // `Channels`
  std::string AudioEncoder;    // `Audio_Encoder`
  int AudioEncoderIndex = 0;   // position of `Audio_Encoder` in its list
  std::string AudioBitrate;    // `audio_quality1`
  std::string SampleRate;      // `Audio_SampleRate`
  std::string Volume = "Keep original"; // `Audio_Volume`
  bool VbrChecked = false;     // `VBR_CHECK`
  int VbrValue = viHighest;    // `Vbr_value`
};

// Completion actions of a run (positions of the options dialog's `ComboBox1`).
enum TCompletionAction : int {
  caNoAction = 0,
  caExit = 1,
  caOpenFolder = 2,
  caExitAndOpenFolder = 3,
  caRestart = 4,
  caShutDown = 5
};

// Values of the options dialog that a run reads at the moment it needs them.
struct TRunOptions {
  int Priority = 3;   // `grpPriority`: 0 idle .. 3 normal .. 5 highest
  int BatchIndex = 0; // `ComboBox2`: 0 "Auto" (10), 1 .. 10
  bool SoundComplete = true; // `Sound_complete`
  std::string SoundFile;     // `Edit3`
  int CompletionAction = caOpenFolder;
};

// What the window shows of a run (the run control keeps it; import, profile choice, box changes,
// delete and clear enable or disable the convert button).
struct TRunView {
  bool RunButtonVisible = true;
  bool RunButtonEnabled = false;
  bool CancelVisible = false;
  bool CancelEnabled = false;
  bool Locked = false;      // the busy lock is held
  bool TimerActive = false; // `Timer1` ticks once a second
};

// The main window's controls whose state the controllers set; the window shows them after a
// Repaint of their name ("" = all).
struct TWindowState {
  bool LogoVisible = true;         // `LOGO_panel`, the picture over an empty list
  bool ListActionsEnabled = false; // `Clear_button`, `Edit_button` and the list menu's five entries
  bool ParametersEnabled = false;  // the parameter boxes, `VBR_CHECK`, `Vbr_value`, `Norm`
  bool JoinEnabled = false;        // `Join_check`
  bool VbrValueVisible = false;    // `Vbr_value` shown over `video_quality1`
  bool PickerVisible = false;      // `PRO_MENU`
  std::vector<std::string> SubtitleEntries; // `Subtitle_item`
  int SubtitleIndex = -1;
  bool AudioTrackEnabled = false;  // `audiochannels_item`
  bool DeinterlaceEnabled = false; // `Deinterlace_check` with its label
  bool DeinterlaceChecked = false;
  bool FocusList = false;          // the list's scroll box is to take the focus (cleared by the window)
};

// What the controllers ask of the preview pane; the window sets these (empty = no preview).
struct TPreviewLink {
  // Stops the preview player; Wait = wait until its threads have ended.
  std::function<void(bool Wait)> Stop;
  // Prepares the pane for an item: its source and duration, the play button shown and enabled,
  // the player stopped.
  std::function<void(int ItemIndex)> ShowItem;

  void StopPlayer(bool Wait) const {
    if (Stop)
      Stop(Wait);
  }
  void ShowItemAt(int ItemIndex) const {
    if (ShowItem)
      ShowItem(ItemIndex);
  }
};

struct TAppState {
  TCatalogue Catalogue;
  TJobList JobList;
  int CurrentItem = -1;
  int CurrentProfile = 0;
  std::string DvdSource;
  bool DvdMode = false;
  bool Updating = false;
  bool MergeMode = false;
  std::string OutputFolder; // `EDIT1`

  TParameterBoxes Boxes;
  TRunOptions RunOptions;
  TRunView RunView;
  TWindowState Window;
  TPreviewLink Preview;

  // The current run.
  std::string LastOutputFile;
  bool RunCancelled = false;
  std::vector<int> TaskItems;    // task index -> item index
  std::vector<int> StartedTasks; // tasks that have reported, in the order of their first report
  int MergeTask = 0;
  int ThreadDemand = 0;

  int ItemCount() const { return static_cast<int>(JobList.size()); }
  TDVDItem &Item(int Index) { return *JobList.at(static_cast<size_t>(Index)); }
  const TDVDItem &Item(int Index) const { return *JobList.at(static_cast<size_t>(Index)); }
};

} // namespace halvex
