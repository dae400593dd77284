/*
 * Serves fixed answers to HTTP requests from a background thread and makes signatures for the
 * bodies it serves. A test fills the answers with Set while the thread looks them up, so both the
 * answers and the list of requests are guarded by one mutex. The key pair is independent of the
 * server: a test signs a body and publishes the signature as an answer of its own.
 */
#pragma once
// A loopback HTTP server and an Ed25519 key pair for the tests of the update check and download.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex::testsupport {

// A small HTTP/1.0 server on 127.0.0.1: each path answers with its body; a "dropped" path
// announces more than it sends and closes the connection.
class TLoopbackServer {
public:
  struct TAnswer {
    std::string Body;
    // Announces twice the body's size, so the client sees the connection end too early.
    bool Drop = false;
    int PieceDelayMs = 0; // > 0: the body goes out in 1 KiB pieces with this pause between them
  };
  TLoopbackServer() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so tests can run side by side; getsockname then
    // tells which one it was.
    addr.sin_port = 0;
    bind(FSocket, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(FSocket, reinterpret_cast<sockaddr *>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    listen(FSocket, 16);
    // Started last, when the socket already listens. A client that connects before the first
    // accept waits in the queue.
    FThread = std::thread([this] { Serve(); });
  }
  ~TLoopbackServer() {
    // The flag is set first so that a body being sent in pieces stops at the next one. The
    // shutdown wakes an accept that is still blocked, and the join can then finish.
    FStop = true;
    shutdown(FSocket, SHUT_RDWR);
    close(FSocket);
    FThread.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  // Replaces an earlier answer for the path; requests looked up from then on get the new one.
  void Set(const std::string &Path, TAnswer Answer) {
    std::lock_guard lock(FMutex);
    FAnswers[Path] = std::move(Answer);
  }
  // The paths asked for so far, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(FMutex);
    return FRequests;
  }

private:
  // Handles one connection at a time, so a slow answer holds back the clients after it.
  void Serve() {
    while (!FStop) {
      const int client = accept(FSocket, nullptr, nullptr);
      if (client < 0)
        return;
      std::string request;
      char buffer[2048];
      // Reads up to the blank line that ends the headers, which may take several calls. A request
      // body is not used.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const size_t a = request.find(' ');
      const size_t b = request.find(' ', a + 1);
      // For "GET /x.dll HTTP/1.0" the spaces are at 3 and 10, which gives the 6 characters
      // "/x.dll". A request without a space gives an empty path.
      const std::string path = a == std::string::npos ? "" : request.substr(a + 1, b - a - 1);
      TAnswer answer;
      bool found = false;
      {
        // The answer is copied under the lock and sent after it is released, so a slow body does
        // not block Set or Requests.
        std::lock_guard lock(FMutex);
        FRequests.push_back(path);
        if (auto it = FAnswers.find(path); it != FAnswers.end()) {
          answer = it->second;
          found = true;
        }
      }
      std::string out;
      if (!found) {
        out = "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
      } else {
        const size_t length = answer.Drop ? answer.Body.size() * 2 : answer.Body.size();
        out = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + answer.Body;
      }
      // Headers count towards the pieces: 2600 bytes in all go out as 1024, 1024 and 552. Without
      // a delay one piece covers everything.
      const size_t piece = found && answer.PieceDelayMs > 0 ? 1024 : out.size();
      for (size_t sent = 0; sent < out.size() && !FStop;) {
        // MSG_NOSIGNAL turns a connection closed by the client into an error return; otherwise
        // SIGPIPE could end the test program.
        const ssize_t n = send(client, out.data() + sent, std::min(piece, out.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
          break;
        sent += static_cast<size_t>(n);
        if (piece < out.size())
          std::this_thread::sleep_for(std::chrono::milliseconds(answer.PieceDelayMs));
      }
      close(client);
    }
  }
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  std::map<std::string, TAnswer> FAnswers;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

inline std::string Base64(const std::string &Bytes) {
  // EVP_EncodeBlock also writes a closing zero byte, hence the extra one. For 32 bytes the buffer
  // is 45 long and is cut back to 44.
  std::string out(4 * ((Bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(Bytes.data()), static_cast<int>(Bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// An Ed25519 key pair made for the test.
class TTestKey {
public:
  TTestKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY *key = nullptr;
    EVP_PKEY_keygen(ctx.get(), &key);
    FKey.reset(key);
  }
  std::string PublicBase64() const {
    std::string raw(32, '\0');
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(FKey.get(), reinterpret_cast<unsigned char *>(raw.data()), &len);
    return Base64(raw);
  }
  std::string Sign(const std::string &Data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the data must be signed in a single
    // call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, FKey.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                   reinterpret_cast<const unsigned char *>(Data.data()), Data.size());
    // The 64 bytes become 88 characters, followed by a newline.
    return Base64(sig) + "\n";
  }

private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> FKey{nullptr, EVP_PKEY_free};
};

} // namespace halvex::testsupport
