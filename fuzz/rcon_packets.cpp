// What a game server sends on its RCON port: the input is the whole byte stream of one
// connection, from the login's answer on. The client logs in (the login carries ID 2) and then
// polls until the stream fails it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "rcon/connection.h"
#include "support/fuzz_support.h"

namespace {

using namespace corvane;

fuzz::ScriptedPeer& peer() {
  static fuzz::ScriptedPeer p;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer().setScript(std::string(reinterpret_cast<const char*>(data), size));
  rcon::IdSource ids;
  auto connection = rcon::NewConnection("127.0.0.1:" + std::to_string(peer().port()), "secret", ids,
                                        fuzz::kWaitBound);
  if (!connection) return 0;
  // A packet takes at least 14 bytes and the stream ends where the input ends, so some command
  // fails before this bound is reached.
  for (size_t i = 0; i <= size / 14; ++i) {
    auto answer = connection.value()->SendCommand(i % 2 == 0 ? "list" : "tps");
    if (answer) continue;
    if (connection.value()->SendCommand("list").ok()) {
      fuzz::finding("a connection went on after a failed command");
    }
    return 0;
  }
  fuzz::finding("more answers than the input holds");
}
