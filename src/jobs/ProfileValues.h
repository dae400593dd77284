#pragma once
// The values behind the profile picker and the parameter panel: applying a profile to the job
// items, filling the eleven parameter boxes from a profile and an item, storing the boxes' texts
// into every item (`Video_size1Change`), the estimated output size, and the recent-profiles
// bookkeeping of a profile choice. The window only shows TAppState::Boxes and the entries below.
//
// Thread use: main thread only.
#include <string>
#include <vector>

#include "jobs/AppState.h"

namespace halvex {

class TSettings;

// Copies a profile's values into an item (index, name, code, extension, target size, rates,
// channels, extras, encoders, norm, formate).
void ApplyProfileToItem(TDVDItem &Item, const TFormat &Profile, int ProfileIndex);

// The item's estimated output size at its own rates (Smart Fit rates taken from the source; DVD
// titles with an H.264 choice count 3000 kbit/s, others 0.8 x the source rate).
std::string EstimateItemSize(const TDVDItem &Item, bool DvdMode);

// Fixed entries of the boxes a profile does not change.
const std::vector<std::string> &AspectEntries(); // "Auto", "4:3", "16:9", "37:20", "47:20"
const std::vector<std::string> &NormEntries();   // "Auto", "PAL", "NTSC"
const std::vector<std::string> &VolumeEntries(); // "Keep original", "255" ... "0"

// The entries each profile-dependent box offers for a profile.
struct TBoxEntries {
  std::vector<std::string> VideoSize, VideoEncoder, VideoBitrate, FrameRate, Channels, AudioEncoder, AudioBitrate,
      SampleRate;
};
TBoxEntries ProfileBoxEntries(const TFormat &Profile);

class TParameterPanel {
public:
  // Settings may be null (no bookkeeping written). Both must outlive the panel.
  TParameterPanel(TAppState &State, const TSettings *Settings);

  // Fills the nine profile-dependent boxes from a profile's lists, selecting the item's values
  // (an entry not in the list selects the first), and the norm box from the profile. The aspect
  // and volume boxes keep their choice. Sets Updating while it works.
  void FillBoxes(int ProfileIndex, const TDVDItem &Item);

  // A profile chosen in the picker (PageCaption: the open page's caption). Nothing happens with
  // an empty job list. Applies it to every item, fills the boxes from it and the last item,
  // writes LastClick and, for a new profile, ProFiles/Default and Recent_1..16.
  // False when nothing was done (empty list or an index outside the catalogue).
  bool ChooseProfile(int ProfileIndex, const std::string &PageCaption);

  // The change handler of all eleven boxes: enables the convert button, then, unless Updating,
  // stores every box's text into every item, estimates the sizes and marks the items "Ready".
  void Video_size1Change();
  // `VBR_CHECK`: shows or hides the quality box `Vbr_value`, then runs the change handler.
  void VBR_CHECKClick(bool Checked);
  // `Vbr_value`: the VBR quality (0 highest, 1 medium, 2 lowest).
  void Vbr_valueChange(int Index);

  // The boxes' entries for the current profile.
  TBoxEntries CurrentEntries() const;

private:
  const TFormat *Profile(int Index) const;
  TAppState &FState;
  const TSettings *FSettings;
};

} // namespace halvex
