// The update check and download against a loopback HTTP server with keys made for the test.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "options/Http.h"
#include "options/Update.h"
#include "platform/Shell.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"
#include "shell/UpdateSchedule.h"
#include "support/UpdateServer.h"

namespace fs = std::filesystem;
using namespace halvex;

using testsupport::TLoopbackServer;
using testsupport::TTestKey;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string ReadFile(const fs::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UpdateTest : public ::testing::Test {
public:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("hx_update_" + std::to_string(getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    Settings = std::make_unique<TSettings>(Folder.string());
    Settings->WriteUpdateServer(Server.Base());
    Settings->WriteUpdateKey(Key.PublicBase64());
    Settings->WriteDateCount(5);
    Settings->WriteDate("2000-01-01");
  }
  void TearDown() override { fs::remove_all(Folder); }

  void Manifest(const std::string &Text) { Server.Set(ManifestPath, {Text}); }
  // A file on the server with its signature.
  std::string Publish(const std::string &Path, const std::string &Body) {
    // Body and signature are separate answers, the signature under the same path with ".sig"
    // added. The full address is returned, ready to be put into a manifest.
    Server.Set(Path, {Body});
    Server.Set(Path + ".sig", {Key.Sign(Body)});
    return Server.Base() + Path;
  }
  // Every file of the program folder, relative.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(Folder))
      out.push_back(fs::relative(e.path(), Folder).string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared. Folders
    // are listed too, so even an empty one left behind fails the comparison.
    std::sort(out.begin(), out.end());
    return out;
  }

  TLoopbackServer Server;
  TTestKey Key;
  fs::path Folder;
  std::unique_ptr<TSettings> Settings;
  TScriptedUserPort Port;
  TRecordingShell Shell;
};

// Text that is not a plain decimal number reads as 0, which is not newer than any real version.
// The last line fixes 6.1 as not newer than the program, so the manifests below use 6.2 to offer
// an update.
TEST(UpdateManifest, VersionsCompareAsDecimalNumbersWithAPoint) {
  EXPECT_DOUBLE_EQ(ReadVersion("6.2"), 6.2);
  EXPECT_DOUBLE_EQ(ReadVersion(" 7 "), 7.0);
  EXPECT_DOUBLE_EQ(ReadVersion("6,2"), 0.0);
  EXPECT_DOUBLE_EQ(ReadVersion("v6"), 0.0);
  EXPECT_DOUBLE_EQ(ReadVersion(""), 0.0);
  EXPECT_FALSE(ReadVersion("6.1") > ReadVersion(ProgramVersion));
}

TEST(UpdateManifest, MessageLinkAndEntriesAreCutOut) {
  auto m = ParseManifest("6.2\nNew!\n<link>http://page/x\n<download>\nhttp://s/a.dll\n12345678\n<end>\n");
  ASSERT_TRUE(m);
  // The message is the text between the version line and the download tag. Only the link tag and
  // its address are cut out; the line feed after them stays, hence two at the end.
  EXPECT_EQ(m->Message, "New!\n\n");
  EXPECT_EQ(m->Link, "http://page/x");
  m = ParseManifest("6.2\nHello\n<download>\nhttp://s/files/Tool.dll\n12345678\nhttp://s/b\n12345678Data\\\n<end>\nx\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Message, "Hello\n");
  EXPECT_TRUE(m->Link.empty());
  // Addresses and folder lines come in pairs, and the folder lines are kept whole, with their
  // first eight characters. The text after the end tag adds no entry.
  ASSERT_EQ(m->Addresses.size(), 2u);
  EXPECT_EQ(m->FolderLines[1], "12345678Data\\");
  m = ParseManifest("6.2\nNo download tag\n");
  ASSERT_TRUE(m);
  // A manifest without the download tag still parses; only the flag tells it apart from one with
  // entries.
  EXPECT_FALSE(m->HasDownload);
  EXPECT_FALSE(ParseManifest("6.2\nx<download>http://a\n12345678\n"));   // no line feed after the tag
  EXPECT_FALSE(ParseManifest("6.2\nx<download>\nhttp://a\n"));           // address without folder line
}

TEST(UpdateManifest, TargetsStayInsideTheProgramFolder) {
  struct TCase {
    const char *Folder;
    const char *Address;
    const char *Expected; // nullptr: refused
  } cases[] = {
      {"12345678", "http://s/files/Tool.dll", "Tool.dll"},
      {"12345678\\Data", "http://s/a.dll", "Data/a.dll"},
      {"12345678Data\\", "http://s/a.dll", "Data/a.dll"},
      {"12345678Data\\Sub", "http://s/a.dll", "Data/Sub/a.dll"},
      {"", "http://s/a.dll", "a.dll"},
      {"12345678..\\", "http://s/a.dll", nullptr},
      {"12345678Data\\..\\..\\x", "http://s/a.dll", nullptr},
      {"12345678\\\\server\\share", "http://s/a.dll", nullptr},
      {"12345678/etc", "http://s/a.dll", "etc/a.dll"},
      {"12345678//etc", "http://s/a.dll", nullptr},
      {"12345678C:\\Windows", "http://s/a.dll", nullptr},
      {"12345678", "http://s/..", nullptr},
      {"12345678", "http://s/dir/", nullptr},
      {"12345678", "http://s/a\\..\\b", nullptr},
  };
  for (const auto &c : cases) {
    const auto target = DownloadTarget(c.Address, c.Folder);
    if (c.Expected) {
      ASSERT_TRUE(target) << c.Folder << " " << c.Address;
      EXPECT_EQ(*target, c.Expected);
    } else {
      EXPECT_FALSE(target) << c.Folder << " " << c.Address << " -> " << target.value_or("");
    }
  }
}

TEST_F(UpdateTest, TheClientReadsLengthsTextsAndFilesInPiecesOfAtMost1024Bytes) {
  const std::string body(5000, 'x');
  Server.Set("/f.bin", {body});
  Server.Set("/empty", {""});
  Server.Set("/short", {std::string(3000, 's'), true}); // announces 6000, sends 3000
  const THttp http("Tarnel_Pro");
  EXPECT_EQ(http.FetchLength(Server.Base() + "/f.bin"), 5000);
  EXPECT_EQ(http.FetchLength(Server.Base() + "/empty"), 0);
  EXPECT_FALSE(http.FetchLength(Server.Base() + "/missing")); // 404: unknown
  EXPECT_EQ(http.FetchText(Server.Base() + "/f.bin"), body);
  EXPECT_EQ(http.FetchText(Server.Base() + "/empty"), "");
  EXPECT_FALSE(http.FetchText(Server.Base() + "/f.bin", 4999)); // more than the caller holds
  EXPECT_FALSE(http.FetchText(Server.Base() + "/short"));
  EXPECT_FALSE(http.FetchText(Server.Base() + "/missing"));

  struct TCase {
    const char *Name;
    const char *Path;
    int64_t Maximum;
    bool CancelAtFirstPiece;
    bool Expected;
    size_t MaxBytesWritten;
  } cases[] = {
      {"whole file", "/f.bin", 5000, false, true, 5000},
      {"announced more than came", "/short", 6000, false, false, 3000},
      {"runs on past the length asked", "/f.bin", 1500, false, false, 1500},
      {"cancelled after the first piece", "/f.bin", 5000, true, true, 1024},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string target = (Folder / "download.bin").string();
    std::vector<size_t> pieces;
    std::atomic<bool> cancel{false};
    const bool ok = http.DownloadTo(
        Server.Base() + c.Path, target, c.Maximum,
        [&](size_t Piece) {
          pieces.push_back(Piece);
          if (c.CancelAtFirstPiece)
            cancel = true;
        },
        &cancel);
    EXPECT_EQ(ok, c.Expected);
    size_t sum = 0;
    for (size_t piece : pieces) {
      EXPECT_GT(piece, 0u);
      EXPECT_LE(piece, THttp::PieceSize);
      sum += piece;
    }
    EXPECT_LE(fs::file_size(target), c.MaxBytesWritten);
    EXPECT_EQ(sum, fs::file_size(target)); // progress counts what is written
    if (c.Expected && !c.CancelAtFirstPiece) {
      EXPECT_EQ(ReadFile(target), body);
    }
  }
}

TEST_F(UpdateTest, NothingNewerIsSilentUnlessTheDialogShows) {
  Manifest("6.1\nHello\n<download>\n" + Publish("/a.dll", "x") + "\n12345678\n<end>\n");
  TUpdater silent(*Settings, Port, Shell, "Tarnel_Pro");
  EXPECT_EQ(silent.Check(false), TUpdater::TCheck::NoUpdate);
  EXPECT_TRUE(Port.Messages.empty());
  TUpdater shown(*Settings, Port, Shell, "Tarnel_Pro");
  EXPECT_EQ(shown.Check(true), TUpdater::TCheck::NoUpdate);
  EXPECT_EQ(Port.LastMessage(), UpdateText::NoUpdates);
  // Neither check touches the count.
  EXPECT_EQ(Settings->DateCount(), 5);
}

TEST_F(UpdateTest, AnUnreachableServerSaysSoOnlyWithTheDialog) {
  // The server is running, but this test gives it no answers, so the request gets a 404; that
  // counts as no connection as well.
  Settings->WriteUpdateServer(Server.Base() + "/nowhere");
  TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
  EXPECT_EQ(updater.Check(false), TUpdater::TCheck::NoConnection);
  EXPECT_TRUE(Port.Messages.empty());
  EXPECT_EQ(updater.Check(true), TUpdater::TCheck::NoConnection);
  EXPECT_EQ(Port.LastMessage(), UpdateText::NoConnection);
}

TEST_F(UpdateTest, ALinkOpensThePageAndDownloadsNothing) {
  Manifest("6.2\nSee the page\n<link>http://example.invalid/new\n<download>\n" + Publish("/a.dll", "x") +
           "\n12345678\n<end>\n");
  TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
  EXPECT_EQ(updater.Check(true), TUpdater::TCheck::LinkOpened);
  ASSERT_EQ(Shell.Opened.size(), 1u);
  EXPECT_EQ(Shell.Opened[0], "http://example.invalid/new");
  EXPECT_EQ(Port.Messages.at(0).Text, "See the page\n\n");
  EXPECT_EQ(Port.Messages.at(0).Caption, "Tips");
  EXPECT_EQ(Tree(), std::vector<std::string>{"Se001.ini"});
  EXPECT_EQ(Server.Requests(), std::vector<std::string>{ManifestPath}); // no file was asked for
}

TEST_F(UpdateTest, AnEmptyDownloadListShowsTheMessageAndOffersNothing) {
  Manifest("6.2\nVersion 6.2 is coming\n<download>\n<end>\n");
  TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
  EXPECT_EQ(updater.Check(false), TUpdater::TCheck::NotOffered);
  EXPECT_EQ(Port.LastMessage(), "Version 6.2 is coming\n");
  EXPECT_EQ(Tree(), std::vector<std::string>{"Se001.ini"});
}

TEST_F(UpdateTest, AnUnreadableManifestIsAServerError) {
  // The address has no folder line after it, so parsing fails. Unlike a missing connection, this
  // is reported even when the dialog is off.
  Manifest("6.2\nHello\n<download>\n" + Server.Base() + "/a.dll\n");
  TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
  EXPECT_EQ(updater.Check(false), TUpdater::TCheck::ServerError);
  EXPECT_EQ(Port.LastMessage(), UpdateText::ServerError);
}

TEST_F(UpdateTest, TwoFilesAreDownloadedVerifiedAndPutInPlaceByUpgrade) {
  const std::string big(5000, 'b');
  Manifest("6.2\nVersion 6.2 is here\n<download>\n" + Publish("/files/Tarnel_Pro", "new program") +
           "\n12345678\n" + Publish("/files/Tool.dll", big) + "\n12345678\\Data\n<end>\n");
  std::ofstream(Folder / "Tarnel_Pro") << "old program";
  TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
  ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
  std::vector<std::string> counters;
  int64_t lastPosition = 0;
  updater.OnFile = [&](int I, int N, int64_t Length) {
    counters.push_back("[" + std::to_string(I) + "/" + std::to_string(N) + "] " + std::to_string(Length));
  };
  updater.OnProgress = [&](int64_t Position, int64_t) { lastPosition = Position; };
  std::atomic<bool> cancel{false};
  ASSERT_EQ(updater.Download(cancel), TUpdater::TDownload::Done);
  EXPECT_EQ(counters, (std::vector<std::string>{"[1/2] 11", "[2/2] 5000"}));
  EXPECT_EQ(lastPosition, 5000);
  EXPECT_EQ(Port.LastMessage(), UpdateText::Finished);
  EXPECT_EQ(ReadFile(Folder / "Tarnel_Pro"), "old program"); // nothing in place before the hand-over

  // The hand-over with the real updater beside the program.
  const char *programDir = std::getenv("HALVEX_PROGRAM_DIR");
  ASSERT_NE(programDir, nullptr);
  fs::copy_file(fs::path(programDir) / "Upgrade", Folder / "Upgrade");
  ASSERT_TRUE(updater.HandOver(false));
  EXPECT_EQ(Settings->DateCount(), 0);
  EXPECT_EQ(Settings->Date(), TodayText());
  for (int i = 0; i < 100 && fs::exists(Folder / "Update.dat"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(Folder / "Update.dat"));
  EXPECT_EQ(ReadFile(Folder / "Tarnel_Pro"), "new program");
  EXPECT_EQ(ReadFile(Folder / "Data" / "Tool.dll"), big);
  EXPECT_FALSE(fs::exists(Folder / StagingFolderName));
}

TEST_F(UpdateTest, WithoutTheUpdaterTheHandOverLeavesNothingBehind) {
  Manifest("6.2\nm\n<download>\n" + Publish("/a.dll", "aaa") + "\n12345678Data\\\n<end>\n");
  TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
  ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
  std::atomic<bool> cancel{false};
  ASSERT_EQ(updater.Download(cancel), TUpdater::TDownload::Done);
  // No updater in this folder: the start fails and nothing is left behind.
  EXPECT_FALSE(updater.HandOver(false));
  EXPECT_EQ(Tree(), std::vector<std::string>{"Se001.ini"});
  EXPECT_EQ(Settings->DateCount(), 5);
  EXPECT_EQ(Settings->Date(), "2000-01-01");
}

// One refused download. The manifest comes from a function because its addresses contain the
// server's port, known only at run time, and because the function also sets up the answers on the
// server.
struct TRefusal {
  const char *Name;
  std::function<std::string(UpdateTest &)> Manifest;
  const char *Message;
};

TEST_F(UpdateTest, RefusedDownloadsLeaveTheProgramFolderAsItWas) {
  const TRefusal cases[] = {
      {"folder climbs out",
       [](UpdateTest &T) {
         return "6.2\nm\n<download>\n" + T.Publish("/a.dll", "a") + "\n12345678\n" + T.Publish("/b.dll", "b") +
                "\n12345678..\\..\\\n<end>\n";
       },
       UpdateText::DownloadError},
      {"tampered file",
       [](UpdateTest &T) {
         const std::string address = T.Publish("/a.dll", "genuine");
         T.Server.Set("/a.dll", {"tampere"});
         return "6.2\nm\n<download>\n" + address + "\n12345678\n<end>\n";
       },
       UpdateText::DownloadError},
      {"missing signature",
       [](UpdateTest &T) {
         T.Server.Set("/a.dll", {"unsigned"});
         return "6.2\nm\n<download>\n" + T.Server.Base() + "/a.dll\n12345678\n<end>\n";
       },
       UpdateText::DownloadError},
      {"dropped connection",
       [](UpdateTest &T) {
         const std::string address = T.Publish("/a.dll", std::string(3000, 'a'));
         T.Server.Set("/a.dll", {std::string(3000, 'a'), true});
         return "6.2\nm\n<download>\n" + address + "\n12345678\n<end>\n";
       },
       UpdateText::DownloadError},
      {"length unknown",
       [](UpdateTest &T) { return "6.2\nm\n<download>\n" + T.Server.Base() + "/missing.dll\n12345678\n<end>\n"; },
       UpdateText::NoConnection},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Manifest(c.Manifest(*this));
    Port.Messages.clear();
    TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
    ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
    std::atomic<bool> cancel{false};
    EXPECT_EQ(updater.Download(cancel), TUpdater::TDownload::Failed);
    EXPECT_EQ(Port.LastMessage(), c.Message);
    EXPECT_EQ(Tree(), std::vector<std::string>{"Se001.ini"});
    EXPECT_EQ(Settings->DateCount(), 5);
    EXPECT_EQ(Settings->Date(), "2000-01-01");
  }
}

TEST_F(UpdateTest, WithoutAUsableMakersKeyNothingIsFetched) {
  const std::string address = Publish("/a.dll", "signed by the test key");
  Manifest("6.2\nVersion 6.2\n<download>\n" + address + "\n12345678\n<end>\n");
  const std::string shortKey = testsupport::Base64(std::string(16, 'k'));
  for (const std::string &key : {std::string(), std::string("not a key"), shortKey}) {
    SCOPED_TRACE("key \"" + key + "\"");
    Settings->WriteUpdateKey(key);
    Port.Messages.clear();
    const size_t asked = Server.Requests().size();
    TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
    EXPECT_EQ(updater.Check(false), TUpdater::TCheck::NoKey);
    ASSERT_EQ(Port.Messages.size(), 2u); // the server's message, then why nothing follows
    EXPECT_EQ(Port.Messages[1].Text, UpdateText::NoKey);
    EXPECT_EQ(Port.Messages[1].Caption, "Tips");
    // Asked to download anyway, it fetches nothing at all.
    std::atomic<bool> cancel{false};
    EXPECT_EQ(updater.Download(cancel), TUpdater::TDownload::Failed);
    EXPECT_EQ(Port.LastMessage(), UpdateText::NoKey);
    EXPECT_EQ(Server.Requests().size(), asked + 1); // the manifest only
    EXPECT_EQ(Tree(), std::vector<std::string>{"Se001.ini"});
    EXPECT_EQ(Settings->DateCount(), 5);
  }
}

TEST_F(UpdateTest, CancelBeforeTheFirstPieceEndsWithoutAMessage) {
  Manifest("6.2\nm\n<download>\n" + Publish("/a.dll", "aaaa") + "\n12345678\n<end>\n");
  TUpdater updater(*Settings, Port, Shell, "Tarnel_Pro");
  ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
  std::atomic<bool> cancel{false};
  // OnFile is called before the first data of a file is taken, so cancelling from it stops the
  // download at the earliest point.
  updater.OnFile = [&](int, int, int64_t) { cancel = true; };
  // The check may already have shown messages, so the test compares the count instead of expecting
  // none.
  const size_t before = Port.Messages.size();
  EXPECT_EQ(updater.Download(cancel), TUpdater::TDownload::Cancelled);
  EXPECT_EQ(Port.Messages.size(), before);
  EXPECT_EQ(Tree(), std::vector<std::string>{"Se001.ini"});
}

} // namespace
