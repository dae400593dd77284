// halvex ffmpeg: a conversion given in the ffmpeg tool's argument order, run through the engine's
// encoder component. Options before each -i belong to that input, options before an output name
// to that output. Several tasks ("--next" between them) can run side by side ("--parallel N").
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/TerminalKeys.h"
#include "dvd/DVDPlugIn.h"
#include "engine/FFEncode.h"
#include "engine/FFLog.h"
#include "engine/FFmpegOpt.h"
#include "platform/MainThread.h"
#include "platform/ThreadPriority.h"

namespace halvex::cli {
namespace {

// Exit status of a run stopped by a signal (as the ffmpeg tool reports it).
constexpr int ExitInterrupted = 255;
// Returned for arguments that cannot be parsed, before the engine is loaded. An output that
// already exists gives 1 instead.
constexpr int ExitUsage = 2;

// One input or output with the options that stood before it. They stay separate arguments until
// JoinOptionArguments turns them into the single string the engine takes.
struct TFileArgs {
  std::string FileName;
  std::vector<std::string> Options;
};

// SplitTaskArgs accepts a task only with at least one input and one output. RunFFmpeg relies on
// that, because the first input is what creates the engine's task.
struct TTaskArgs {
  std::vector<TFileArgs> Inputs;
  std::vector<TFileArgs> Outputs;
};

struct TRunArgs {
  std::vector<TTaskArgs> Tasks;
  int Parallel = 1;
  TThreadPriority Priority = tpNormal;
  int ProgressIntervalMs = TCustomEncoder::DefaultProgressInterval;
  bool Overwrite = false;   // -y
  bool NoOverwrite = false; // -n
  int Stats = -1;           // -stats 1 / -nostats 0; -1: shown at the info level and above
  bool StdinKeys = true;    // keys typed on the terminal control the run (-nostdin: off)
  bool StdinIsInput = false; // an input is read from standard input (no keys there then)
  bool LogLevelSet = false;
  TLogLevel LogLevel = llInfo;
};

std::mutex OutputLock;       // stderr is shared by log lines and the progress line
// Changed under OutputLock. It tells the next writer how to begin: PrintLine ends the open line
// first, the progress report returns to its start and writes over it.
bool ProgressLineOpen = false; // a progress line without its line break is on screen
std::atomic<int> InterruptCount{0};

// A signal can arrive while this program holds OutputLock, so the handler just counts. The wait
// loop in RunFFmpeg sees the count and does the printing and stopping.
void OnSignal(int) { InterruptCount.fetch_add(1); }

std::set<std::string> PrintedLines; // each error reaches the terminal once (OutputLock)

// A printed text as PrintedLines keeps it: without the line break that log lines end with.
std::string PrintedKey(std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
    Text.pop_back();
  return Text;
}

void PrintLine(const std::string &Line) {
  const std::string Text = TerminalText(Line);
  std::lock_guard<std::mutex> lock(OutputLock);
  PrintedLines.insert(PrintedKey(Text));
  if (ProgressLineOpen) {
    std::fputc('\n', stderr);
    ProgressLineOpen = false;
  }
  std::fputs(Text.c_str(), stderr);
  if (Text.empty() || Text.back() != '\n')
    std::fputc('\n', stderr);
}

// The level named by -loglevel / -v: a name or a number of FFmpeg's scale, with any "flag+"
// prefixes ("repeat+level+info").
bool ParseLogLevel(std::string Text, TLogLevel &Level) {
  // The last plus sign counts, so "repeat+level+info" is reduced to "info" and the flags have no
  // effect.
  const size_t plus = Text.rfind('+');
  if (plus != std::string::npos)
    Text = Text.substr(plus + 1);
  const struct {
    const char *Name;
    TLogLevel Level;
  } names[] = {{"quiet", llQuiet},     {"panic", llPanic}, {"fatal", llFatal}, {"error", llError},
               {"warning", llWarning}, {"info", llInfo},   {"verbose", llVerbose}, {"debug", llDebug},
               {"trace", llDebug}};
  for (const auto &n : names) {
    if (Text == n.Name) {
      Level = n.Level;
      return true;
    }
  }
  char *end = nullptr;
  const long value = std::strtol(Text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "32x" leaves end at the x and is
  // refused. An empty text leaves end at the terminator and would pass as 0, hence its own test.
  if (Text.empty() || *end != '\0')
    return false;
  Level = LibraryToLogLevel(static_cast<int>(value));
  return true;
}

// Whether an engine option consumes the next argument (unknown names go to the catch-all,
// which takes a value).
bool TakesArgument(const std::string &Name) {
  const TOptionEntry *entry = TCustomFFmpegOpt::FindOption(Name);
  // The full name was tried first, so an option whose own name begins with "no" is found as it is.
  // Otherwise the rest must name a boolean option, whose negated form takes no value. "no" before
  // any other kind counts as an unknown name.
  if (!entry && Name.rfind("no", 0) == 0) {
    entry = TCustomFFmpegOpt::FindOption(Name.substr(2));
    if (entry && (entry->Flags & ofBool))
      return false;
    entry = nullptr;
  }
  if (!entry)
    return true;
  return (entry->Flags & ofHasArg) != 0;
}

// Splits one task's arguments; false with Error set on a usage error.
bool SplitTaskArgs(const std::vector<std::string> &Args, TRunArgs &Run, TTaskArgs &Task, std::string &Error) {
  std::vector<std::string> pending;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string &arg = Args[i];
    if (arg.size() > 1 && arg[0] == '-') {
      const std::string name = arg.substr(1);
      if (name == "i") {
        if (i + 1 >= Args.size()) {
          Error = "Missing argument for option \"i\"";
          return false;
        }
        ++i;
        const std::string input = Args[i] == "-" ? "pipe:" : Args[i];
        // An input read from standard input leaves no keys to read there.
        if (input.rfind("pipe:", 0) == 0 || input == "/dev/stdin")
          Run.StdinIsInput = true;
        Task.Inputs.push_back({input, pending});
        pending.clear();
        continue;
      }
      // Options of this program, not of the engine.
      if (name == "hide_banner")
        continue;
      if (name == "nostdin" || name == "stdin") {
        Run.StdinKeys = name == "stdin";
        continue;
      }
      if (name == "y") {
        Run.Overwrite = true;
        continue;
      }
      if (name == "n") {
        Run.NoOverwrite = true;
        continue;
      }
      if (name == "stats" || name == "nostats") {
        Run.Stats = name == "stats" ? 1 : 0;
        continue;
      }
      if (name == "loglevel" || name == "v") {
        if (i + 1 >= Args.size() || !ParseLogLevel(Args[i + 1], Run.LogLevel)) {
          Error = "Invalid loglevel \"" + (i + 1 < Args.size() ? Args[i + 1] : std::string()) + "\"";
          return false;
        }
        Run.LogLevelSet = true;
        ++i;
        continue;
      }
      pending.push_back(arg);
      if (TakesArgument(name)) {
        if (i + 1 >= Args.size()) {
          Error = "Missing argument for option \"" + name + "\"";
          return false;
        }
        pending.push_back(Args[++i]);
      }
      continue;
    }
    Task.Outputs.push_back({arg == "-" ? "pipe:" : arg, pending}); // "-": standard output
    pending.clear();
  }
  if (!pending.empty())
    PrintLine("Trailing options were found on the command line and are ignored: " + JoinOptionArguments(pending));
  if (Task.Inputs.empty()) {
    Error = "At least one input file must be specified";
    return false;
  }
  if (Task.Outputs.empty()) {
    Error = "At least one output file must be specified";
    return false;
  }
  return true;
}

// Works in two steps: the options with two dashes are taken out and the rest is cut into groups at
// "--next", then SplitTaskArgs turns each group into a task. The first error ends parsing with
// Error set.
bool ParseRunArgs(const std::vector<std::string> &Args, TRunArgs &Run, std::string &Error) {
  // Starting with one group makes a command line without "--next" a single task. A "--next" at the
  // very end opens an empty group, which SplitTaskArgs refuses for its missing input.
  std::vector<std::vector<std::string>> groups(1);
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string &arg = Args[i];
    // Moves i on to the option's value, so the loop does not see that value as an argument of its
    // own. At the end of the list it sets Error and returns null.
    auto value = [&](const char *Option) -> const std::string * {
      if (i + 1 >= Args.size()) {
        Error = std::string("Missing argument for ") + Option;
        return nullptr;
      }
      return &Args[++i];
    };
    if (arg == "--next") {
      groups.emplace_back();
    } else if (arg == "--parallel") {
      const std::string *v = value("--parallel");
      if (!v)
        return false;
      char *end = nullptr;
      const long n = std::strtol(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || n < 0 || n > 64) {
        Error = "Invalid --parallel value \"" + *v + "\" (0 = one after another in this thread, 1..64 threads)";
        return false;
      }
      Run.Parallel = static_cast<int>(n);
    } else if (arg == "--priority") {
      const std::string *v = value("--priority");
      if (!v)
        return false;
      if (!ThreadPriorityFromName(*v, Run.Priority)) {
        Error = "Invalid --priority \"" + *v + "\" (idle, lowest, lower, normal, higher, highest, time-critical)";
        return false;
      }
    } else if (arg == "--progress-interval") {
      const std::string *v = value("--progress-interval");
      if (!v)
        return false;
      char *end = nullptr;
      const long n = std::strtol(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || n < 0) {
        Error = "Invalid --progress-interval \"" + *v + "\"";
        return false;
      }
      Run.ProgressIntervalMs = static_cast<int>(n);
    } else {
      groups.back().push_back(arg);
    }
  }
  for (const auto &group : groups) {
    TTaskArgs task;
    if (!SplitTaskArgs(group, Run, task, Error))
      return false;
    Run.Tasks.push_back(std::move(task));
  }
  return true;
}

// True for whatever stat can reach, folders and devices included, so an output such as /dev/null
// needs -y as well.
bool FileExists(const std::string &Name) {
  struct stat st {};
  return stat(Name.c_str(), &st) == 0;
}

// Outputs that a failed set-up or a failed start left empty are removed again.
void RemoveEmptyOutputs(const std::vector<std::string> &Names) {
  for (const auto &name : Names) {
    struct stat st {};
    // Only regular files of size zero are deleted; devices and files that already hold data stay.
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      unlink(name.c_str());
  }
}

// Formats microseconds as hours, minutes, seconds and hundredths, cutting off the rest. 3723450000
// becomes 372345 hundredths and prints as "01:02:03.45". A negative time stands for an unknown
// one.
std::string ClockText(int64_t Us) {
  if (Us < 0)
    return "N/A";
  const int64_t hundredths = Us / 10000;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", static_cast<long long>(hundredths / 360000),
                static_cast<long long>(hundredths / 6000 % 60), static_cast<long long>(hundredths / 100 % 60),
                static_cast<long long>(hundredths % 100));
  return text;
}

