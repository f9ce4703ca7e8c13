// config.yml as the operator writes it: any text through the YAML value rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view yaml(reinterpret_cast<const char*>(data), size);
  (void)corvane::config::decode(yaml);
  return 0;
}
