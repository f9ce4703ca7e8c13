#pragma once
// The metrics endpoint: GET /metrics in the Prometheus text format, on a listener of its own (the
// web front's listener and event loop, one loop), so that the dashboard's routes are untouched
// and a scraper can be let in where the dashboard is not.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "common/result.h"
#include "metrics/series.h"
#include "web/http_server.h"

namespace corvane::metrics {

// Scrapes come from one Prometheus, or a few: a handful of connections is plenty, and the cap
// keeps a flood of them from taking the descriptors that the dashboard's clients need.
inline constexpr size_t kMostScrapeConnections = 64;
// A scraper keeps one connection to a target; a few from one address leave the rest of the cap
// to the other scrapers when one allowed host opens many.
inline constexpr size_t kMostScrapeConnectionsPerAddress = 8;

class MetricsListener {
 public:
  // Scrapes read `sources`, which must outlive the listener. Only peers in `allowed` are served
  // (all of them when it is empty); others are closed unanswered, so that no crowd from outside
  // can take the connections the scrapers need.
  MetricsListener(const Sources& sources, SeriesOptions options, web::AddressRanges allowed = {});
  // Stops serving: closes the listener and its connections and waits for its thread.
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // Opens the listening socket on `address` ("host:port"); the error names the operation, the
  // address and the reason.
  Status listen(std::string_view address);
  [[nodiscard]] uint16_t port() const { return server_.port(); }

  // Serves on a thread of its own; `failed` is called there if accepting fails for good (not when
  // the listener is destroyed). Called once, after a successful listen.
  void serveInBackground(std::function<void(const Error&)> failed);

 private:
  web::Server server_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

// Answers one request: /metrics (a query is allowed) with the series for GET and HEAD, 405 for
// other methods, 404 for any other path.
void answerScrape(web::ResponseWriter& writer, const web::Request& request, const Sources& sources,
                  const SeriesOptions& options);

}  // namespace corvane::metrics
