/*
 * Routes log messages from the engine and from FFmpeg to one logger, which hands them to an event
 * handler, a log file or both. Engine messages enter through Log and LogFmt, which filter by the
 * logger's level. FFmpeg's enter through FFLogCallback, which joins fragments into whole lines per
 * thread, drops repeats and calls LogLine. Both paths meet in Deliver, which copies the settings
 * under FLock and calls the handler with that lock released. FFLogger picks the application's
 * logger when one exists, otherwise a hidden one.
 */
#include "engine/FFLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/AVUtilStubs.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace halvex {
namespace {

const char *const LevelNames[] = {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug"};

// The current level on FFmpeg's scale. It holds the setting while libavutil is not bound, and a
// new logger takes its starting level from here.
std::atomic<int> LibraryLevel{AV_LOG_INFO};

// The application's logger, and the hidden one made on demand while there is none. The hidden
// logger is never freed: a thread may still hold a reference to it while the application's
// logger takes over.
std::mutex RegistryLock;
std::atomic<TFFLogger *> AppLogger{nullptr};
std::atomic<TFFLogger *> HiddenLogger{nullptr};

// Line assembly of FFmpeg's log calls: one pending text per thread, plus the repeat suppression.
struct TLineAssembly {
  std::mutex Lock;
  std::unordered_map<uint32_t, std::string> Pending;
  // The last text passed in, prefix included, which may be a fragment of a line rather than a
  // whole one.
  std::string PreviousText;
  int PreviousLevel = AV_LOG_INFO;
  int RepeatCount = 0;
};

TLineAssembly &Assembly() {
  static TLineAssembly *assembly = new TLineAssembly; // outlives every static that may log at exit
  return *assembly;
}

const char *ItemName(void *Object, const AVClass *Class) {
  if (Class->item_name)
    return Class->item_name(Object);
  return Class->class_name ? Class->class_name : "";
}

// "[parent @ 0x..] [name @ 0x..]" for an object whose first member is its AVClass pointer.
std::string ContextPrefix(void *Context) {
  const AVClass *avc = *static_cast<const AVClass **>(Context);
  if (!avc)
    return std::string();
  std::string prefix;
  // The offset is where, inside the object, the pointer to its parent lies; 0 means the class has
  // none. The parent pointer and its class may both be null, and then only the object's own part
  // is written.
  if (avc->parent_log_context_offset) {
    const AVClass **parent =
        *reinterpret_cast<const AVClass ***>(static_cast<uint8_t *>(Context) + avc->parent_log_context_offset);
    if (parent && *parent)
      prefix = Format("[%s @ %p] ", ItemName(parent, *parent), static_cast<void *>(parent));
  }
  prefix += Format("[%s @ %p]", ItemName(Context, avc), Context);
  return prefix;
}

bool IsEmptyStringArgument(const char *Fmt, va_list Args) {
  if (std::strcmp(Fmt, "%s") != 0)
    return false;
  // Reads from a copy, because the caller still formats with Args afterwards and va_arg would have
  // used up its first argument.
  va_list copy;
  va_copy(copy, Args);
  const char *text = va_arg(copy, const char *);
  va_end(copy);
  return !text || !*text;
}

} // namespace

// FFmpeg's levels are 8 apart and start at -8 for quiet, so 0 gives -8, 3 (Error) gives 16 and 7
// (Debug) gives 48.
int LogLevelToLibrary(TLogLevel Level) { return (static_cast<int>(Level) - 1) * 8; }

// Levels between two steps fall to the more severe name: 20 gives 20 / 8 + 1 = 3, Error. The early
// returns keep values outside the scale, such as trace at 56, within the enum.
TLogLevel LibraryToLogLevel(int Level) {
  if (Level < AV_LOG_QUIET)
    return llQuiet;
  if (Level >= AV_LOG_DEBUG)
    return llDebug;
  return static_cast<TLogLevel>(Level / 8 + 1);
}

const char *LogLevelName(TLogLevel Level) {
  const int index = static_cast<int>(Level);
  return index >= 0 && index <= llDebug ? LevelNames[index] : "Unknown";
}

uint32_t CurrentLogThreadID() { return static_cast<uint32_t>(gettid()); }

int LibraryLogLevel() { return LibraryLevel.load(); }

// ---------------------------------------------------------------------------------------------
// TFFLogger

TFFLogger::TFFLogger() {
  std::lock_guard<std::mutex> registry(RegistryLock);
  if (AppLogger.load())
    throw std::runtime_error("Allow creating only one instance of TFFLogger.");
  FLogLevel = LibraryToLogLevel(LibraryLevel.load());
  // The hidden logger steps back: its settings go as if it had been freed.
  if (TFFLogger *hidden = HiddenLogger.load()) {
    // Locks nest as RegistryLock, FLock, then FFileLock inside CloseLogFile; taking them in
    // another order elsewhere could deadlock.
    std::lock_guard<std::mutex> lock(hidden->FLock);
    hidden->FActive = true;
    hidden->FLogFile.clear();
    hidden->FLogToFile = false;
    hidden->FOnLog = nullptr;
    // Handler calls already queued by the hidden logger compare this number and drop themselves.
    ++hidden->FHandlerGeneration;
    hidden->CloseLogFile();
    hidden->UpdateSilent();
  }
  AppLogger.store(this);
}

TFFLogger::TFFLogger(TAutoCreated) : FAutoCreated(true) { FLogLevel = LibraryToLogLevel(LibraryLevel.load()); }

TFFLogger::~TFFLogger() {
  FAlive.reset(); // queued deliveries of this logger are dropped
  {
    std::lock_guard<std::mutex> registry(RegistryLock);
    if (AppLogger.load() == this)
      AppLogger.store(nullptr);
  }
  std::lock_guard<std::mutex> lock(FLock);
  CloseLogFile();
}

TFFLogger &FFLogger() {
  if (TFFLogger *logger = AppLogger.load())
    return *logger;
  // AppLogger is read again because an application logger may have registered since the first
  // test. The path below repeats both reads under the lock, so two threads cannot each create a
  // hidden logger.
  if (TFFLogger *hidden = HiddenLogger.load(); hidden && !AppLogger.load())
    return *hidden;
  std::lock_guard<std::mutex> registry(RegistryLock);
  if (TFFLogger *logger = AppLogger.load())
    return *logger;
  TFFLogger *hidden = HiddenLogger.load();
  if (!hidden) {
    hidden = new TFFLogger(TFFLogger::TAutoCreated{});
    HiddenLogger.store(hidden);
  }
  return *hidden;
}

// Call with FLock held after changing any field it reads. A logger is silent when inactive, or
// when it has neither a handler nor a file that is both switched on and named.
void TFFLogger::UpdateSilent() { FSilent = !(FActive && (FOnLog || (FLogToFile && !FLogFile.empty()))); }

// Also clears the failure mark, so the next line tries to open the file again.
void TFFLogger::CloseLogFile() {
  std::lock_guard<std::mutex> file(FFileLock);
  if (FFile >= 0)
    ::close(FFile);
  FFile = -1;
  FFileFailed = false;
}

bool TFFLogger::Active() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FActive;
}

