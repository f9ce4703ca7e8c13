// What a WebSocket client sends after the opening handshake: the input is the byte stream of
// frames on an upgraded "/ws" connection. The feed must answer, refuse or close, and end the
// connection once the client is done.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/fuzz_support.h"
#include "support/site.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::fuzz;
  static const Site site;
  LoopbackClient client(site.port());
  // Frames may only follow once the switch is answered: bytes sent with the request end it.
  if (!client.send(kWebSocketHandshake) || !client.readUntil("\r\n\r\n")) {
    finding("the feed refused its opening handshake");
  }
  client.send(std::string_view(reinterpret_cast<const char*>(data), size));
  client.finish();
  return 0;
}
