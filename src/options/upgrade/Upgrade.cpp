// Upgrade: puts the files of a completed update download in place.
//
// It reads "Update.dat" in its own folder: the first line names the program that downloaded the
// update, every further line is a downloaded file waiting in the folder "UpdateFiles" there. It
// waits for that program to end, moves each file to the same place under the program folder,
// removes the list and the waiting folder, and starts the program again (not with
// "--no-restart": the download came from a terminal run).
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return ".";
  return fs::path(std::string(path, static_cast<size_t>(n))).parent_path().string();
}

// True while a process runs the executable Program.
bool Running(const fs::path &Program) {
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && exe == Program)
      return true;
  }
  return false;
}

// Rel is Path below Base, nothing when Path lies elsewhere.
bool Below(const fs::path &Base, const fs::path &Path, fs::path &Rel) {
  const fs::path base = Base.lexically_normal();
  const fs::path path = Path.lexically_normal();
  Rel = path.lexically_relative(base);
  if (Rel.empty() || Rel.is_absolute())
    return false;
  for (const auto &part : Rel)
    if (part == "..")
      return false;
  return true;
}

// A program (an ELF file or a script) that an update brings anew must be runnable.
bool IsProgram(const fs::path &File) {
  char head[4] = {};
  std::ifstream in(File, std::ios::binary);
  in.read(head, sizeof head);
  const std::streamsize got = in.gcount();
  return (got >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
         (got >= 2 && head[0] == '#' && head[1] == '!');
}

bool MoveInto(const fs::path &From, const fs::path &To) {
  std::error_code ec;
  fs::create_directories(To.parent_path(), ec);
  fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  if (fs::exists(To, ec))
    mode = fs::status(To, ec).permissions(); // a replaced file keeps its mode
  else if (IsProgram(From))
    mode |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const fs::path temp = To.string() + ".upgrade";
  fs::remove(temp, ec);
  fs::copy_file(From, temp, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return false;
  fs::permissions(temp, mode, ec);
  fs::rename(temp, To, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  fs::remove(From, ec);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  const bool restart = !(argc > 1 && std::string(argv[1]) == "--no-restart");
  const fs::path folder = OwnFolder();
  const fs::path list = folder / "Update.dat";
  const fs::path staging = folder / "UpdateFiles";
  std::ifstream in(list);
  std::string program;
  if (!in || !std::getline(in, program) || program.empty() || program.find('/') != std::string::npos ||
      program == "." || program == "..") {
    std::fprintf(stderr, "Upgrade: no update to put in place\n");
    return 1;
  }
  std::vector<std::string> files;
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      files.push_back(line);
  in.close();

  // The program first has to end (two minutes at most).
  const fs::path programPath = folder / program;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (Running(programPath)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "Upgrade: %s is still running\n", program.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  int failed = 0;
  for (const auto &file : files) {
    fs::path rel;
    // Only files waiting in the staging folder go anywhere, and only below the program folder.
    if (!Below(staging, file, rel) || !MoveInto(file, folder / rel)) {
      std::fprintf(stderr, "Upgrade: %s not put in place\n", file.c_str());
      ++failed;
    }
  }
  // The list goes last: while it exists the hand-over is not over.
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::remove(list, ec);

  if (restart) {
    const std::string path = programPath.string();
    if (fork() == 0) {
      setsid();
      execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  return failed ? 1 : 0;
}