void TFFLogger::SetActive(bool Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FActive = Value;
  UpdateSilent();
}

TLogLevel TFFLogger::LogLevel() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLogLevel;
}

void TFFLogger::SetLogLevel(TLogLevel Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FLogLevel = Value;
  // Stored even when libavutil is unbound; LibraryLogBound hands the level over once the library
  // is there.
  LibraryLevel.store(LogLevelToLibrary(Value));
  if (ff::av_log_set_level)
    ff::av_log_set_level(LogLevelToLibrary(Value));
  UpdateSilent();
}

std::string TFFLogger::LogFile() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLogFile;
}

void TFFLogger::SetLogFile(const std::string &Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FLogFile = Value;
  CloseLogFile();
  UpdateSilent();
}

bool TFFLogger::LogToFile() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLogToFile;
}

void TFFLogger::SetLogToFile(bool Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FLogToFile = Value;
  CloseLogFile();
  UpdateSilent();
}

void TFFLogger::SetOnLog(TLogEvent Handler) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnLog = std::move(Handler);
  ++FHandlerGeneration;
  UpdateSilent();
}

bool TFFLogger::Silent() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSilent;
}

void TFFLogger::Log(const void *Sender, TLogLevel Level, const std::string &Msg) {
  {
    // The lock ends with this block because Deliver takes FLock itself and the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(FLock);
    if (FSilent || Level > FLogLevel)
      return;
  }
  Deliver(Sender, CurrentLogThreadID(), Level, Msg);
}

