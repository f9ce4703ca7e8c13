#include "site.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "fuzz_support.h"
#include "store/history_store.h"
#include "web/history_feed.h"
#include "web/static_files.h"
#include "web/status_api.h"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

Site::Site() : dir_(makeTempDir()) {
  const fs::path dir(dir_);
  writeFile(dir / "public/index.html", "<!doctype html><title>Corvane</title>\n");
  writeFile(dir / "public/site.css", "body{margin:0}\n");
  writeFile(dir / "public/docs/index.html", "<p>docs</p>\n");
  writeFile(dir / "public/docs/guide.txt", "plain text\n");
  writeFile(dir / "public/listing/a.json", "{}\n");
  writeFile(dir / "public/listing/b <&>.png", "\x89PNG\r\n\x1a\n");
  writeFile(dir / "public/notes", "no extension\n");
  writeFile(dir / "public/.hidden", "dot file\n");
  fs::create_directories(dir / "data");

  const std::string history = (dir / "data/history.db").string();
  {
    auto db = store::Database::open(history);
    if (!db || !store::createTable(db.value()).ok()) finding("cannot make the history file");
    for (int i = 0; i < 90; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2024-05-01 08:%02d:%02d", i * 10 / 60, i * 10 % 60);
      const bool online = i % 7 != 3;
      if (!store::saveData(db.value(),
                             {time, online, online ? 19.5 + i % 3 * 0.25 : 0, online ? 2 : 0,
                              online ? 20 : 0, online ? "amber_fox,<b>" : ""})
               .ok()) {
        finding("cannot fill the history file");
      }
    }
  }

  config::ServerInfoConfig info{"Corvane <test>", "mc.example:25565", "https://example.org",
                                "a \"quoted\" & line\nbreak"};
  Result<store::Database> db = store::Database::open(history);
  if (!db) finding("cannot open the history file");
  history_ = std::make_unique<store::Database>(std::move(db).value());
  reader_ = std::make_unique<web::HistoryReader>(*history_, workers_, workers_);
  router_.handle("/ws", web::WebSocketHandler(*reader_, {}, counters_));
  router_.handle("/api/", web::APIHandler(web::serverInfoFrom(info), {}, *reader_));
  router_.handle("/", web::indexHandlerFor((dir / "public").string()));
  server_ = std::make_unique<test::HttpTestServer>(router_);
}

}  // namespace corvane::fuzz
