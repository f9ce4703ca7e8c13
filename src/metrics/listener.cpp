#include "metrics/listener.h"

#include "common/check.h"
#include "metrics/exposition.h"
#include "web/reply.h"

namespace corvane::metrics {
namespace {

web::ServerOptions listenerOptions(web::AddressRanges allowed) {
  web::ServerOptions options;
  options.threads = 1;
  options.maxConnections = kMostScrapeConnections;
  options.maxConnectionsPerAddress = kMostScrapeConnectionsPerAddress;
  options.allowed = std::move(allowed);
  return options;
}

}  // namespace

void answerScrape(web::ResponseWriter& writer, const web::Request& request, const Sources& sources,
                  const SeriesOptions& options) {
  const std::string_view target = request.target();
  if (target.substr(0, target.find('?')) != "/metrics") {
    web::replyError(writer, web::http::status::not_found, "404 page not found");
    return;
  }
  if (request.method() != web::http::verb::get && request.method() != web::http::verb::head) {
    web::StringResponse refusal;
    refusal.set(web::http::field::allow, "GET, HEAD");
    web::setPlainTextError(refusal, web::http::status::method_not_allowed, "method not allowed");
    writer.write(refusal);
    return;
  }
  web::StringResponse response{web::http::status::ok, request.version()};
  response.set(web::http::field::content_type, kContentType);
  response.body() = writeSeries(sources.takeReading(), options);
  writer.write(response);
}

MetricsListener::MetricsListener(const Sources& sources, SeriesOptions options,
                                 web::AddressRanges allowed)
    : server_([&sources, options = std::move(options)](
                  web::ResponseWriter& writer,
                  const web::Request& request) { answerScrape(writer, request, sources, options); },
              listenerOptions(std::move(allowed))) {}

Status MetricsListener::listen(std::string_view address) { return server_.listen(address); }

MetricsListener::~MetricsListener() {
  closing_ = true;
  server_.close();
  if (thread_.joinable()) thread_.join();
}

void MetricsListener::serveInBackground(std::function<void(const Error&)> failed) {
  CORVANE_DCHECK(!thread_.joinable());  // once only
  thread_ = std::thread([this, failed = std::move(failed)] {
    const Status ended = server_.serve();
    if (!closing_) failed(!ended.ok() ? ended.error() : Error("http: serving ended"));
  });
}

}  // namespace corvane::metrics
