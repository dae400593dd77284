/*
 * Runs HTTP GET requests through libcurl, with a fresh handle for each request, and reduces the
 * outcome to an optional or a bool. OpenGet prepares the handle, the calling method puts its own
 * lambda into a TSink, and WriteBody hands that lambda slices of the body until it declines one.
 * Stopping early is a normal ending here, so results rest on TSink::Stopped, the announced length
 * or the finished file's size, not on curl's return code alone.
 */
#include "options/Http.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace halvex {

namespace {

// libcurl's global set-up must come before the first handle; call_once keeps requests from several
// threads from running it twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter {
  void operator()(CURL *Curl) const { curl_easy_cleanup(Curl); }
};
using TCurl = std::unique_ptr<CURL, TCurlDeleter>;

TCurl OpenGet(const std::string &Address, const std::string &UserAgent) {
  GlobalInit();
  TCurl curl(curl_easy_init());
  if (!curl)
    return curl;
  curl_easy_setopt(curl.get(), CURLOPT_URL, Address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, UserAgent.c_str());
  // Keeps libcurl from using signals for its timeouts, which does not go well with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets are held to the same two protocols, so an answer cannot lead the request to a
  // local file.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  // A stalled transfer (under 1 byte/s for 60 s) counts as dropped.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  // This only asks curl for a buffer size; the limit on a piece is enforced in WriteBody.
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(THttp::PieceSize));
  return curl;
}

// The answer's length once its headers are in, nothing when unknown or not a success.
std::optional<int64_t> LengthOf(CURL *Curl) {
  long status = 0;
  curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
  // An error page can carry a Content-Length of its own, so the status is tested first.
  if (status < 200 || status > 299)
    return std::nullopt;
  // curl reports -1 for an unknown length; 0 is valid and means an empty body.
  curl_off_t length = -1;
  if (curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<int64_t>(length);
}

// Body sink: the callback gets the body in pieces of at most PieceSize bytes; returning false
// stops the transfer.
struct TSink {
  std::function<bool(const char *, size_t)> Piece;
  // Tells a stop asked for by Piece from other write errors, as curl reports both as
  // CURLE_WRITE_ERROR.
  bool Stopped = false;
};

// Cuts what curl delivers into pieces: 2500 bytes reach Piece as 1024, 1024 and 452. Returning
// less than the full count makes curl abort the transfer.
size_t WriteBody(char *Data, size_t Size, size_t Count, void *User) {
  auto *sink = static_cast<TSink *>(User);
  const size_t total = Size * Count;
  for (size_t done = 0; done < total;) {
    const size_t n = std::min(THttp::PieceSize, total - done);
    if (!sink->Piece(Data + done, n)) {
      sink->Stopped = true;
      return 0;
    }
    done += n;
  }
  return total;
}

} // namespace

THttp::THttp(std::string UserAgent) : FUserAgent(std::move(UserAgent)) {}

std::optional<int64_t> THttp::FetchLength(const std::string &Address) const {
  TCurl curl = OpenGet(Address, FUserAgent);
  if (!curl)
    return std::nullopt;
  // Only the headers are wanted: the first piece of the body ends the request.
  TSink sink{[](const char *, size_t) { return false; }};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.Stopped))
    return std::nullopt;
  return LengthOf(curl.get());
}

std::optional<std::string> THttp::FetchText(const std::string &Address, int64_t MaxBytes) const {
  TCurl curl = OpenGet(Address, FUserAgent);
  if (!curl)
    return std::nullopt;
  std::string body;
  std::optional<int64_t> length;
  bool started = false;
  TSink sink{[&](const char *Data, size_t Size) {
    if (!started) {
      started = true;
      // The headers are complete when the first piece arrives, so an unknown or too large length
      // is refused before anything is stored.
      length = LengthOf(curl.get());
      if (!length || *length > MaxBytes)
        return false;
    }
    const size_t room = static_cast<size_t>(*length) - body.size();
    body.append(Data, std::min(room, Size));
    // A full body ends the transfer at once, which is why a stopped write counts as success
    // further down.
    return body.size() < static_cast<size_t>(*length);
  }};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (!started) {
    // An empty body: the length is known from the headers alone.
    if (rc != CURLE_OK)
      return std::nullopt;
    length = LengthOf(curl.get());
  }
  if (!length || *length > MaxBytes)
    return std::nullopt;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.Stopped))
    return std::nullopt;
  // Catches a body that ended before the announced length.
  if (body.size() != static_cast<size_t>(*length))
    return std::nullopt;
  return body;
}

bool THttp::DownloadTo(const std::string &Address, const std::string &Target, int64_t Maximum,
                       const std::function<void(size_t Piece)> &OnPiece, const std::atomic<bool> *Cancel) const {
  std::FILE *file = std::fopen(Target.c_str(), "wb");
  if (!file)
    return false;
  bool cancelled = false;
  bool writeFailed = false;
  bool runsOn = false;
  int64_t written = 0;
  TCurl curl = OpenGet(Address, FUserAgent);
  if (curl) {
    TSink sink{[&](const char *Data, size_t Size) {
      // Counted before writing, so the piece that would pass Maximum never reaches the file.
      written += static_cast<int64_t>(Size);
      if (written > Maximum) {
        runsOn = true; // more than the length asked before: never fill the disk
        return false;
      }
      if (std::fwrite(Data, 1, Size, file) != Size) {
        writeFailed = true;
        return false;
      }
      if (OnPiece)
        OnPiece(Size);
      if (Cancel && Cancel->load()) {
        cancelled = true;
        return false;
      }
      return true;
    }};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    // From status 400 up curl fails without delivering the body, which keeps error pages out of
    // Target.
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_perform(curl.get());
  }
  // Buffered bytes may fail to reach the disk only now, and the size below is right only after
  // closing.
  const bool closed = std::fclose(file) == 0;
  // The file may be incomplete here, so the caller has to look at Cancel itself before using it.
  if (cancelled)
    return true;
  if (writeFailed || runsOn || !closed)
    return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(Target, ec);
  return !ec && static_cast<int64_t>(size) == Maximum;
}

} // namespace halvex
