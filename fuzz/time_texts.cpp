// The time texts that come from outside: query time texts from HTTP and WebSocket clients, and
// the time texts a DATETIME column may hold when other tools have written the history file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "support/fuzz_support.h"

namespace {

using namespace corvane;

// An accepted query time text names the wall clock its storage time text shows; written back in
// the query form, that text must read as the same time.
void checkQueryText(std::string_view text) {
  const Result<clock::ZonedTime> t = clock::parseQueryTimeText(text);
  if (!t) return;
  std::string storage = clock::storageTimeText(t.value());
  if (storage.size() != 19) fuzz::finding("a storage time text that is not 19 characters long");
  storage[4] = storage[7] = '/';
  const Result<clock::ZonedTime> again = clock::parseQueryTimeText(storage);
  if (!again || again.value() != t.value()) {
    fuzz::finding("an accepted query time text does not survive its storage form");
  }
  (void)clock::rfc3339Text(t.value());
}

void checkStoredText(std::string_view text) {
  const std::optional<clock::ZonedTime> t = clock::parseStoredTimeText(text);
  if (!t) return;
  // What a stored time turns into on its way to a client: its own wall clock and RFC 3339.
  (void)clock::storageTimeText(*t);
  (void)clock::rfc3339Text(*t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkQueryText(text);
  checkStoredText(text);
  return 0;
}
