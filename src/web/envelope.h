#pragma once
// The JSON envelope of every answer of the API and of the WebSocket history feed:
// {"code":200,"data":...}, and the list of samples that many of them carry.

#include <functional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "store/history_store.h"

namespace corvane::web {

// Writes the envelope {"code":200,"data":...}; `writeData` writes the one payload value.
void writeEnvelope(json::Writer& out, const std::function<void(json::Writer&)>& writeData);
// The same in two halves, for a payload written piece by piece: what goes before the payload,
// and what goes after it.
void beginEnvelope(json::Writer& out);
void endEnvelope(json::Writer& out);

// The envelope in compact JSON. Fails when the payload cannot be written (a float that is not
// finite).
Result<std::string> envelope(const std::function<void(json::Writer&)>& writeData);

// Writes the payload of the envelope `Response`, a list of samples, one sample at a time as they
// are read: an array, oldest first, or null when no sample came.
class ResponseData {
 public:
  explicit ResponseData(json::Writer& out) : out_(out) {}
  void add(const store::ServerData& sample);
  void finish();

 private:
  json::Writer& out_;
  bool empty_ = true;
};

}  // namespace corvane::web
