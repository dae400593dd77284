/*
 * Checks the logger that gathers the engine's own messages and the lines FFmpeg writes through
 * av_log, and hands them to an OnLog handler, a file or both. Library text is collected until a
 * line feed, and repeated lines are counted. Messages from worker threads are brought to the main
 * thread unless that is switched off, so tests with workers must pump messages before they look at
 * the result. The fixture's handler stores each delivery in Got under Mutex. One application
 * logger may exist at a time.
 */
#include "engine/FFLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"
#include "platform/MainThread.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// One delivery as the handler saw it. InMainThread is taken inside the handler, as the thread
// cannot be told afterwards.
struct TLogged {
  const void *Sender;
  uint32_t ThreadID;
  TLogLevel Level;
  std::string Msg;
  bool InMainThread;
};

// An application logger collecting what it delivers.
class FFLog : public ::testing::Test {
protected:
  void SetUp() override {
    // The thread running the test becomes the main thread, so deliveries pumped here count as made
    // in it.
    SetMainThread();
    // ff::av_log is a null pointer until the libraries are bound. If this assertion fails, the
    // test body is skipped but TearDown still runs.
    ASSERT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet)) << FFLoader().LastLoadError();
    Logger = std::make_unique<TFFLogger>();
    Logger->SetOnLog([this](const void *Sender, uint32_t ThreadID, TLogLevel Level, const std::string &Msg) {
      // With delivery in the main thread switched off, workers call this handler themselves, hence
      // the lock.
      std::lock_guard<std::mutex> lock(Mutex);
      Got.push_back({Sender, ThreadID, Level, Msg, IsMainThread()});
    });
    Folder = fs::temp_directory_path() / ("hx_fflog_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override {
    // Logger is declared before Mutex and Got and would be destroyed after them. Resetting it here
    // ends it while the members its handler uses still exist.
    Logger.reset();
    fs::remove_all(Folder);
  }
  // Returns a copy made under the lock. Tests that read Got directly do so once no other thread
  // can deliver.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(Mutex);
    std::vector<std::string> texts;
    for (const auto &item : Got)
      texts.push_back(item.Msg);
    return texts;
  }
  static std::string ReadFile(const fs::path &Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<TFFLogger> Logger;
  std::mutex Mutex;
  std::vector<TLogged> Got;
  fs::path Folder;
};

TEST(FFLogLevels, MappingBothWays) {
  const struct {
    TLogLevel Level;
    int Library;
    const char *Name;
  } table[] = {{llQuiet, -8, "Quiet"}, {llPanic, 0, "Panic"},      {llFatal, 8, "Fatal"},
               {llError, 16, "Error"}, {llWarning, 24, "Warning"}, {llInfo, 32, "Info"},
               {llVerbose, 40, "Verbose"}, {llDebug, 48, "Debug"}};
  // Library levels lie 8 apart, from -8 for quiet to 48 for debug.
  for (const auto &row : table) {
    EXPECT_EQ(LogLevelToLibrary(row.Level), row.Library) << row.Name;
    EXPECT_EQ(LibraryToLogLevel(row.Library), row.Level) << row.Name;
    EXPECT_STREQ(LogLevelName(row.Level), row.Name);
  }
  EXPECT_EQ(LibraryToLogLevel(-9), llQuiet);
  EXPECT_EQ(LibraryToLogLevel(-7), llPanic); // -7 div 8 truncates to 0
  // 20 div 8 is 2, the same as for 16, so a value between two levels takes the more severe one.
  // Values beyond either end, such as -9 or AV_LOG_TRACE (56), take the nearest level.
  EXPECT_EQ(LibraryToLogLevel(20), llError);
  EXPECT_EQ(LibraryToLogLevel(AV_LOG_TRACE), llDebug);
}

TEST_F(FFLog, EngineMessagesAndLevelFilter) {
  int sender = 0;
  Logger->Log(&sender, llInfo, "plain info");
  Logger->LogFmt(&sender, llError, "Option %s not found, ignored. (%d)", "xyz", 7);
  Logger->Log(&sender, llVerbose, "too detailed for llInfo");
  Logger->SetLogLevel(llVerbose);
  // The level is passed on to the library too, so both kinds of message share one filter.
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_VERBOSE);
  Logger->Log(&sender, llVerbose, "now shown");
  ASSERT_EQ(Messages(), (std::vector<std::string>{"plain info", "Option xyz not found, ignored. (7)", "now shown"}));
  EXPECT_EQ(Got[0].Sender, &sender);
  EXPECT_EQ(Got[1].Level, llError);
  EXPECT_EQ(Got[0].ThreadID, static_cast<uint32_t>(gettid()));
  // libavutil keeps its level globally, beyond this logger's life; later tests count on debug
  // lines being filtered.
  Logger->SetLogLevel(llInfo);
}

