#pragma once
// The HTTP client of the update check and download (libcurl): a GET request without extra
// headers, the user-agent text is the program's own file name, proxies come from the system's
// environment. Bodies are read in pieces of at most 1024 bytes.
//
// Thread use: any thread; one THttp per thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace halvex {

class THttp {
public:
  static constexpr size_t PieceSize = 1024;

  explicit THttp(std::string UserAgent);

  // The Content-Length of the address, nothing when it is unknown (no answer, an error status or
  // no length in the answer).
  std::optional<int64_t> FetchLength(const std::string &Address) const;
  // The body as text, at most Content-Length bytes; nothing when the length is unknown or
  // larger than MaxBytes (a text is held in memory whole).
  std::optional<std::string> FetchText(const std::string &Address, int64_t MaxBytes = DefaultTextLimit) const;
  static constexpr int64_t DefaultTextLimit = 1 << 20;

  // Creates or overwrites Target and copies the body into it piece by piece. OnPiece gets the
  // size of each piece once it is written (the caller advances its progress and lets pending
  // messages run). Copying stops after an empty piece, when Cancel is set, or once more than
  // Maximum bytes came (an answer that runs on, false). The result is true when Cancel was set
  // or the file's size equals Maximum.
  bool DownloadTo(const std::string &Address, const std::string &Target, int64_t Maximum,
                  const std::function<void(size_t Piece)> &OnPiece, const std::atomic<bool> *Cancel) const;

private:
  std::string FUserAgent;
};

} // namespace halvex
