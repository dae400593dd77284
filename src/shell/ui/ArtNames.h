#pragma once
// The names and sizes of the program's pictures, shared by the art generator (which draws every
// one of them into Data/art at build time) and by the windows (which load them with LoadArt).
// Sizes are logical pixels; every picture also exists at twice the size as "name@2x.png".
//
// Button pictures are strips of four equal states side by side (normal, hot, pressed,
// disabled), so a strip of 436 x 62 makes a 109 x 62 button. They are named after the window and
// the control: "<window>_<control>" (Form1 is the main window). No Qt include here.
#include <cstddef>
#include <string_view>

namespace halvex::art {

struct TArtPicture {
  const char *Name;
  int Width;  // of the whole picture (a button strip: four states)
  int Height;
};

// Profile pictures: 82 x 107, named by the catalogue's "picture" values. Every picture value in
// format.dat gets one at build time; a name the generator has no drawing for gets a generic tile
// with the name on it.
inline constexpr int ProfilePictureWidth = 82;
inline constexpr int ProfilePictureHeight = 107;
// The strip under a profile picture's drawing that holds its label (x from the left and right
// edges, y from the top, height).
inline constexpr int ProfileLabelInset = 3;
inline constexpr int ProfileLabelTop = 82;
inline constexpr int ProfileLabelHeight = 20;

// Category icons ROOTPRO_0 .. ROOTPRO_8: page 0 "Recent", then the categories 1 .. 8.
inline constexpr int CategoryIconSize = 16;
inline constexpr int CategoryCount = 9;

// States of a button strip.
inline constexpr int StripStates = 4;

// Profile bar background strip: 622-wide states; normal at x 0, hot at 622, start-up at 1866.
inline constexpr int ProfileBarWidth = 622;
inline constexpr int ProfileBarHeight = 21;

// Every fixed picture of the program.
inline constexpr TArtPicture ArtPictures[] = {
    // Main window (TForm1): backgrounds, splash, empty-list panel.
    {"MAIN_DUAN", 877, 516},
    {"MAIN_BACK", 877, 680},
    {"TLOGO_FLASH", 420, 160},
    {"RizarHalvex", 128, 128}, // the program's icon (window, desktop entry)
    {"LOGO_panel", 299, 170}, // over the preview while the job list is empty
    // Title bar: close, minimise, information menu, options.
    {"Form1_yyysys_max", 4 * 24, 20},
    {"Form1_QovButton6", 4 * 24, 20},
    {"Form1_QovButton4", 4 * 24, 20},
    {"Form1_Option_button", 4 * 24, 20},
    // Tool bar.
    {"Form1_ADD_video", 4 * 109, 52},
    {"Form1_DVD_Button", 4 * 109, 52},
    {"Form1_Edit_button", 4 * 109, 52},
    {"Form1_Clear_button", 4 * 109, 52},
    // Player controls under the preview.
    {"Form1_Play_Button", 4 * 32, 32},
    {"Form1_Pause_Button", 4 * 32, 32},
    {"Form1_Stop_Button", 4 * 32, 32},
    {"Form1_SOUND_button", 4 * 24, 24},
    {"Form1_Mute_button", 4 * 24, 24},
    {"Form1_snap_button", 4 * 32, 32},
    {"Form1_snot_button", 4 * 14, 32},
    // Run control.
    {"Form1_RUN_Button", 4 * 104, 104},
    {"Form1_cancel_Button", 4 * 104, 104},
    {"Form1_QovButton1", 4 * 29, 25},
    {"Form1_QovButton2", 4 * 73, 25},
    {"Form1_QovButton3", 4 * 73, 25},
    // The 860 x 15 bar across the bottom: "show more" (compact window) and "show less" (expanded).
    {"Form1_QovButton5", 4 * 860, 15},
    {"Form1_QovButton5_less", 4 * 860, 15},
    // Job list: row backgrounds (other rows, current row), check boxes, progress, badges.
    {"list_1", 555, 118},
    {"list_2", 555, 118},
    {"check_yes_true", 36, 36},
    {"check_true", 36, 36},
    {"check_yes_false", 36, 36},
    {"check_false", 36, 36},
    {"Progress_image", 64, 10},
    {"Progress_ok_image", 64, 10},
    {"ImageList2_0", 24, 29}, // effects, current row
    {"ImageList2_1", 24, 29}, // effects, other rows
    {"ImageList2_2", 24, 29}, // crop, current row
    {"ImageList2_3", 24, 29}, // crop, other rows
    {"fit_yes", 24, 29},      // the output fits the chosen device
    {"fit_no", 24, 29},       // it does not
    // Profile bar and category icons.
    {"profile_bak", 4 * ProfileBarWidth, ProfileBarHeight},
    {"ROOTPRO_0", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_1", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_2", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_3", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_4", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_5", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_6", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_7", CategoryIconSize, CategoryIconSize},
    {"ROOTPRO_8", CategoryIconSize, CategoryIconSize},
    // Small check boxes and radio buttons of the skinned controls (15 x 15 indicators).
    {"box_unchecked", 15, 15},
    {"box_checked", 15, 15},
    {"box_unchecked_disabled", 15, 15},
    {"box_checked_disabled", 15, 15},
    {"radio_off", 15, 15},
    {"radio_on", 15, 15},
    // Editor (TForm_EDIT).
    {"Form_EDIT_sys_max", 4 * 24, 20},
    {"Form_EDIT_Play_Button", 4 * 32, 32},
    {"Form_EDIT_pause_button", 4 * 32, 32},
    {"Form_EDIT_stop_button", 4 * 32, 32},
    {"Form_EDIT_start_button", 4 * 32, 32},
    {"Form_EDIT_end_button", 4 * 32, 32},
    {"Form_EDIT_QovButton_start", 4 * 12, 17},
    {"Form_EDIT_QovButoon_end", 4 * 12, 17},
    {"Form_EDIT_Image_clip", 703, 5},
    {"Form_EDIT_Image_play", 703, 5},
    // Crop and effects page switches: normal, hot, selected, disabled.
    {"Form_EDIT_Crop_button", 4 * 99, 46},
    {"Form_EDIT_Effect_button", 4 * 99, 46},
    {"Form_EDIT_QovButton3", 4 * 115, 25},
    // Upside-down and mirror toggles (state 2, pressed, is also "down"), the crop "Restore".
    {"Form_EDIT_SpeedButton1", 4 * 28, 25},
    {"Form_EDIT_SpeedButton2", 4 * 28, 25},
    {"Form_EDIT_bsSkinButton6", 4 * 75, 25},
    {"Form_EDIT_QovButton1", 4 * 75, 25},
    // Options dialog (TForm_option).
    {"Form_option_openfolderbutton", 4 * 29, 25},
    {"Form_option_Button_now", 4 * 90, 25},
    {"Form_option_RESETALL_BUTTON", 4 * 75, 25},
    {"Form_option_OK_BUTTON", 4 * 75, 25},
    {"Form_option_CANCEL_BUTTON", 4 * 75, 25},
    // About window (TForm_about).
    {"Form_about_back", 431, 267},
    {"Form_about_sys_max", 4 * 24, 20},
    // DVD load-mode dialog, DVD load progress window, busy window.
    {"Form_loaddvd_back", 353, 152},
    {"Form_loaddvd_Ok_button", 4 * 75, 25},
    {"Form_loaddvd_sys_max", 4 * 24, 20},
    {"Form_loaddvdprogress_back", 353, 152},
    {"Form_loaddvdprogress_Ok_button", 4 * 75, 25},
    {"Form_loaddvdprogress_sys_max", 4 * 24, 20},
    {"Form_wait_back", 353, 93},
    // Update window (Tform_updata).
    {"Tform_updata_download", 4 * 100, 25},
    {"Tform_updata_cancel", 4 * 75, 25},
};

// The profile pictures the built-in catalogue names.
inline constexpr const char *ProfilePictureNames[] = {
    "3GP", "3GP2", "702T", "AAC", "AC3", "AIFF", "ASF", "ASHA201", "ASHA300", "ASHA302", "ASHA309", "ASHA311",
    "AU", "AVI", "C2", "C6", "C7", "DV", "E5", "E6", "E66", "E7", "E73", "FACEBOOK", "FLAC", "FLV", "HDAVI",
    "HDMKV", "HDMOV", "HDMP4", "HDMPG", "HDTS", "HDWMV", "LUMIA1020", "LUMIA510", "LUMIA610", "LUMIA610C",
    "LUMIA710", "LUMIA800", "LUMIA800C", "LUMIA810", "LUMIA820", "LUMIA822", "LUMIA900", "LUMIA920", "LUMIA928",
    "M4A", "M4V", "MKA", "MKV", "MOV", "MP3", "MP4", "MPG", "MYSPACE", "N3050", "N3070", "N3080", "N3090", "N3110",
    "N5230", "N5530", "N5630", "N5700", "N5800", "N603", "N700", "N701", "N8", "N810", "N86", "N9", "N900", "N950",
    "N97", "N97MINI", "OGG", "ORO", "OTHERS", "PUREVIEW808", "SWF", "T7", "WAV", "WMA", "WMV", "X1", "X2", "X3",
    "X5", "X6", "X7", "YAHOO", "YOUTUBE"};

// Where the backgrounds put their panels (window coordinates), so controls can sit on them.
struct TArtRect {
  int Left, Top, Width, Height;
};
inline constexpr int MainTitleHeight = 32;                    // wordmark left, window buttons right (24 x 20)
inline constexpr TArtRect MainToolBar = {8, 36, 600, 52};       // Load Video, Load DVD, Edit, Clear (109 x 52)
inline constexpr TArtRect MainPreviewPanel = {6, 92, 304, 286}; // the player and LOGO_panel at (8, 95)
inline constexpr TArtRect MainListPanel = {312, 92, 560, 286};  // PaintBox1 at (315, 100) 549 x 276 + scroll bar
inline constexpr TArtRect MainOutputPanel = {6, 384, 725, 105}; // output folder and its buttons
inline constexpr TArtRect MainParameterPanel = {6, 516, 865, 145}; // expanded window only, above QovButton5
// The busy window's background leaves this square for the animation.
inline constexpr TArtRect WaitAnimationSpot = {24, 22, 48, 48};

// Button strips, the check boxes, badges and icons carry alpha (transparent corners): blend and
// fade them as premultiplied ARGB. Backgrounds and profile pictures are opaque; profile pictures
// sit on palette::Panel.

// Files beside the program (not in Data/art): the busy animation and the completion sound.
inline constexpr const char *BusyAnimationFile = "Load.gif";
inline constexpr const char *CompletionSoundFile = "Complete.wav";
inline constexpr int BusyAnimationSize = 48;

// The entry of ArtPictures with this name, or nullptr.
constexpr const TArtPicture *FindArtPicture(std::string_view Name) {
  for (const TArtPicture &p : ArtPictures)
    if (Name == p.Name)
      return &p;
  return nullptr;
}

constexpr bool IsProfilePictureName(std::string_view Name) {
  for (const char *n : ProfilePictureNames)
    if (Name == n)
      return true;
  return false;
}

} // namespace halvex::art