void TFFLogger::LogFmt(const void *Sender, TLogLevel Level, const char *Fmt, ...) {
  va_list args;
  va_start(args, Fmt);
  LogFmtV(Sender, Level, Fmt, args);
  va_end(args);
}

void TFFLogger::LogFmtV(const void *Sender, TLogLevel Level, const char *Fmt, va_list Args) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FSilent || Level > FLogLevel)
      return;
  }
  Deliver(Sender, CurrentLogThreadID(), Level, FormatV(Fmt ? Fmt : "", Args));
}

// FLogLevel is not tested here, since FFLogCallback has already applied the library's level. The
// final false keeps FFmpeg's thread from waiting for the main thread.
void TFFLogger::LogLine(uint32_t ThreadID, int Level, const std::string &Line) {
  if (Silent())
    return;
  Deliver(this, ThreadID, LibraryToLogLevel(Level), Line, false);
}

void TFFLogger::Deliver(const void *Sender, uint32_t ThreadID, TLogLevel Level, const std::string &Msg,
                        bool WaitForMainThread) {
  TLogEvent handler;
  bool toFile;
  uint64_t generation;
  {
    // Handler and generation are read under one lock so that they belong together; a queued call
    // relies on that to notice a later SetOnLog.
    std::lock_guard<std::mutex> lock(FLock);
    handler = FOnLog;
    generation = FHandlerGeneration.load();
    toFile = FActive && FLogToFile && !FLogFile.empty();
  }
  if (handler) {
    // The handler never runs under one of the logger's locks: a worker waiting for the main
    // thread must not block the main thread's own messages.
    try {
      if (TriggerEventInMainThread() && !IsMainThread()) {
        // The waiting call may capture by reference, as this frame outlives it. The queued one
        // below needs its own copies of the handler and text.
        if (WaitForMainThread)
          RunInMainThread([&] { handler(Sender, ThreadID, Level, Msg); }, true);
        else
          // Runs later: only while this logger lives and still has the same handler.
          RunInMainThread(
              [this, alive = std::weak_ptr<int>(FAlive), generation, handler, Sender, ThreadID, Level, text = Msg] {
                // The weak pointer must be tested first: once the logger is destroyed, reading
                // FHandlerGeneration would touch freed memory.
                if (alive.lock() && FHandlerGeneration.load() == generation)
                  handler(Sender, ThreadID, Level, text);
              },
              false);
      } else {
        // Handlers called in place see one message at a time (a handler may log itself).
        std::lock_guard<std::recursive_mutex> serial(FDeliveryLock);
        handler(Sender, ThreadID, Level, Msg);
      }
    } catch (...) {
      // A failing handler loses its own message, nothing else: logging never raises.
    }
  }
  if (toFile)
    WriteFileLine(ThreadID, Level, Msg);
}

