/*
 * Carries an update from the version check to the start of the updater program. Check fetches and
 * parses the manifest and asks the user; Download then works on the FManifest it left, staging the
 * files one by one and verifying each; HandOver writes the staged paths to a list and starts the
 * updater. The calls must come in that order, as FManifest and FDownloaded are the only link
 * between them. Failures on the way empty the staging folder and FDownloaded together, so the list
 * does not name removed files.
 */
#include "options/Update.h"

#include <openssl/evp.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "options/Http.h"
#include "platform/Shell.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"
#include "shell/UpdateSchedule.h"

namespace fs = std::filesystem;

namespace halvex {

namespace {
// A signature file is one line of base64 (88 characters for 64 bytes); room for blanks and a
// line end, never a large download into memory.
constexpr int64_t SignatureTextLimit = 4096;
} // namespace

// The whole trimmed text must be one number: "6.2" gives 6.2, while "6.1.2" stops at the second
// dot and gives 0, which Check treats as not newer. from_chars ignores the locale, so the
// separator stays a dot everywhere.
double ReadVersion(const std::string &Text) {
  size_t begin = Text.find_first_not_of(" \t\r");
  if (begin == std::string::npos)
    return 0;
  size_t end = Text.find_last_not_of(" \t\r") + 1;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(Text.data() + begin, Text.data() + end, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != Text.data() + end)
    return 0;
  return value;
}

std::optional<TManifest> ParseManifest(const std::string &Text) {
  TManifest manifest;
  const size_t firstEnd = Text.find('\n');
  if (firstEnd == std::string::npos) {
    manifest.Version = Text;
    return manifest; // a version alone: nothing offered
  }
  manifest.Version = Text.substr(0, firstEnd);
  const std::string rest = Text.substr(firstEnd + 1);
  const size_t tag = rest.find("<download>");
  if (tag == std::string::npos)
    return manifest;
  manifest.HasDownload = true;
  std::string message = rest.substr(0, tag);
  // With a link the lines after the tag are not read, so Addresses stays empty. For the message
  // "New<link>page\n" the link starts at 3 and from is 9; last is 13, the line feed, so Link
  // becomes "page" and Message "New\n".
  if (const size_t link = message.find("<link>"); link != std::string::npos && !message.empty()) {
    // The message ends before the tag and keeps the text's last character; the address runs to
    // the character before that last one.
    const size_t from = link + 6;
    const size_t last = message.size() - 1;
    manifest.Link = from < last ? message.substr(from, last - from) : std::string();
    const size_t a = manifest.Link.find_first_not_of(" \t\r\n");
    manifest.Link = a == std::string::npos ? std::string() : manifest.Link.substr(a, manifest.Link.find_last_not_of(" \t\r\n") + 1 - a);
    manifest.Message = message.substr(0, link) + message.back();
    if (manifest.Link.empty())
      return std::nullopt;
    return manifest;
  }
  manifest.Message = message;
  // Steps over the 10 characters of "<download>". A line feed must follow directly; a carriage
  // return there makes the manifest unreadable.
  size_t pos = tag + 10;
  if (pos >= rest.size() || rest[pos] != '\n')
    return std::nullopt;
  ++pos;
  std::vector<std::string> lines;
  // The list ends at "<end>" or at the end of the text. A final line feed adds no empty line,
  // since pos then equals the size.
  while (pos < rest.size()) {
    const size_t end = rest.find('\n', pos);
    const std::string line = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line == "<end>")
      break;
    lines.push_back(line);
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  // Lines come in pairs, address then folder line, so a stray blank line shifts the pairs or makes
  // the count odd. An empty folder line is allowed, an empty address is not.
  if (lines.size() % 2 != 0)
    return std::nullopt;
  for (size_t i = 0; i < lines.size(); i += 2) {
    if (lines[i].empty())
      return std::nullopt;
    manifest.Addresses.push_back(lines[i]);
    manifest.FolderLines.push_back(lines[i + 1]);
  }
  return manifest;
}

// Example: a folder line of 8 characters followed by "\Data" and an address ending in
// "/Tool.dll?v=2" give "Data/" and "Tool.dll", joined to "Data/Tool.dll". A folder line of 8
// characters or fewer puts the file directly into the base folder.
std::optional<std::string> DownloadTarget(const std::string &Address, const std::string &FolderLine) {
  std::string folder = FolderLine.size() > 8 ? FolderLine.substr(8) : std::string();
  if (!folder.empty() && folder.back() == '\r')
    folder.pop_back();
  for (char &c : folder)
    if (c == '\\')
      c = '/';
  if (!folder.empty()) {
    // One leading separator is dropped; a second one, or nothing after the first, is refused.
    if (folder.front() == '/')
      folder.erase(0, 1);
    if (folder.empty() || folder.front() == '/')
      return std::nullopt; // rooted ("\\server", "//")
    // The loop over the parts below relies on this closing separator: its find always hits, so e
    // is never npos.
    if (folder.back() != '/')
      folder += '/';
  }
  const size_t slash = Address.rfind('/');
  std::string name = slash == std::string::npos ? Address : Address.substr(slash + 1);
  // The query is cut before the name is tested, so a name made of nothing but a query is refused
  // as empty.
  if (const size_t q = name.find_first_of("?#"); q != std::string::npos)
    name.erase(q);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos)
    return std::nullopt;
  if (folder.find(':') != std::string::npos)
    return std::nullopt; // a drive ("C:") or a stream name
  for (size_t p = 0; p < folder.size();) {
    const size_t e = folder.find('/', p);
    const std::string part = folder.substr(p, e - p);
    if (part == ".." || part == "." || part.empty())
      return std::nullopt;
    p = e + 1;
  }
  // Also keeps line feeds out of the list HandOver writes, which holds one path per line. The
  // unsigned type lets bytes from 0x80 up, as in UTF-8 names, pass.
  for (unsigned char c : folder + name)
    if (c < 0x20)
      return std::nullopt;
  return folder + name;
}

