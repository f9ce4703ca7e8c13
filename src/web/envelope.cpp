#include "web/envelope.h"

namespace corvane::web {

void beginEnvelope(json::Writer& out) {
  static constexpr json::Key kCode{"code"}, kData{"data"};
  out.beginObject().key(kCode).integer(200).key(kData);
}

void endEnvelope(json::Writer& out) { out.endObject(); }

void writeEnvelope(json::Writer& out, const std::function<void(json::Writer&)>& writeData) {
  beginEnvelope(out);
  writeData(out);
  endEnvelope(out);
}

Result<std::string> envelope(const std::function<void(json::Writer&)>& writeData) {
  json::Writer out;
  writeEnvelope(out, writeData);
  return out.finish();
}

void ResponseData::add(const store::ServerData& sample) {
  if (empty_) out_.beginArray();
  empty_ = false;
  store::writeJson(out_, sample);
}

void ResponseData::finish() {
  if (empty_) {
    out_.null();
  } else {
    out_.endArray();
  }
}

}  // namespace corvane::web
