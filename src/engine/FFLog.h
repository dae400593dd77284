#pragma once
// TFFLogger: the engine's log. Every engine message and every FFmpeg log line passes through the
// one process-wide logger (FFLogger()), which hands it to OnLog (in the main thread by default)
// and, when enabled, appends it to a log file. All members may be called from any thread; no
// member ever throws into its caller except the constructor (single-instance rule).
#include <cstdarg>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/FFBaseComponent.h"

namespace halvex {

enum TLogLevel : int { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// FFmpeg's scale: (ordinal - 1) * 8, so llQuiet -8 ... llDebug 48.
int LogLevelToLibrary(TLogLevel Level);
// Below -8 llQuiet, from 48 up llDebug, otherwise level / 8 + 1 (truncating toward zero).
TLogLevel LibraryToLogLevel(int LibraryLevel);
// "Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug".
const char *LogLevelName(TLogLevel Level);

// The id the log shows for the calling thread (the kernel's thread id).
uint32_t CurrentLogThreadID();

// Sender is any object (the component or task that logs; the logger itself for FFmpeg lines).
// ALogMsg is valid only during the call.
using TLogEvent =
    std::function<void(const void *Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string &ALogMsg)>;

class TFFLogger : public TFFBaseComponent {
public:
  // An application-created logger; it replaces the hidden one that FFLogger() makes on demand.
  // A second application-created logger throws std::runtime_error
  // "Allow creating only one instance of TFFLogger.".
  TFFLogger();
  ~TFFLogger() override;

  // An engine message; dropped when silent or when Level is above LogLevel. From a worker thread
  // with TriggerEventInMainThread, OnLog runs in the main thread while the caller waits.
  void Log(const void *Sender, TLogLevel Level, const std::string &Msg);
  // The same with a printf-style format (nothing is formatted while silent or filtered).
  void LogFmt(const void *Sender, TLogLevel Level, const char *Fmt, ...) __attribute__((format(printf, 4, 5)));
  void LogFmtV(const void *Sender, TLogLevel Level, const char *Fmt, va_list Args);
  // One complete FFmpeg log line (level in FFmpeg's scale); dropped only when silent. From a worker
  // thread with TriggerEventInMainThread the line is queued for the main thread and the caller does
  // not wait: FFmpeg may log while holding its own locks, which the main thread may be waiting for.
  void LogLine(uint32_t ThreadID, int LibraryLevel, const std::string &Line);

  bool Active() const;
  void SetActive(bool Value);
  TLogLevel LogLevel() const;
  // Also sets FFmpeg's level (av_log_set_level when libavutil is bound).
  void SetLogLevel(TLogLevel Value);
  std::string LogFile() const;
  void SetLogFile(const std::string &Value);
  bool LogToFile() const;
  void SetLogToFile(bool Value);
  void SetOnLog(TLogEvent Handler);
  bool Silent() const;

private:
  struct TAutoCreated {};
  explicit TFFLogger(TAutoCreated);
  friend TFFLogger &FFLogger();

  void UpdateSilent();   // FLock held
  void CloseLogFile();   // FLock held
  // WaitForMainThread false: the main-thread call is queued with copies and the caller goes on.
  void Deliver(const void *Sender, uint32_t ThreadID, TLogLevel Level, const std::string &Msg,
               bool WaitForMainThread = true);
  void WriteFileLine(uint32_t ThreadID, TLogLevel Level, const std::string &Msg);

  mutable std::mutex FLock;       // properties
  std::mutex FFileLock;           // the open log file
  std::recursive_mutex FDeliveryLock; // OnLog calls made in the logging thread
  [[maybe_unused]] bool FAutoCreated = false;
  bool FActive = true;
  bool FSilent = true;
  TLogLevel FLogLevel = llInfo;
  std::string FLogFile;
  bool FLogToFile = false;
  TLogEvent FOnLog;
  std::atomic<uint64_t> FHandlerGeneration{0}; // changes with every SetOnLog
  std::shared_ptr<int> FAlive = std::make_shared<int>(0); // expires when the logger goes
  int FFile = -1;                 // file descriptor, -1 = not open
  bool FFileFailed = false;       // the file could not be opened: no retry until the settings change
};

// The process-wide logger: the application's instance, else a hidden one created on first use.
TFFLogger &FFLogger();

// FFmpeg's log callback (av_log_set_callback signature). Assembles lines per thread, applies the
// context prefix and the repeat suppression, and hands complete lines to FFLogger().LogLine.
void FFLogCallback(void *Context, int Level, const char *Fmt, va_list Args);

// FFmpeg's level as the log keeps it (initially 32, info).
int LibraryLogLevel();

// Called by the loader right after libavutil is bound: installs FFLogCallback when HookLog is set,
// then sets FFmpeg's level from the logger's LogLevel.
void LibraryLogBound(bool HookLog);

} // namespace halvex