// Each group of 4 characters gives 24 bits, or 3 bytes less one for each "=". "TQ==" has the
// values 19 and 16 and yields the single byte 77, "M". Empty text decodes to an empty string, not
// to nothing, so callers check the length.
std::optional<std::string> DecodeBase64(const std::string &Text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  if (Text.size() % 4 != 0)
    return std::nullopt;
  std::string out;
  for (size_t i = 0; i < Text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = Text[i + k];
      // Padding is accepted only in the last two places of the final group, and no other character
      // may follow it.
      if (c == '=' && i + 4 == Text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad)
        return std::nullopt;
      v[k] = value(c);
      if (v[k] < 0)
        return std::nullopt;
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((triple >> 16) & 0xFF);
    if (pad < 2)
      out += static_cast<char>((triple >> 8) & 0xFF);
    if (pad < 1)
      out += static_cast<char>(triple & 0xFF);
  }
  return out;
}

namespace {

std::string TrimLine(std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r' || Text.back() == ' ' || Text.back() == '\t'))
    Text.pop_back();
  const size_t a = Text.find_first_not_of(" \t");
  return a == std::string::npos ? std::string() : Text.substr(a);
}

} // namespace

bool VerifyFileSignature(const std::string &File, const std::string &SignatureText, const std::string &PublicKeyText) {
  const auto key = DecodeBase64(TrimLine(PublicKeyText));
  const auto signature = DecodeBase64(TrimLine(SignatureText));
  // A 32-byte key is 44 characters of base64, a 64-byte signature 88. Both lengths are settled
  // before OpenSSL gets the raw bytes.
  if (!key || key->size() != 32 || !signature || signature->size() != 64)
    return false;
  std::ifstream in(File, std::ios::binary);
  if (!in)
    return false;
  // Ed25519 is verified in a single call over the complete message, so the file is read into
  // memory whole.
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key->data()),
                                  key->size()),
      EVP_PKEY_free);
  if (!pkey)
    return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 has its hash built in; naming one makes the
  // call fail.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so the
  // result must not be used as a plain truth value.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
}

// Tests the form only; whether the key matches a signature shows in VerifyFileSignature.
bool IsUpdateKey(const std::string &PublicKeyText) {
  const auto key = DecodeBase64(TrimLine(PublicKeyText));
  return key && key->size() == 32;
}

// Settings, port and shell are kept as references and must outlive the updater.
TUpdater::TUpdater(const TSettings &Settings, TUserPort &Port, TShell &Shell, std::string ProgramName)
    : FSettings(Settings), FPort(Port), FShell(Shell), FProgramName(std::move(ProgramName)) {}

void TUpdater::Say(const std::string &Text) {
  FLastMessage = Text;
  FPort.MessageBox(Text, UpdateText::Caption, TMsgButtons::Ok, TMsgIcon::Information);
}

std::string TUpdater::StagingFolder() const { return FSettings.ProgramFolder() + "/" + StagingFolderName; }

// A missing folder is no error for remove_all, so this can be called at any point, also before the
// first download.
void TUpdater::DropStaging() {
  std::error_code ec;
  fs::remove_all(StagingFolder(), ec);
  FDownloaded.clear();
}