TEST_F(FFLog, InactiveOrWithoutSinkDeliversNothing) {
  Logger->SetActive(false);
  EXPECT_TRUE(Logger->Silent());
  Logger->Log(nullptr, llError, "inactive");
  ff::av_log(nullptr, AV_LOG_ERROR, "inactive library line\n");
  Logger->SetActive(true);
  Logger->SetOnLog(nullptr);
  EXPECT_TRUE(Logger->Silent());
  Logger->Log(nullptr, llError, "no sink");
  // A file name alone is no sink until LogToFile is set.
  Logger->SetLogFile((Folder / "engine.log").string());
  EXPECT_TRUE(Logger->Silent());
  Logger->Log(nullptr, llError, "file not enabled");
  EXPECT_TRUE(Messages().empty());
  // The file is not even created while LogToFile is off.
  EXPECT_FALSE(fs::exists(Folder / "engine.log"));
}

TEST_F(FFLog, LibraryMessageSplitOverCallsArrivesAsOneLine) {
  ff::av_log(nullptr, AV_LOG_INFO, "split %d ", 1);
  ff::av_log(nullptr, AV_LOG_INFO, "over %s", "three");
  EXPECT_TRUE(Messages().empty()); // pending until the line feed
  // This call ends the pending line and brings a whole second one, so it causes two deliveries.
  ff::av_log(nullptr, AV_LOG_INFO, " calls\nand a second line\n");
  ff::av_log(nullptr, AV_LOG_DEBUG, "filtered at info\n");
  ASSERT_EQ(Messages(), (std::vector<std::string>{"split 1 over three calls", "and a second line"}));
  // Library lines without a context carry the logger itself as sender.
  EXPECT_EQ(Got[0].Sender, Logger.get());
  EXPECT_EQ(Got[0].Level, llInfo);
}

TEST_F(FFLog, LibraryLinesCarryTheContextPrefix) {
  const AVCodec *codec = ff::avcodec_find_encoder_by_name("mpeg4");
  ASSERT_NE(codec, nullptr);
  AVCodecContext *context = ff::avcodec_alloc_context3(codec);
  ff::av_log(context, AV_LOG_WARNING, "first part, ");
  // The prefix belongs to the start of a line, so this continuation must not add a second one.
  ff::av_log(context, AV_LOG_WARNING, "second part\n");
  char address[32];
  // The address is printed before avcodec_free_context, which sets the pointer to null.
  std::snprintf(address, sizeof address, "%p", static_cast<void *>(context));
  ff::avcodec_free_context(&context);
  ASSERT_EQ(Messages(), (std::vector<std::string>{std::string("[mpeg4 @ ") + address + "]first part, second part"}));
  EXPECT_EQ(Got[0].Level, llWarning);
}

TEST_F(FFLog, RepeatedLibraryLinesAreCounted) {
  for (int i = 0; i < 3; ++i)
    ff::av_log(nullptr, AV_LOG_ERROR, "thrice repeated\n");
  ff::av_log(nullptr, AV_LOG_ERROR, "twice repeated\n");
  ff::av_log(nullptr, AV_LOG_ERROR, "twice repeated\n");
  ff::av_log(nullptr, AV_LOG_ERROR, "last\n");
  // The count appears only when a different line arrives: three equal lines give the text and a
  // count of 2. A single repeat is dropped without a count line.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"thrice repeated", "    Last message repeated 2 times",
                                                  "twice repeated", "last"}));
}

TEST_F(FFLog, LinesOfTwoThreadsDoNotMix) {
  // Lines are delivered in the calling thread, since this one waits in join and pumps nothing.
  Logger->SetTriggerEventInMainThread(false);
  constexpr int lines = 200;
  auto worker = [](char Mark) {
    for (int i = 0; i < lines; ++i) {
      // Each line is cut into two calls with a yield between them, to let the other thread break
      // in. Unfinished text must therefore be kept apart per thread. The number makes each line
      // differ from the last, or it would be counted as a repeat.
      ff::av_log(nullptr, AV_LOG_INFO, "%c%c%c", Mark, Mark, Mark);
      std::this_thread::yield();
      ff::av_log(nullptr, AV_LOG_INFO, "%c%c %d\n", Mark, Mark, i);
    }
  };
  std::thread a(worker, 'a');
  std::thread b(worker, 'b');
  a.join();
  b.join();
  int counts[2] = {};
  for (const std::string &line : Messages()) {
    ASSERT_GE(line.size(), 6u) << line;
    const char mark = line[0];
    ASSERT_TRUE(mark == 'a' || mark == 'b') << line;
    EXPECT_EQ(line.substr(0, 5), std::string(5, mark)) << line;
    ++counts[mark - 'a'];
  }
  EXPECT_EQ(counts[0], lines);
  EXPECT_EQ(counts[1], lines);
}