// The file is opened on the first line written and stays open. A failed open is remembered, so
// later lines don't retry until a setter calls CloseLogFile.
void TFFLogger::WriteFileLine(uint32_t ThreadID, TLogLevel Level, const std::string &Msg) {
  std::string fileName;
  {
    // The name is copied before FFileLock is taken, because the setters lock FLock first and
    // FFileLock second.
    std::lock_guard<std::mutex> lock(FLock);
    fileName = FLogFile;
  }
  std::lock_guard<std::mutex> file(FFileLock);
  if (FFile < 0) {
    if (FFileFailed || fileName.empty())
      return;
    FFile = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (FFile < 0) {
      FFileFailed = true;
      return;
    }
  }
  // Thread 0x1234 at level Info gives "[00001234] Info: " before the message.
  const std::string line = Format("[%.8x] %s: ", ThreadID, LogLevelName(Level)) + Msg + "\r\n";
  size_t done = 0;
  // write may accept only part of the line, so the loop continues from what is done; FFileLock
  // keeps other threads' lines out meanwhile.
  while (done < line.size()) {
    const ssize_t n = ::write(FFile, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // a full disk loses this line, never the program
    done += static_cast<size_t>(n);
  }
}

// ---------------------------------------------------------------------------------------------
// FFmpeg's log callback

void FFLogCallback(void *Context, int Level, const char *Fmt, va_list Args) {
  try {
    // Negative levels such as quiet (-8) are left alone, since the mask would turn them into large
    // positive ones.
    if (Level >= 0)
      Level &= 0xff; // colour bits above the level
    // The library's own level decides: -loglevel/-v change it through av_log_set_level.
    const int libraryLevel = ff::av_log_get_level ? ff::av_log_get_level() : LibraryLevel.load();
    if (Level > libraryLevel || !Fmt)
      return;
    TFFLogger &logger = FFLogger();
    const uint32_t threadID = CurrentLogThreadID();
    // Finished lines are collected here and delivered after the assembly lock is released; a
    // handler that caused another FFmpeg message would otherwise block on that lock.
    std::vector<std::pair<int, std::string>> lines;
    {
      TLineAssembly &assembly = Assembly();
      std::lock_guard<std::mutex> lock(assembly.Lock);
      if (logger.Silent())
        return;
      std::string &pending = assembly.Pending[threadID];
      std::string text;
      // Only the start of a line gets the prefix; a fragment that continues pending text does not.
      if (pending.empty() && Context)
        text = ContextPrefix(Context);
      if (!IsEmptyStringArgument(Fmt, Args))
        text += FormatV(Fmt, Args);

      // Only text ending in a line feed counts as a repeat, and it must match the previous text
      // from any thread.
      if (!text.empty() && text.back() == '\n' && text == assembly.PreviousText) {
        ++assembly.RepeatCount;
        if (pending.empty())
          assembly.Pending.erase(threadID);
        return;
      }
      // A run is reported when different text arrives, ahead of it and at the old level. Four
      // equal lines give the first one, then "repeated 3 times"; a count of 1 adds no line.
      if (assembly.RepeatCount >= 2)
        lines.emplace_back(assembly.PreviousLevel,
                           Format("    Last message repeated %d times", assembly.RepeatCount));
      assembly.RepeatCount = 0;
      assembly.PreviousText = text;
      assembly.PreviousLevel = Level;

      pending += text;
      size_t lineFeed;
      // One call may complete several lines: "a\nb\nc" yields "a" and "b", and "c" waits for this
      // thread's next call.
      while ((lineFeed = pending.find('\n')) != std::string::npos) {
        lines.emplace_back(Level, pending.substr(0, lineFeed));
        pending.erase(0, lineFeed + 1);
      }
      // Dropping empty entries keeps the map from growing with every thread that ever logged.
      if (pending.empty())
        assembly.Pending.erase(threadID);
    }
    for (const auto &line : lines)
      logger.LogLine(threadID, line.first, line.second);
  } catch (...) {
    // Nothing may unwind into FFmpeg.
  }
}

void LibraryLogBound(bool HookLog) {
  if (HookLog && ff::av_log_set_callback)
    ff::av_log_set_callback(FFLogCallback);
  // Passes on a level chosen before libavutil was bound; FFLogger creates the hidden logger here
  // if none exists yet.
  const int level = LogLevelToLibrary(FFLogger().LogLevel());
  LibraryLevel.store(level);
  if (ff::av_log_set_level)
    ff::av_log_set_level(level);
}

} // namespace halvex