TUpdater::TCheck TUpdater::Check(bool ShowAll) {
  // Cleared first, so that an early return does not leave the offer of a previous check for
  // Download.
  FManifest = TManifest();
  std::string server = FSettings.UpdateServer();
  // ManifestPath starts with a slash, so those at the end of the server address are removed.
  while (!server.empty() && server.back() == '/')
    server.pop_back();
  const THttp http(FProgramName);
  const auto text = http.FetchText(server + ManifestPath);
  if (!text) {
    if (ShowAll)
      Say(UpdateText::NoConnection);
    else
      FLastMessage = UpdateText::NoConnection;
    return TCheck::NoConnection;
  }
  const size_t firstEnd = text->find('\n');
  // The version is compared before the rest is parsed: a faulty manifest that is not newer ends as
  // NoUpdate, not ServerError. For a text of one line firstEnd is npos and substr takes it all.
  if (ReadVersion(text->substr(0, firstEnd)) <= ReadVersion(ProgramVersion)) {
    if (ShowAll)
      Say(UpdateText::NoUpdates);
    else
      FLastMessage = UpdateText::NoUpdates;
    return TCheck::NoUpdate;
  }
  const auto manifest = ParseManifest(*text);
  if (!manifest) {
    // Shown even when ShowAll is false, unlike the two outcomes above.
    Say(UpdateText::ServerError);
    return TCheck::ServerError;
  }
  FManifest = *manifest;
  if (!FManifest.HasDownload)
    return TCheck::NotOffered;
  FLastMessage = FManifest.Message;
  if (FPort.MessageBox(FManifest.Message, UpdateText::Caption, TMsgButtons::OkCancel, TMsgIcon::Information) !=
      TMsgResult::Ok)
    return TCheck::Declined;
  if (!FManifest.Link.empty()) {
    FShell.Open(FManifest.Link);
    return TCheck::LinkOpened;
  }
  // An empty list offers nothing: the program is not ended and restarted for no file.
  if (FManifest.Addresses.empty())
    return TCheck::NotOffered;
  if (!IsUpdateKey(FSettings.UpdateKey())) {
    Say(UpdateText::NoKey);
    return TCheck::NoKey;
  }
  return TCheck::Offered;
}

TUpdater::TDownload TUpdater::Download(const std::atomic<bool> &Cancel) {
  DropStaging();
  const THttp http(FProgramName);
  const std::string staging = StagingFolder();
  const int count = static_cast<int>(FManifest.Addresses.size());
  // Common exit for failures: the staged files are gone before the message is shown.
  auto fail = [&](const char *Text) {
    DropStaging();
    Say(Text);
    return TDownload::Failed;
  };
  // Unsigned files are never accepted: without the maker's key not even the first is fetched.
  const std::string key = FSettings.UpdateKey();
  if (!IsUpdateKey(key))
    return fail(UpdateText::NoKey);
  for (int i = 0; i < count; ++i) {
    const std::string &address = FManifest.Addresses[i];
    const auto length = http.FetchLength(address);
    if (!length)
      return fail(UpdateText::NoConnection);
    if (OnFile)
      OnFile(i + 1, count, *length);
    // OnFile has just run and may have led to a cancel, so the flag is read before the transfer
    // starts.
    if (Cancel.load()) {
      DropStaging();
      return TDownload::Cancelled;
    }
    const auto relative = DownloadTarget(address, FManifest.FolderLines[i]);
    if (!relative)
      return fail(UpdateText::DownloadError);
    const std::string target = staging + "/" + *relative;
    std::error_code ec;
    // The error code is not looked at: without the folder, DownloadTo cannot open its target and
    // returns false.
    fs::create_directories(fs::path(target).parent_path(), ec);
    int64_t position = 0;
    const bool ok = http.DownloadTo(
        address, target, *length,
        [&](size_t Piece) {
          position += static_cast<int64_t>(Piece);
          if (OnProgress)
            OnProgress(position, *length);
        },
        &Cancel);
    if (!ok)
      return fail(UpdateText::DownloadError);
    // DownloadTo also returns true when cancelled, so a partial file must be sorted out here
    // before its signature is checked.
    if (Cancel.load()) {
      DropStaging();
      return TDownload::Cancelled;
    }
    // The maker's signature of the file, checked before anything is handed over.
    const auto signature = http.FetchText(address + ".sig", SignatureTextLimit);
    if (!signature || !VerifyFileSignature(target, *signature, key))
      return fail(UpdateText::DownloadError);
    // Reached only after a valid signature, so FDownloaded holds verified files alone.
    FDownloaded.push_back(target);
  }
  Say(UpdateText::Finished);
  return TDownload::Done;
}

bool TUpdater::HandOver(bool Restart) {
  const std::string folder = FSettings.ProgramFolder();
  const std::string list = folder + "/" + UpdateListName;
  {
    std::ofstream out(list, std::ios::trunc);
    out << FProgramName << '\n';
    for (const auto &file : FDownloaded)
      out << file << '\n';
    // Forces buffered text out, so a full disk shows in the stream's state now. A failed open is
    // caught by the same test.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(list, ec);
      DropStaging();
      Say(UpdateText::DownloadError);
      return false;
    }
  }
  std::vector<std::string> args{folder + "/" + UpgradeName};
  if (!Restart)
    args.push_back("--no-restart");
  // When the start fails, the list goes as well as the staged files, so it cannot point to files
  // that are no longer there.
  if (!StartProgram(args)) {
    std::error_code ec;
    fs::remove(list, ec);
    DropStaging();
    Say(UpdateText::DownloadError);
    return false;
  }
  // Only a started hand-over counts as the day's check (Upgrade waits for this program to end
  // and leaves the settings alone).
  FSettings.WriteDateCount(0);
  FSettings.WriteDate(TodayText());
  return true;
}

} // namespace halvex
