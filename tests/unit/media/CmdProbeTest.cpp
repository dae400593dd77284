// halvex probe, run as the user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Without the variable the sample files are looked for in the current folder.
std::string Fixture(const std::string &Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + Name;
}

// Status is the exit code, or -1 when the program did not end by itself, for example after a
// signal.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

std::string ReadFile(const std::string &Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes one shell word of any text. A single quote inside is written by closing the quotes, adding
// an escaped quote and opening them again.
std::string Quote(const std::string &Text) {
  std::string quoted = "'";
  for (char c : Text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class CmdProbeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The programs are built beside the test executables.
    const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
    std::string folder = dir ? dir : "";
    if (folder.empty()) {
      char exe[4096];
      // readlink adds no terminating zero, so the string is built from the returned length. If the
      // call fails, "./x" is cut to "." below and the current folder is used.
      const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      folder = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
      folder.erase(folder.rfind('/'));
    }
    Program = folder + "/halvex";
    // A skipped test leaves Folder empty, which TearDown checks before it removes anything.
    if (access(Program.c_str(), X_OK) != 0)
      GTEST_SKIP() << "halvex not built: " << Program;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/halvex_probe_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override {
    if (!Folder.empty())
      [[maybe_unused]] const int removed = std::system(("rm -rf " + Quote(Folder)).c_str());
  }

  // Runs the program through the shell with both outputs sent to files in Folder, and reads them
  // once it has ended. Each argument is quoted, so blanks in paths survive.
  TRun Run(const std::vector<std::string> &Args) {
    std::string command = Quote(Program) + " probe";
    for (const std::string &arg : Args)
      command += " " + Quote(arg);
    const std::string out = Folder + "/stdout", err = Folder + "/stderr";
    command += " >" + Quote(out) + " 2>" + Quote(err);
    TRun run;
    const int status = std::system(command.c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
  }

  std::string Program;
  std::string Folder;
};

TEST_F(CmdProbeTest, PrintsTheReportOfEachFile) {
  const TRun run = Run({Fixture("avi_mpeg4_mp3.avi"), Fixture("mkv_h264_ac3_sub.mkv")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("File Name: " + Fixture("avi_mpeg4_mp3.avi") + "\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Format Name: avi\n"), std::string::npos);
  EXPECT_NE(run.Out.find("Format Name: matroska,webm\n"), std::string::npos);
  EXPECT_NE(run.Out.find("Duration: 00:00:03.040, start: 0.000000, bitrate: "), std::string::npos);
  EXPECT_EQ(run.Out.find('\r'), std::string::npos) << "plain line ends on the terminal";
}

TEST_F(CmdProbeTest, FailsWithTheDecodersMessage) {
  // The good file comes first, so its report must reach standard output even though the second
  // file makes the run fail.
  const TRun run = Run({Fixture("avi_mpeg4_mp3.avi"), Fixture("garbage.avi")});
  EXPECT_NE(run.Status, 0);
  EXPECT_NE(run.Out.find("Format Name: avi"), std::string::npos) << "the good file is still reported";
  EXPECT_NE(run.Err.find(Fixture("garbage.avi") + ": "), std::string::npos) << run.Err;

  // Status 2 stands for a wrong command line: no file, --frame without --out, or a time that is
  // not a number.
  EXPECT_EQ(Run({}).Status, 2);
  EXPECT_EQ(Run({Fixture("avi_mpeg4_mp3.avi"), "--frame", "1"}).Status, 2) << "--frame without --out";
  EXPECT_EQ(Run({Fixture("avi_mpeg4_mp3.avi"), "--frame", "x", "--out", Folder + "/a.bmp"}).Status, 2);
}

TEST_F(CmdProbeTest, SavesThePictureAtATime) {
  const std::string bmp = Folder + "/picture.bmp";
  TRun run = Run({Fixture("avi_mpeg4_mp3.avi"), "--frame", "1.5", "--out", bmp});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("at 00:00:01.5"), std::string::npos) << run.Out;
  const std::string data = ReadFile(bmp);
  // 54 bytes of headers plus the pixels. A row of 640 x 3 = 1920 bytes is a multiple of 4 and
  // needs no padding, so the file has 921654 bytes.
  ASSERT_EQ(data.size(), 54u + 640u * 480u * 3u);
  EXPECT_EQ(data.substr(0, 2), "BM");

  // An existing picture is never replaced.
  run = Run({Fixture("avi_mpeg4_mp3.avi"), "--frame", "0", "--out", bmp});
  EXPECT_NE(run.Status, 0);
  EXPECT_NE(run.Err.find("not overwritten"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile(bmp), data);

  const std::string png = Folder + "/still.png";
  run = Run({Fixture("still.jpg"), "--frame", "0", "--out", png});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // The first byte of a PNG file is not a letter, so the name is read from the second byte on.
  EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");
}

} // namespace
