#pragma once
// The newest samples, held in memory so that the dashboards' frequent "later than" asks are
// answered without SQLite: loaded from the history file at start, then given every row the
// sampler stores. For a time that the window covers it hands over exactly the samples, values
// and order a later read of the file gives, TPS and times converted as the store converts them.
//
// The window holds every stored row whose time_index text is later than its floor, in the order
// of those texts (so also after the clock was set back), and covers every query at or after the
// floor. The floor is the empty text while the window holds the whole file; it rises as the
// oldest rows make room for new ones. Rows kept by their time_index text, of at most
// kKeyBytes bytes: a longer text, which only another tool writes, raises the floor to itself.
//
// Any number of threads read at once; the one writer is the sampler. Reads run under the
// window's read lock, each a binary search and a walk over the rows it hands over. While the
// writer waits for the lock no new read begins, so a crowd of readers never holds off a row.

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/result.h"
#include "store/history_store.h"

namespace corvane::store {

class RecentSamples {
 public:
  // A day of samples at one every 10 seconds, and an hour more.
  static constexpr size_t kDefaultCapacity = 9000;
  // The length of a storage time text.
  static constexpr size_t kKeyBytes = 19;

  // An empty window that covers nothing until `load`. At most `capacity` rows (at least one).
  explicit RecentSamples(size_t capacity = kDefaultCapacity);

  // Replaces the contents with the newest rows of `db`, read as a later read reads them, before
  // the sampler's first run. On an error the window covers nothing for the life of the process,
  // and every read goes to the file.
  Status load(Database& db);

  // A row the sampler has just stored, with the values it bound.
  void add(const Sample& stored);

  // Whether every stored row later than the time_index text `after` is held.
  bool covers(std::string_view after) const;

  // The held rows later than the time_index text `after`, at most `limit`, oldest first, each
  // with its time_index text: the rows getLaterPage gives for the same text. Nothing is handed
  // over, and the result is false, when the window does not cover `after`. `onRow` runs under the
  // read lock: it must not wait on anything (write into memory, not to a socket) nor call back
  // into the window.
  bool getLaterPage(std::string_view after, size_t limit, const KeyedRowSink& onRow) const;

  // Every sample later than `t`, as getLaterData gives them, or false when `t` is not covered.
  bool getLaterData(const clock::ZonedTime& t, const RowSink& onRow) const;

 private:
  // A row in 48 bytes: its time is not kept but read again from its time_index text when the row
  // is handed over, since that reading is what a read of the file gives as its time.
  struct Row {
    std::array<char, kKeyBytes> key;
    uint8_t keySize;
    bool isOnline;
    bool hasTps;
    double tps;
    int64_t onlinePlayer;
    int64_t maxPlayer;
    [[nodiscard]] std::string_view timeIndex() const { return {key.data(), keySize}; }
    [[nodiscard]] ServerData data() const;
  };
  static_assert(sizeof(Row) <= 48, "a day of rows stays under half a MiB");

  // `timeIndex` of at most kKeyBytes, whose reading as a time gives data.Time; none otherwise.
  static std::optional<Row> makeRow(std::string_view timeIndex, const ServerData& data);
  // Drops every row at or before `key`, whose stored rows the window no longer vouches for.
  void raiseFloor(std::string_view key) REQUIRES(mutex_);
  bool coversLocked(std::string_view after) const REQUIRES_SHARED(mutex_);

  // A read-write lock that lets no new reader in while a writer waits (glibc's own preference
  // is the readers', under which readers that keep overlapping starve the writer for good).
  // The member names are those the lock guards of common/mutex.h call.
  class CAPABILITY("mutex") WriterFirstLock {
   public:
    WriterFirstLock();
    ~WriterFirstLock();
    WriterFirstLock(const WriterFirstLock&) = delete;
    WriterFirstLock& operator=(const WriterFirstLock&) = delete;
    void lock() ACQUIRE();
    void unlock() RELEASE();
    void lock_shared() ACQUIRE_SHARED();
    void unlock_shared() RELEASE_SHARED();

   private:
    pthread_rwlock_t lock_;
  };

  const size_t capacity_;
  mutable WriterFirstLock mutex_;
  std::optional<std::string> floor_ GUARDED_BY(mutex_);  // none: covers nothing
  std::vector<Row> rows_ GUARDED_BY(mutex_);             // ordered by time_index text
};

}  // namespace corvane::store
