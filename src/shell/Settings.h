#pragma once
// The settings file "Se001.ini" in the program folder.
//
// Every operation opens the file, does its one read or write and closes it again; nothing is
// cached, so a write is on disk when the call returns and every read sees the latest write.
// A missing file reads as all defaults and the first write creates it. Values that are not
// numbers read as the default for integers and flags. Write failures (read-only folder, full
// disk ...) are not reported: the file keeps its old contents and the caller goes on with its
// values in memory.
//
// Thread use: the main thread only (the file is not locked).
#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// The folder of the running executable, with no trailing "/".
std::string ExecutableFolder();

class TSettings {
public:
  static constexpr const char *FileBaseName = "Se001.ini";
  static constexpr const char *SetupSection = "Setup";
  static constexpr const char *ProfilesSection = "ProFiles";
  static constexpr const char *LastClickSection = "LastClick";
  static constexpr int RecentCount = 16;

  // Settings of the running program (the file beside the executable).
  TSettings();
  // Settings of another program folder (tests, tools).
  explicit TSettings(std::string ProgramFolder);

  const std::string &ProgramFolder() const { return FFolder; }
  std::string FileName() const;

  // Generic access. Section and key names compare without regard to case; surrounding blanks of
  // keys and values are not part of them.
  std::string ReadText(const std::string &Section, const std::string &Key, const std::string &Default) const;
  int ReadInteger(const std::string &Section, const std::string &Key, int Default) const;
  bool ReadFlag(const std::string &Section, const std::string &Key, bool Default) const;
  void WriteText(const std::string &Section, const std::string &Key, const std::string &Value) const;
  void WriteInteger(const std::string &Section, const std::string &Key, int Value) const;
  void WriteFlag(const std::string &Section, const std::string &Key, bool Value) const;

  // Section Setup.
  // Default output folder, computed at each call: "<program folder>/OutputVideo/" when that folder
  // exists now, else "<program folder>/".
  std::string DefaultOutputDIR() const;
  std::string OutputDIR() const; // an empty value reads as the default
  void WriteOutputDIR(const std::string &Value) const;
  std::string Snap() const; // "JPEG" or "BMP" (any value other than "JPEG" means BMP)
  bool SnapIsJpeg() const;
  void WriteSnap(const std::string &Value) const;
  std::string DefaultSnapDIR() const; // likewise with "OutputPicture/"
  std::string SnapDIR() const;
  void WriteSnapDIR(const std::string &Value) const;
  std::string MergeTip() const; // "0" until the merge hint was shown, then "1"
  void WriteMergeTip(const std::string &Value) const;
  std::string Date() const; // "YYYY-MM-DD", default "2010-02-02"
  void WriteDate(const std::string &Value) const;
  int DateCount() const;
  void WriteDateCount(int Value) const;
  bool Updata() const; // check for updates automatically
  void WriteUpdata(bool Value) const;
  int Autoupdata() const; // 0 every day, 1 every week, 2 every month
  void WriteAutoupdata(int Value) const;
  // The maker's update server (the manifest path is appended) and its Ed25519 public key (base64
  // of the 32 raw bytes) that every downloaded file's signature must match.
  static constexpr const char *DefaultUpdateServer = "https://www.rizar-halvex.com";
  std::string UpdateServer() const;
  void WriteUpdateServer(const std::string &Value) const;
  std::string UpdateKey() const; // default "": no key, nothing downloaded passes
  void WriteUpdateKey(const std::string &Value) const;
  bool Sound() const;
  void WriteSound(bool Value) const;
  std::string DefaultSoundFile() const; // "<program folder>/Complete.wav"
  std::string SoundFile() const;
  void WriteSoundFile(const std::string &Value) const;
  int BatchCount() const; // 0 = Auto, 1 .. 10
  void WriteBatchCount(int Value) const;
  int ThreadMode() const; // 0 Idle .. 3 Normal .. 5 Highest
  void WriteThreadMode(int Value) const;
  bool LoadDVDMode() const; // true "All Movies", false "Main Movie"
  void WriteLoadDVDMode(bool Value) const;
  bool LoadDVDTip() const; // true: skip the load-mode dialog
  void WriteLoadDVDTip(bool Value) const;

  // Section ProFiles.
  int DefaultProfile() const; // catalogue index, default 0 (check it against the catalogue)
  void WriteDefaultProfile(int Value) const;
  int Recent(int Place) const; // Place 1..16; -1 = empty place
  // Recent_1 .. Recent_16 as stored, empty places (-1) included.
  std::vector<int> RecentList() const;
  // A newly chosen profile: ProFiles/Default = Index; Recent_1..15 move one place down (Recent_16
  // is lost), an earlier place holding Index moves down as an empty place (-1); Recent_1 = Index.
  void UpdateRecentProfiles(int Index) const;

  // Section LastClick: the page caption and the catalogue index of the last choice.
  std::string LastClickRoot() const;
  int LastClickSubitem() const;
  void WriteLastClick(const std::string &Root, int Subitem) const;

private:
  std::string FolderDefault(const char *SubFolder) const;
  std::string FFolder;
};

} // namespace halvex
