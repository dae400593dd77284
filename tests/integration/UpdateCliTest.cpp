// `halvex update` as a user runs it: a copy of the program in a folder of its own, a loopback
// server with a manifest and signed files, and the exit status and folder contents afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProbeUtil.h"
#include "shell/Settings.h"
#include "support/UpdateServer.h"

namespace fs = std::filesystem;

namespace halvex {
namespace {

// A missing file reads as an empty string, so a comparison with the expected text fails without a
// separate check.
std::string ReadFile(const fs::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test its own server, key pair and program folder. The members are constructed before
// SetUp runs, so the server's port and the public key are ready to be written to the settings.
class UpdateCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    Folder = probe::MakeTempDir("update_cli");
    // halvex and its updater, as installed: the program folder is the one the program runs from.
    for (const char *name : {"halvex", "Upgrade"}) {
      std::error_code ec;
      // A hard link avoids copying the programs, but it cannot cross file systems; then the file
      // is copied. If the copy fails too, it throws and the test fails.
      fs::create_hard_link(fs::path(probe::ProgramDir()) / name, fs::path(Folder) / name, ec);
      if (ec)
        fs::copy_file(fs::path(probe::ProgramDir()) / name, fs::path(Folder) / name);
    }
    TSettings settings(Folder);
    settings.WriteUpdateServer(Server.Base());
    settings.WriteUpdateKey(Key.PublicBase64());
    // Any value but 0 will do: a finished update is expected to set the count to 0, a refused one
    // to leave it at 5.
    settings.WriteDateCount(5);
  }
  void TearDown() override { probe::RemoveTree(Folder); }

  void Manifest(const std::string &Text) { Server.Set("/update/halvexpro/up.txt", {Text}); }
  // Serves the body and its signature at the same path plus ".sig", and returns the address to put
  // in a manifest.
  std::string Publish(const std::string &Path, const std::string &Body) {
    Server.Set(Path, {Body});
    Server.Set(Path + ".sig", {Key.Sign(Body)});
    return Server.Base() + Path;
  }
  // Args goes to the shell unquoted, so it may hold several options or none. The error file lies
  // beside the folder, not in it, which keeps it out of Tree().
  probe::TCommandResult Run(const std::string &Args) {
    return probe::RunCommand(probe::ShellQuote(Folder + "/halvex") + " update " + Args, Folder + ".err");
  }
  // Lists names, not contents, and sorts them because directory iteration has no fixed order.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(Folder))
      out.push_back(fs::relative(e.path(), Folder).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TLoopbackServer Server;
  testsupport::TTestKey Key;
  std::string Folder;
};

TEST_F(UpdateCliTest, CheckSaysWhetherSomethingNewerIsOffered) {
  // After each address comes a line whose end names the target folder: "Data\" places Tool.dll in
  // Data, and nothing after the digits means the program folder itself.
  const std::string files = "<download>\n" + Publish("/Tool.dll", "tool") + "\n12345678Data\\\n<end>\n";
  Manifest("6.1\nSame version\n" + files);
  auto r = Run("--check");
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("No updates available now!"), std::string::npos) << r.Out;

  Manifest("6.2\nVersion 6.2 is out\n" + files);
  r = Run("--check");
  EXPECT_EQ(r.Status, 3) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("Version 6.2 is out"), std::string::npos) << r.Out;
  EXPECT_FALSE(fs::exists(fs::path(Folder) / "Data")); // a check downloads nothing

  // The server has no answer under this base, so the manifest request gets a 404.
  TSettings(Folder).WriteUpdateServer(Server.Base() + "/nowhere");
  r = Run("--check");
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("Can not updating, please check your network connection!"), std::string::npos) << r.Out;
}

TEST_F(UpdateCliTest, AnUpdateIsDownloadedVerifiedAndPutInPlaceAfterHalvexEnds) {
  Manifest("6.2\nVersion 6.2\n<download>\n" + Publish("/files/Tool.dll", std::string(3000, 't')) +
           "\n12345678Data\\\n" + Publish("/files/notes.txt", "new notes") + "\n12345678\n<end>\n");
  const auto r = Run("");
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("2 file(s) handed over to Upgrade."), std::string::npos) << r.Out;
  // The updater waits for halvex to end, then moves the files and removes its list.
  for (int i = 0; i < 200 && fs::exists(fs::path(Folder) / "Update.dat"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(fs::exists(fs::path(Folder) / "Update.dat"));
  EXPECT_EQ(ReadFile(fs::path(Folder) / "Data" / "Tool.dll"), std::string(3000, 't'));
  EXPECT_EQ(ReadFile(fs::path(Folder) / "notes.txt"), "new notes");
  EXPECT_EQ(TSettings(Folder).DateCount(), 0);
}

TEST_F(UpdateCliTest, ARefusedDownloadExitsOneAndChangesNothing) {
  const auto before = Tree();
  const std::string address = Publish("/files/Tool.dll", "genuine");
  // Replaces the body but leaves the signature made for "genuine". Both texts have 7 bytes, so the
  // length gives nothing away and only the signature check can refuse it.
  Server.Set("/files/Tool.dll", {"tampere"});
  Manifest("6.2\nVersion 6.2\n<download>\n" + address + "\n12345678Data\\\n<end>\n");
  auto r = Run("");
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("Downloading error! Please try again later."), std::string::npos) << r.Out;
  EXPECT_EQ(Tree(), before);

  // This file is properly signed; what must be refused is the target, which climbs out of the
  // program folder.
  Manifest("6.2\nVersion 6.2\n<download>\n" + Publish("/x.dll", "x") + "\n12345678..\\..\\\n<end>\n");
  r = Run("");
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(TSettings(Folder).DateCount(), 5);
}

TEST_F(UpdateCliTest, WithoutTheMakersKeyTheDownloadIsRefusedBeforeItStarts) {
  TSettings(Folder).WriteUpdateKey("");
  // Taken after the key is changed, so that only what the two runs do can make a difference.
  const auto before = Tree();
  Manifest("6.2\nVersion 6.2\n<download>\n" + Publish("/files/Tool.dll", "tool") + "\n12345678Data\\\n<end>\n");
  auto r = Run("--check");
  EXPECT_EQ(r.Status, 3) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("no valid update key"), std::string::npos) << r.Out;
  r = Run("");
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("no valid update key"), std::string::npos) << r.Out;
  EXPECT_EQ(Tree(), before);
  // The server records unknown paths as well, so a request for the file or its signature would
  // show up here.
  for (const auto &path : Server.Requests())
    EXPECT_EQ(path, "/update/halvexpro/up.txt"); // not one file was asked for
}

} // namespace
} // namespace halvex
