/*
 * Moves conversion settings between three places: a profile of the catalogue, the texts of the
 * parameter boxes and the job items. Choosing a profile copies it into every item and then sets
 * the boxes from the last item; a box change goes the other way, parsing the texts into every
 * item. FState.Updating separates the two directions, so that change events raised while the boxes
 * are filled do not write back into the items. Both directions end with a new size estimate and
 * the status "Ready".
 */
#include "jobs/ProfileValues.h"

#include <cmath>
#include <strings.h>

#include "jobs/NumberText.h"
#include "shell/Settings.h"

namespace halvex {

namespace {

bool SameText(const std::string &A, const std::string &B) { return strcasecmp(A.c_str(), B.c_str()) == 0; }

// The list entry equal (without regard to case, as the boxes look entries up) to Wanted, else
// the first entry, else Wanted itself when the list is empty.
std::string Select(const std::vector<std::string> &Entries, const std::string &Wanted, int *Position = nullptr) {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (SameText(Entries[i], Wanted)) {
      if (Position)
        *Position = static_cast<int>(i);
      return Entries[i];
    }
  // An empty list reports position -1 and gives an empty text; a value that is not listed falls
  // back to entry 0.
  if (Position)
    *Position = Entries.empty() ? -1 : 0;
  return Entries.empty() ? std::string() : Entries.front();
}

bool IsSmartFit(const std::string &Text) { return Text.find("Smart Fit") != std::string::npos; }

// The text up to its first space.
std::string FirstWord(const std::string &Text) { return Text.substr(0, Text.find(' ')); }

// The leading run of digits and ".".
std::string LeadingNumber(const std::string &Text) {
  // "23.976 fps" gives "23.976"; a text that starts with anything else gives an empty text, which
  // the number readers refuse.
  size_t n = 0;
  while (n < Text.size() && ((Text[n] >= '0' && Text[n] <= '9') || Text[n] == '.'))
    ++n;
  return Text.substr(0, n);
}

int64_t IntegerOr(const std::string &Text, int64_t Default) {
  int64_t v = 0;
  return TextToInteger(Text, v) ? v : Default;
}

double NumberOr(const std::string &Text, double Default) {
  double v = 0;
  return TextToNumber(Text, v) ? v : Default;
}

// The text must match an entry of the profile's channel list for Select to find it; counts without
// a wording of their own, such as -1, become the bare number.
std::string ChannelText(int Channels) {
  switch (Channels) {
  case 1:
    return "1 Channel Mono";
  case 2:
    return "2 Channels Stereo";
  case 6:
    return "6 Channels";
  default:
    return std::to_string(Channels);
  }
}

} // namespace

void ApplyProfileToItem(TDVDItem &Item, const TFormat &Profile, int ProfileIndex) {
  Item.ProfileIndex = ProfileIndex;
  Item.ProfileName = Profile.Name;
  Item.ProfileCode = Profile.Code;
  Item.OutputExt = Profile.OutputExt;
  Item.TargetWidth = Profile.Width;
  Item.TargetHeight = Profile.Height;
  Item.VideoBitrate = Profile.VideoBitrate;
  Item.FrameRate = Profile.FrameRate;
  Item.SampleRate = Profile.SampleRate;
  Item.AudioBitrate = Profile.AudioBitrate;
  Item.Channels = Profile.Channels;
  Item.ProfileExtra1 = Profile.Extra1;
  Item.ProfileExtra2 = Profile.Extra2;
  Item.ProfileExtra3 = Profile.Extra3;
  Item.AudioEncoder = Profile.AudioEncoder;
  Item.VideoEncoder = Profile.VideoEncoder;
  Item.NormIndex = Profile.Norm;
  Item.ProfileFormate = Profile.Formate;
}

std::string EstimateItemSize(const TDVDItem &Item, bool DvdMode) {
  // -1 in a rate means that the source's own rate is kept, so the estimate takes the source's
  // figure.
  const int64_t audio = Item.AudioBitrate == -1 ? Item.SourceAudioBitrate : Item.AudioBitrate;
  int64_t video = Item.VideoBitrate;
  // Only a kept video rate depends on the mode: a DVD title at 5000000 bit/s counts as 4000000, or
  // as 3000000 with an H264 or AVC1 encoder, while a file counts at its full source rate.
  if (video == -1) {
    if (DvdMode)
      video = SameText(Item.VideoEncoder, "H264") || SameText(Item.VideoEncoder, "AVC1")
                  ? 3000000
                  : static_cast<int64_t>(std::nearbyint(0.8 * static_cast<double>(Item.SourceBitrate)));
    else
      video = Item.SourceBitrate;
  }
  return EstimateOutputSize(Item, video, audio);
}

const std::vector<std::string> &AspectEntries() {
  static const std::vector<std::string> entries{"Auto", "4:3", "16:9", "37:20", "47:20"};
  return entries;
}

const std::vector<std::string> &NormEntries() {
  static const std::vector<std::string> entries{"Auto", "PAL", "NTSC"};
  return entries;
}

const std::vector<std::string> &VolumeEntries() {
  static const std::vector<std::string> entries{"Keep original", "255", "225", "200", "180", "150",
                                                "100",           "50",  "0"};
  return entries;
}

TBoxEntries ProfileBoxEntries(const TFormat &Profile) {
  TBoxEntries e;
  e.VideoSize = SplitListEntries(Profile.SizeList);
  // An encoder list passes through EncoderListOrAuto before it is split; the other lists are split
  // as they stand.
  e.VideoEncoder = SplitListEntries(EncoderListOrAuto(Profile.VideoEncoderList));
  e.VideoBitrate = SplitListEntries(Profile.VideoBitrateList);
  e.FrameRate = SplitListEntries(Profile.FrameRateList);
  e.Channels = SplitListEntries(Profile.ChannelList);
  e.AudioEncoder = SplitListEntries(EncoderListOrAuto(Profile.AudioEncoderList));
  e.AudioBitrate = SplitListEntries(Profile.AudioBitrateList);
  e.SampleRate = SplitListEntries(Profile.SampleRateList);
  return e;
}

TParameterPanel::TParameterPanel(TAppState &State, const TSettings *Settings) : FState(State), FSettings(Settings) {}

// Null for an index outside the catalogue, so callers test the pointer instead of the index.
const TFormat *TParameterPanel::Profile(int Index) const {
  return FState.Catalogue.IsValidIndex(Index) ? &FState.Catalogue[Index] : nullptr;
}

TBoxEntries TParameterPanel::CurrentEntries() const {
  const TFormat *profile = Profile(FState.CurrentProfile);
  return profile ? ProfileBoxEntries(*profile) : TBoxEntries();
}

void TParameterPanel::FillBoxes(int ProfileIndex, const TDVDItem &Item) {
  const TFormat *profile = Profile(ProfileIndex);
  if (!profile)
    return;
  // The earlier value is put back at the end, so a caller that has already set Updating keeps it
  // set after this call.
  const bool wasUpdating = FState.Updating;
  FState.Updating = true;
  const TBoxEntries e = ProfileBoxEntries(*profile);
  TParameterBoxes &b = FState.Boxes;
  // Each value is written in the wording of the list entries, for example "720*480", because
  // Select compares whole texts. A value worded differently is not found and the box shows the
  // first entry.
  b.VideoSize = Select(e.VideoSize, std::to_string(Item.TargetWidth) + "*" + std::to_string(Item.TargetHeight));
  b.VideoEncoder = Select(e.VideoEncoder, Item.VideoEncoder.empty() ? "-1" : Item.VideoEncoder);
  // Whole kbit/s by integer division: 1500000 gives "1500 kbps", and a kept rate of -1 gives "0
  // kbps". The audio rate below keeps its fraction, so 127500 gives "127.5 kbps".
  b.VideoBitrate = Select(e.VideoBitrate, std::to_string(Item.VideoBitrate / 1000) + " kbps");
  b.FrameRate = Select(e.FrameRate, NumberText(Item.FrameRate) + " fps");
  // A profile norm outside the three known choices shows as Auto.
  b.Norm = profile->Norm >= niAuto && profile->Norm <= niNTSC ? profile->Norm : niAuto;
  b.Channels = Select(e.Channels, ChannelText(Item.Channels));
  b.AudioEncoder =
      Select(e.AudioEncoder, Item.AudioEncoder.empty() ? "-1" : Item.AudioEncoder, &b.AudioEncoderIndex);
  b.AudioBitrate = Select(e.AudioBitrate, NumberText(static_cast<double>(Item.AudioBitrate) / 1000) + " kbps");
  b.SampleRate = Select(e.SampleRate, std::to_string(Item.SampleRate) + " Hz");
  FState.Updating = wasUpdating;
}

bool TParameterPanel::ChooseProfile(int ProfileIndex, const std::string &PageCaption) {
  const TFormat *profile = Profile(ProfileIndex);
  if (FState.JobList.empty() || !profile)
    return false;
  // The items take the profile before the boxes are filled, since FillBoxes selects its entries
  // from the values of the last item.
  for (auto &item : FState.JobList) {
    ApplyProfileToItem(*item, *profile, ProfileIndex);
    item->EstimatedSize = EstimateItemSize(*item, FState.DvdMode);
    item->StatusText = "Ready";
  }
  FState.Updating = true;
  FillBoxes(ProfileIndex, *FState.JobList.back());
  FState.Updating = false;
  // The last click is stored on each choice, while the recent list changes only when the profile
  // differs from the current one.
  if (FSettings)
    FSettings->WriteLastClick(PageCaption, ProfileIndex);
  if (ProfileIndex != FState.CurrentProfile) {
    FState.CurrentProfile = ProfileIndex;
    if (FSettings)
      FSettings->UpdateRecentProfiles(ProfileIndex);
  }
  FState.RunView.RunButtonEnabled = true;
  FState.Window.PickerVisible = false;
  return true;
}

void TParameterPanel::VBR_CHECKClick(bool Checked) {
  // The quality settings live in the boxes alone; the handler called next does not copy them into
  // the items, but it enables the convert button and marks the items "Ready".
  FState.Boxes.VbrChecked = Checked;
  FState.Window.VbrValueVisible = Checked;
  Video_size1Change();
}

void TParameterPanel::Vbr_valueChange(int Index) {
  // An index outside the range, such as -1 for no selection, keeps the earlier quality, yet the
  // change handler still runs.
  if (Index >= viHighest && Index <= viLowest)
    FState.Boxes.VbrValue = Index;
  Video_size1Change();
}

void TParameterPanel::Video_size1Change() {
  // Comes before the Updating test, so the button is enabled even while the boxes are being
  // filled.
  FState.RunView.RunButtonEnabled = true;
  if (FState.Updating)
    return;
  const TParameterBoxes &b = FState.Boxes;
  for (auto &p : FState.JobList) {
    TDVDItem &item = *p;
    // Resolution.
    if (IsSmartFit(b.VideoSize)) {
      item.TargetWidth = item.SourceWidth;
      item.TargetHeight = item.SourceHeight;
    } else if (const size_t star = b.VideoSize.find('*'); star != std::string::npos) {
      // "720*480" is split at the star into 720 and 480; a part that is not an integer leaves that
      // side of the item's size as it was.
      item.TargetWidth = static_cast<int>(IntegerOr(b.VideoSize.substr(0, star), item.TargetWidth));
      item.TargetHeight = static_cast<int>(IntegerOr(b.VideoSize.substr(star + 1), item.TargetHeight));
    }
    item.VideoEncoder = b.VideoEncoder;
    // "1500 kbps" becomes 1500000.
    item.VideoBitrate =
        IsSmartFit(b.VideoBitrate) ? -1 : IntegerOr(FirstWord(b.VideoBitrate), item.VideoBitrate / 1000) * 1000;
    item.FrameRate = IsSmartFit(b.FrameRate) ? -1.0 : NumberOr(LeadingNumber(b.FrameRate), item.FrameRate);
    item.AspectChoice = b.Aspect;
    if (IsSmartFit(b.Channels)) {
      item.Channels = -1;
    } else {
      // Only the first character counts: "2 Channels Stereo" gives 2. Anything above 4 is stored
      // as 6, the one larger layout that ChannelText has a wording for.
      item.Channels = static_cast<int>(IntegerOr(b.Channels.substr(0, 1), item.Channels));
      if (item.Channels > 4)
        item.Channels = 6;
    }
    item.AudioEncoder = b.AudioEncoder;
    // Read as a floating-point number, so "127.5 kbps" becomes 127500; rounding removes the error
    // of the multiplication.
    item.AudioBitrate = IsSmartFit(b.AudioBitrate)
                            ? -1
                            : static_cast<int64_t>(std::nearbyint(
                                  NumberOr(FirstWord(b.AudioBitrate), static_cast<double>(item.AudioBitrate) / 1000) *
                                  1000));
    item.SampleRate = IsSmartFit(b.SampleRate) ? -1 : IntegerOr(LeadingNumber(b.SampleRate), item.SampleRate);
    // "Keep original" is not a number and is therefore stored as -1.
    item.Volume = static_cast<int>(IntegerOr(b.Volume, -1));
    // Must follow the assignments above, since the estimate reads the item's new rates and
    // encoder.
    item.EstimatedSize = EstimateItemSize(item, FState.DvdMode);
    item.StatusText = "Ready";
  }
}

} // namespace halvex
