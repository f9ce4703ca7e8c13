// What an HTTP client sends: the input is the whole byte stream of one connection to the web
// front (router, static pages, query API and WebSocket feed), served in process. Whatever it
// holds, the server must answer or refuse it and close the connection once the client is done.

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
  static const corvane::fuzz::Site site;
  corvane::fuzz::LoopbackClient client(site.port());
  client.send(std::string_view(reinterpret_cast<const char*>(data), size));
  client.finish();
  return 0;
}