TEST_F(FFLog, WorkerMessagesReachOnLogInTheMainThread) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Logger->Log(nullptr, llInfo, "from the worker");
    ff::av_log(nullptr, AV_LOG_INFO, "library line from the worker\n");
    done = true;
  });
  // Log in a worker waits until the main thread has delivered the message, so a plain join here
  // would block both threads.
  EXPECT_TRUE(WaitPumping([&] { return done.load(); }));
  worker.join();
  ProcessPendingMessages(); // the library's line is queued, its thread did not wait
  ASSERT_EQ(Messages(), (std::vector<std::string>{"from the worker", "library line from the worker"}));
  EXPECT_TRUE(Got[0].InMainThread);
  EXPECT_TRUE(Got[1].InMainThread);
  EXPECT_NE(Got[0].ThreadID, static_cast<uint32_t>(gettid()));
}

TEST_F(FFLog, QueuedLinesOfAReplacedHandlerOrGoneLoggerAreDropped) {
  // Joined without pumping, so the line is still queued when the handler changes.
  std::thread([] { ff::av_log(nullptr, AV_LOG_INFO, "queued for the old handler\n"); }).join();
  int called = 0;
  Logger->SetOnLog([&](const void *, uint32_t, TLogLevel, const std::string &) { ++called; });
  ProcessPendingMessages();
  std::thread([] { ff::av_log(nullptr, AV_LOG_INFO, "queued for a logger about to go\n"); }).join();
  Logger.reset();
  ProcessPendingMessages();
  // Neither handler may get a line that was queued before the change.
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(called, 0);
}

TEST_F(FFLog, FileLinesAndAnUnopenableFile) {
  const fs::path file = Folder / "engine.log";
  {
    std::ofstream existing(file, std::ios::binary);
    existing << "kept\r\n";
  }
  Logger->SetOnLog(nullptr);
  Logger->SetLogFile(file.string());
  Logger->SetLogToFile(true);
  Logger->Log(nullptr, llWarning, "to the file");
  ff::av_log(nullptr, AV_LOG_ERROR, "library line\n");
  char expected[128];
  const auto id = static_cast<unsigned>(gettid());
  // A line is the thread id in eight hex digits, the level name and the text, ended by CR LF; id
  // 4660 gives [00001234]. The earlier content stays in front, as the logger appends.
  std::snprintf(expected, sizeof expected, "kept\r\n[%.8x] Warning: to the file\r\n[%.8x] Error: library line\r\n", id,
                id);
  // The logger is still alive here, so its lines must reach the file without waiting for it to
  // close.
  EXPECT_EQ(ReadFile(file), expected);

  // A log file that cannot be opened leaves the other sink working.
  Logger->SetOnLog([this](const void *, uint32_t, TLogLevel, const std::string &Msg) {
    std::lock_guard<std::mutex> lock(Mutex);
    Got.push_back({nullptr, 0, llInfo, Msg, true});
  });
  Logger->SetLogFile((Folder / "missing-folder" / "engine.log").string());
  Logger->Log(nullptr, llError, "still delivered");
  // A second message shows that the failed opening neither stops later deliveries nor adds a
  // message of its own.
  Logger->Log(nullptr, llError, "and again");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"still delivered", "and again"}));
}

TEST_F(FFLog, OnlyOneApplicationLogger) {
  EXPECT_EQ(&FFLogger(), Logger.get());
  try {
    TFFLogger second;
    FAIL() << "a second logger was created";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  Logger.reset();
  // With no application logger left, FFLogger still returns one, a silent stand-by. It does not
  // count as the single instance, so the next constructor succeeds and takes its place.
  TFFLogger &hidden = FFLogger();
  EXPECT_TRUE(hidden.Silent());
  TFFLogger replacement;
  EXPECT_EQ(&FFLogger(), &replacement);
}

} // namespace
} // namespace halvex
