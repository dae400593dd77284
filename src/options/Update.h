#pragma once
// The update check and download: the manifest "up.txt" on the maker's server, the download of
// the files it lists into a staging folder, the signature check of every file, "Update.dat"
// and the hand-over to the updater "Upgrade".
//
// Thread use: main thread (the download calls OnPiece there, which lets the window's messages run).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

class TSettings;
class TUserPort;
class TShell;

namespace UpdateText {
inline constexpr const char *Caption = "Tips";
inline constexpr const char *NoConnection = "Can not updating, please check your network connection!";
inline constexpr const char *NoUpdates = "No updates available now!";
inline constexpr const char *ServerError = "Server is unavailable, please try again later!";
inline constexpr const char *DownloadError = "Downloading error! Please try again later.";
inline constexpr const char *Finished = "Downloading finished, the software will restart to complete update.";
inline constexpr const char *ConfirmCancel = "In updating process, are you sure to exit?";
// No usable maker's key in the settings: nothing downloaded could be checked, so nothing is.
inline constexpr const char *NoKey =
    "The update cannot be checked: no valid update key (Setup/UpdateKey) is set. Nothing was downloaded.";
} // namespace UpdateText

// Where the manifest lies on the server.
inline constexpr const char *ManifestPath = "/update/halvexpro/up.txt";
// The updater's file name, the list it reads and the folder the downloads wait in.
inline constexpr const char *UpgradeName = "Upgrade";
inline constexpr const char *UpdateListName = "Update.dat";
inline constexpr const char *StagingFolderName = "UpdateFiles";
// The program's version as the about window shows it.
inline constexpr const char *ProgramVersion = "6.1";

// A version number read as a decimal number with "." as separator; 0 when it is not one.
double ReadVersion(const std::string &Text);

// The manifest after its first line.
struct TManifest {
  std::string Version;   // line 1 as it stands
  bool HasDownload = false; // the "<download>" tag is there
  std::string Message;   // shown to the user
  std::string Link;      // the web page of a "<link>", "" without one
  std::vector<std::string> Addresses;
  std::vector<std::string> FolderLines;
};

// Reads a manifest. Nothing when it cannot be read (no line feed after line 1 or "<download>",
// an address without its folder line).
std::optional<TManifest> ParseManifest(const std::string &Text);

// The path of a download relative to the program folder ("Data/Tool.dll"), made of the folder
// line (its first 8 characters skipped, "\" or "/" separators) and the part of the address after
// its last "/". Nothing when it would leave the program folder: a ".." part, a rooted path, a
// drive, an empty or special file name.
std::optional<std::string> DownloadTarget(const std::string &Address, const std::string &FolderLine);

// Strict base64 (padding required, no blanks inside); nothing on any fault.
std::optional<std::string> DecodeBase64(const std::string &Text);

// True when SignatureText (base64 of a 64-byte Ed25519 signature, one line) signs the bytes of
// File under PublicKeyText (base64 of the 32-byte public key).
bool VerifyFileSignature(const std::string &File, const std::string &SignatureText, const std::string &PublicKeyText);

// True when PublicKeyText is base64 of 32 bytes (a usable Ed25519 public key).
bool IsUpdateKey(const std::string &PublicKeyText);

class THttp;

// One update: the check, then the download of what it offers.
class TUpdater {
public:
  enum class TCheck {
    NoConnection, // the manifest could not be fetched
    NoUpdate,     // nothing newer
    ServerError,  // the manifest could not be read
    NotOffered,   // newer, but no "<download>" or no file after it
    Declined,     // the user answered Cancel to the message
    LinkOpened,   // the web page of the message was opened
    NoKey,        // files are offered, but without the maker's key none could be checked
    Offered       // the download lists are filled
  };
  enum class TDownload { Done, Cancelled, Failed };

  // ProgramName: the running program's own file name (line 1 of "Update.dat", the user agent).
  TUpdater(const TSettings &Settings, TUserPort &Port, TShell &Shell, std::string ProgramName);

  // The check. ShowAll: the messages of a failed fetch and of "nothing newer" are shown too
  // (the options dialog is on the screen); an automatic check keeps them to itself. Files
  // offered while Setup/UpdateKey holds no usable key are refused once the user accepts the
  // server's message (NoKey, UpdateText::NoKey shown).
  TCheck Check(bool ShowAll);
  const TManifest &Manifest() const { return FManifest; }

  // Called per file before it downloads: 1-based index, count, the file's length.
  std::function<void(int Index, int Count, int64_t Length)> OnFile;
  // Called after each piece with the bytes received so far of the file.
  std::function<void(int64_t Position, int64_t Length)> OnProgress;

  // Downloads every offered file into the staging folder and checks its signature. Done: the
  // files are ready for HandOver. Failed and Cancelled leave the program folder as it was (the
  // staging folder is removed); Failed has shown its message. Without a usable key nothing is
  // fetched (Failed, UpdateText::NoKey).
  TDownload Download(const std::atomic<bool> &Cancel);

  // After Done: "Update.dat", Setup/Date_count = 0, Setup/Date = today, and "Upgrade" started
  // from the program folder (with "--no-restart" when the program is not to be started again).
  // False when "Upgrade" cannot be started (nothing is left behind then, the settings are as
  // they were).
  bool HandOver(bool Restart);

  // The staged files, in download order.
  const std::vector<std::string> &Downloaded() const { return FDownloaded; }
  std::string StagingFolder() const;
  // The last message shown.
  const std::string &LastMessage() const { return FLastMessage; }

private:
  void Say(const std::string &Text);
  void DropStaging();

  const TSettings &FSettings;
  TUserPort &FPort;
  TShell &FShell;
  std::string FProgramName;
  TManifest FManifest;
  std::vector<std::string> FDownloaded;
  std::string FLastMessage;
};

} // namespace halvex