// What the callbacks record for one task. Started and Seen serve the remaining-time estimate; End
// keeps its default values until the engine reports the task's end, and the exit status is worked
// out from it.
struct TTaskState {
  std::chrono::steady_clock::time_point Started;
  bool Seen = false;
  bool Ended = false;
  TTerminateInfo End;
};

// A failure line, unless the engine's log has already shown that text (a task's prefix says
// more than the log line did, so prefixed lines are always shown).
void PrintFailure(const std::string &Prefix, const std::string &Text) {
  if (Prefix.empty()) {
    std::lock_guard<std::mutex> lock(OutputLock);
    if (PrintedLines.count(PrintedKey(TerminalText(Text))))
      return;
  }
  PrintLine(Prefix + Text);
}

int RunFFmpeg(const std::vector<std::string> &Args) {
  TRunArgs run;
  std::string error;
  if (Args.empty() || !ParseRunArgs(Args, run, error)) {
    if (!error.empty())
      std::fprintf(stderr, "halvex ffmpeg: %s\n", error.c_str());
    std::fprintf(stderr,
                 "Usage: halvex ffmpeg [--parallel N] [--priority LEVEL] [--progress-interval MS]\n"
                 "                     [OPTIONS] -i INPUT ... [OPTIONS] OUTPUT ... [--next ...]\n");
    return ExitUsage;
  }

  // DVD titles given by their "opendvd:" address are read through the DVD plug-in.
  for (const auto &task : run.Tasks)
    for (const auto &input : task.Inputs)
      if (input.FileName.rfind("opendvd:", 0) == 0 && !LoadDVDPlugin(ProgramFolder() + "/Data", "halvex")) {
        std::fprintf(stderr, "halvex ffmpeg: %s\n", DVDPluginError().c_str());
        return 1;
      }

  // The engine never overwrites an existing file unless told to.
  for (const auto &task : run.Tasks) {
    for (const auto &output : task.Outputs) {
      if (FileExists(output.FileName) && (run.NoOverwrite || !run.Overwrite)) {
        std::fprintf(stderr, "File '%s' already exists. %s\n", output.FileName.c_str(),
                     run.NoOverwrite ? "Exiting." : "Use -y to overwrite.");
        return 1;
      }
    }
  }

  FFLogger().SetTriggerEventInMainThread(false); // log lines are printed in the thread that logs
  const bool verbose = run.LogLevel >= llVerbose;
  FFLogger().SetOnLog([verbose](const void *, uint32_t, TLogLevel Level, const std::string &Msg) {
    // The option texts handed to the engine are debugging output here.
    if (!verbose && (Msg.rfind("ParseOptions: ", 0) == 0 || Msg.rfind("ParsePresets: ", 0) == 0))
      return;
    // A task that ends on an error logs its reason again as it stops: the terminal shows it once.
    if (Level <= llError) {
      std::lock_guard<std::mutex> lock(OutputLock);
      if (PrintedLines.count(PrintedKey(TerminalText(Msg))))
        return;
    }
    PrintLine(Msg);
  });

  TFFEncoder encoder;
  if (!encoder.LoadLibraries(ProgramFolder() + "/Data")) {
    std::fprintf(stderr, "halvex ffmpeg: %s\n", encoder.LastErrorMessage().c_str());
    return 1;
  }
  FFLogger().SetLogLevel(run.LogLevel);

  const bool several = run.Tasks.size() > 1;
  std::vector<std::vector<std::string>> opened(run.Tasks.size()); // outputs each task opened
  auto setUpFailed = [&] {
    for (const auto &names : opened)
      RemoveEmptyOutputs(names);
    return 1;
  };
  for (size_t t = 0; t < run.Tasks.size(); ++t) {
    const TTaskArgs &task = run.Tasks[t];
    const std::string prefix = several ? "task " + std::to_string(t) + ": " : "";
    int index = -1;
    for (size_t i = 0; i < task.Inputs.size(); ++i) {
      TInputOptions options;
      options.FileName = task.Inputs[i].FileName;
      options.Options = JoinOptionArguments(task.Inputs[i].Options);
      const int ret = i == 0 ? (index = encoder.AddTask(options.FileName, &options))
                             : encoder.AddInput(index, options.FileName, &options);
      if (ret < 0) {
        PrintFailure(prefix, encoder.LastErrorMessage());
        return setUpFailed();
      }
    }
    for (const auto &output : task.Outputs) {
      TOutputOptions options;
      options.FileName = output.FileName;
      options.Options = JoinOptionArguments(output.Options);
      const bool existed = FileExists(output.FileName);
      const int ret = encoder.SetOutput(index, options.FileName, &options);
      if (!existed && FileExists(output.FileName))
        opened[t].push_back(output.FileName);
      if (ret < 0) {
        PrintFailure(prefix, encoder.LastErrorMessage());
        return setUpFailed();
      }
    }
  }

  std::vector<TTaskState> states(run.Tasks.size());
  bool runEnded = false;
  encoder.SetProgressInterval(run.ProgressIntervalMs);
  encoder.SetThreadPriority(run.Priority);
  encoder.OnProgress = [&](void *, PProgressInfo Info) {
    if (Info->TaskIndex < 0 || static_cast<size_t>(Info->TaskIndex) >= states.size())
      return;
    TTaskState &state = states[static_cast<size_t>(Info->TaskIndex)];
    const auto now = std::chrono::steady_clock::now();
    if (!state.Seen) {
      state.Seen = true;
      state.Started = now;
    }
    if (run.Stats == 0 || (run.Stats < 0 && run.LogLevel < llInfo))
      return;
    std::string eta = "N/A";
    const double elapsed = std::chrono::duration<double>(now - state.Started).count();
    if (Info->FileIndex == -1) {
      eta = "00:00:00";
    } else if (Info->TotalDuration > 0 && Info->CurrentDuration > 0 && elapsed > 0) {
      const double left = elapsed * static_cast<double>(Info->TotalDuration - Info->CurrentDuration) /
                          static_cast<double>(Info->CurrentDuration);
      eta = ClockText(static_cast<int64_t>(std::max(0.0, left) * 1e6)).substr(0, 8);
    }
    char line[256];
    std::snprintf(line, sizeof line, "%sframe=%5d fps=%3d time=%s bitrate=%7.1fkbits/s size=%8lldkB ETA %s",
                  several ? ("[" + std::to_string(Info->TaskIndex) + "] ").c_str() : "", Info->FrameNumber,
                  Info->FPS, ClockText(Info->CurrentDuration).c_str(), static_cast<double>(Info->BitRate),
                  static_cast<long long>(Info->TotalSize / 1024), eta.c_str());
    std::lock_guard<std::mutex> lock(OutputLock);
    std::fprintf(stderr, "%s%s", ProgressLineOpen ? "\r" : "", line);
    ProgressLineOpen = true;
    if (Info->FileIndex == -1) {
      std::fputc('\n', stderr);
      ProgressLineOpen = false;
    }
  };
  encoder.OnTerminate = [&](void *, const TTerminateInfo &Info) {
    if (Info.TaskIndex < 0) {
      runEnded = true;
      return;
    }
    if (static_cast<size_t>(Info.TaskIndex) < states.size()) {
      states[static_cast<size_t>(Info.TaskIndex)].Ended = true;
      states[static_cast<size_t>(Info.TaskIndex)].End = Info;
    }
  };

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {}, oldTerm {};
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);

  // Tasks that start at once count their time from here, queued ones from their first report.
  const auto runStart = std::chrono::steady_clock::now();
  const size_t startingNow = static_cast<size_t>(run.Parallel <= 0 ? 1 : run.Parallel);
  for (size_t t = 0; t < states.size() && t < startingNow; ++t) {
    states[t].Seen = true;
    states[t].Started = runStart;
  }
  // Keys typed on the terminal: "q" stops the run as Ctrl+C does, "?" lists the keys.
  TTerminalKeys keys;
  if (run.StdinKeys && !run.StdinIsInput && keys.Start() && run.LogLevel >= llInfo)
    PrintLine("Press [q] to stop, [?] for help");
  encoder.StartTask(run.Parallel);
  bool stopRequested = false, quitKey = false;
  WaitPumping([&] {
    const int key = keys.Poll();
    if (key == '?')
      PrintLine("key    function\n?      show this help\nq      stop, finishing what was encoded");
    if (key == 'q' && !stopRequested) {
      quitKey = true;
      PrintLine("[q] command received. Exiting.");
    }
    if ((InterruptCount.load() > 0 || quitKey) && !stopRequested) {
      stopRequested = true;
      // A second Ctrl+C ends the program at once: the terminal gets its settings back first.
      keys.Restore();
      if (!quitKey)
        PrintLine("Stopping: the outputs are closed properly (press Ctrl+C again to end at once).");
      sigaction(SIGINT, &oldInt, nullptr);
      sigaction(SIGTERM, &oldTerm, nullptr);
      encoder.StopTasks(false);
    }
    return runEnded;
  });
  keys.Restore();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);

  int status = 0;
  for (size_t t = 0; t < states.size(); ++t) {
    const TTaskState &state = states[t];
    const std::string prefix = several ? "task " + std::to_string(t) + ": " : "";
    if (state.End.Exception) {
      PrintFailure(prefix, state.End.ExceptionMsg);
      RemoveEmptyOutputs(opened[t]);
      status = status ? status : 1;
    } else if (!state.End.Finished) {
      PrintLine(prefix + "Conversion stopped before the end.");
      // Stopped with "q": the outputs are finished and the run ends well, as in the ffmpeg tool.
      if (!(quitKey && InterruptCount.load() == 0))
        status = stopRequested ? ExitInterrupted : (status ? status : 1);
    }
  }
  return status;
}

// Constructed during static initialisation, which is how the command gets registered without a
// call from elsewhere in this file.
const THalvexCommandRegistrar Registrar(
    "ffmpeg", "[--parallel N] [--priority LEVEL] [--progress-interval MS] [OPTIONS] -i INPUT ... OUTPUT [--next ...]",
    "convert with the ffmpeg tool's options through the engine (0 = finished, else the engine's error)", RunFFmpeg);

} // namespace
} // namespace halvex::cli
