#pragma once
// What the fuzz targets share: a quiet logger, temporary folders, and loopback peers and clients
// with bounded waits.
//
// Every wait here is bounded; a peer of the system that is still waiting when its bound runs out
// is a finding, so the target aborts and libFuzzer keeps the input.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::fuzz {

using namespace std::chrono_literals;

// How long any loopback wait may take before the target gives up on the system.
inline constexpr std::chrono::milliseconds kWaitBound = 10s;

// Drops every log line: the targets look at results, and writing lines only slows them down.
void quietLog();

// Prints `why` and aborts, so that libFuzzer records the input as a crash.
[[noreturn]] void finding(std::string_view why);

// A temporary folder, removed with everything in it when the process ends normally.
std::string makeTempDir();

// A TCP client on 127.0.0.1 for one conversation.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Sends all of `bytes`, reading (and dropping) what the server answers meanwhile, so that a
  // server writing a long answer never blocks the send. False when the server has gone.
  bool send(std::string_view bytes);
  // Reads until `marker` has arrived; false when the server closes first.
  bool readUntil(std::string_view marker);
  // Closes the sending side and reads until the server closes the connection.
  void finish();

 private:
  // What the socket is ready for; neither when the deadline passed first.
  struct Readiness {
    bool readable = false;
    bool writable = false;
  };
  // Waits for the socket; `pending` says whether there is still something to send.
  Readiness wait(bool pending, std::chrono::steady_clock::time_point deadline);
  // Reads what is there into received_; false at the server's end of stream.
  bool drain();

  int fd_ = -1;
  bool peerClosed_ = false;
  std::string received_;
};

// A peer of the system on 127.0.0.1 that answers every connection it accepts with a script: it
// writes the script's bytes at once, stops sending, and reads until the system closes its side.
class ScriptedPeer {
 public:
  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t port() const { return port_; }
  // The bytes for the connections accepted from now on.
  void setScript(std::string script);

 private:
  void serve();

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string script_;
  std::thread thread_;
};

}  // namespace corvane::fuzz
