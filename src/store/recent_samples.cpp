/*
 * Keeps a sorted run of the newest rows and a floor text below which it answers nothing. load
 * fills both from the file, add extends the run, and whatever cannot be kept, for lack of room or
 * for its form, goes through raiseFloor, so the rows after the floor stay complete. Reads check
 * the floor and walk the rows under one shared lock.
 */
#include "store/recent_samples.h"

#include <algorithm>
#include <limits>

namespace corvane::store {

namespace {

// Orders rows and texts as SQLite's default collation does: byte by byte, a prefix first.
struct ByTimeIndex {
  template <class Row>
  bool operator()(const Row& row, std::string_view key) const {
    return row.timeIndex() < key;
  }
  // upper_bound passes the key first. string_view compares chars as unsigned bytes, so bytes above
  // 127 sort as they do in SQLite.
  template <class Row>
  bool operator()(std::string_view key, const Row& row) const {
    return key < row.timeIndex();
  }
};

}  // namespace

RecentSamples::WriterFirstLock::WriterFirstLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // Of glibc's writer-preferring kinds, only the nonrecursive one really holds new readers back.
  // The price is that a thread taking the read lock twice can deadlock when a writer waits in
  // between.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

RecentSamples::WriterFirstLock::~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }
void RecentSamples::WriterFirstLock::lock() { pthread_rwlock_wrlock(&lock_); }
void RecentSamples::WriterFirstLock::unlock() { pthread_rwlock_unlock(&lock_); }
void RecentSamples::WriterFirstLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void RecentSamples::WriterFirstLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

RecentSamples::RecentSamples(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

std::optional<RecentSamples::Row> RecentSamples::makeRow(std::string_view timeIndex,
                                                         const ServerData& data) {
  // The size test protects the fixed key array. A text that does not parse compares unequal to
  // data.Time, so it is refused too, and Row::data can rely on parsing the key again.
  if (timeIndex.size() > kKeyBytes || clock::parseStoredTimeText(timeIndex) != data.Time) {
    return std::nullopt;
  }
  Row row;
  std::copy(timeIndex.begin(), timeIndex.end(), row.key.begin());
  row.keySize = static_cast<uint8_t>(timeIndex.size());
  row.isOnline = data.IsOnline;
  row.hasTps = data.Tps.has_value();
  row.tps = data.Tps.value_or(0);
  row.onlinePlayer = data.OnlinePlayer;
  row.maxPlayer = data.MaxPlayer;
  return row;
}

ServerData RecentSamples::Row::data() const {
  ServerData data;
  data.Time = clock::parseStoredTimeText(timeIndex()).value_or(clock::ZonedTime{});
  data.IsOnline = isOnline;
  if (hasTps)
    data.Tps = tps;
  else
    data.Tps.reset();
  data.OnlinePlayer = onlinePlayer;
  data.MaxPlayer = maxPlayer;
  return data;
}

Status RecentSamples::load(Database& db) {
  std::vector<Row> newest;
  // Room for the extra row read here; it also lets add go one over capacity before trimming
  // without a reallocation.
  newest.reserve(capacity_ + 2);
  size_t read = 0;
  std::string oldest;                 // the last text read, newest first
  std::optional<std::string> unkept;  // the greatest text the window cannot keep
  // One row more than the window holds: the newest row left out is the floor.
  Status failed =
      getNewestData(db, capacity_ + 1, [&](std::string_view timeIndex, const ServerData& data) {
        ++read;
        oldest.assign(timeIndex);
        if (std::optional<Row> row = makeRow(timeIndex, data)) {
          newest.push_back(*row);
        } else if (!unkept) {
          unkept.emplace(timeIndex);
        }
      });

  MutexLock lock(mutex_);
  rows_.clear();
  if (!failed.ok()) {
    floor_.reset();
    return failed;
  }
  std::reverse(newest.begin(), newest.end());
  rows_.swap(newest);
  // raiseFloor compares with the current floor and erases from rows_, so both must be set before
  // it runs. With capacity 3 and stored texts a to e, the read gives e, d, c, b; b becomes the
  // floor and c, d, e stay.
  floor_.emplace();
  if (read > capacity_) raiseFloor(oldest);
  if (unkept) raiseFloor(*unkept);
  return Status();
}

void RecentSamples::add(const Sample& stored) {
  const std::optional<ServerData> data = storedServerData(stored);
  const std::string_view key = stored.time;
  MutexLock lock(mutex_);
  if (!floor_ || key <= *floor_) return;  // no read the window answers asks for it
  const std::optional<Row> row = data ? makeRow(key, *data) : std::nullopt;
  if (!row) {
    raiseFloor(key);
    return;
  }
  // Almost always at the end; in the middle after the clock was set back.
  rows_.insert(std::upper_bound(rows_.begin(), rows_.end(), key, ByTimeIndex{}), *row);
  // The oldest row becomes the floor and leaves, even if it is the one just inserted.
  if (rows_.size() > capacity_) raiseFloor(rows_.front().timeIndex());
}

// The answer can be outdated once the lock is released, as add may raise the floor; getLaterPage
// therefore checks again under its own lock.
bool RecentSamples::covers(std::string_view after) const {
  SharedMutexLock lock(mutex_);
  return coversLocked(after);
}

bool RecentSamples::getLaterPage(std::string_view after, size_t limit,
                                 const KeyedRowSink& onRow) const {
  SharedMutexLock lock(mutex_);
  if (!coversLocked(after)) return false;
  auto row = std::upper_bound(rows_.begin(), rows_.end(), after, ByTimeIndex{});
  for (size_t n = 0; n < limit && row != rows_.end(); ++n, ++row) {
    onRow(row->timeIndex(), row->data());
  }
  return true;
}

bool RecentSamples::getLaterData(const clock::ZonedTime& t, const RowSink& onRow) const {
  return getLaterPage(clock::storageTimeText(t), std::numeric_limits<size_t>::max(),
                      [&onRow](std::string_view, const ServerData& data) { onRow(data); });
}

void RecentSamples::raiseFloor(std::string_view key) {
  if (key <= *floor_) return;
  floor_.emplace(key);
  // `key` may point into the first row, as it does when add trims, so it is copied and searched
  // for before the erase moves the rows.
  rows_.erase(rows_.begin(), std::upper_bound(rows_.begin(), rows_.end(), key, ByTimeIndex{}));
}

bool RecentSamples::coversLocked(std::string_view after) const {
  // Equality is enough, because reads want only rows strictly later than `after`.
  return floor_ && after >= *floor_;
}

}  // namespace corvane::store
