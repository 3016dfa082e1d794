// Measures the cache as the UI loop sees it: from issuing an operation to resuming with its
// result, worker hand-off included.
#include "data/local/app_database.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kRooms = 200;
constexpr int kRows = 200000;
constexpr int kPage = 50;

QString roomId(int i) { return QStringLiteral("room-%1").arg(i, 3, 10, QChar('0')); }

hv::ChatMessage message(int room, int n, qint64 createdSecs) {
  hv::ChatMessage m;
  m.id = n;
  m.roomPublicId = roomId(room);
  m.userId = n % 97;
  m.userName = QStringLiteral("Участник %1").arg(n % 97);
  m.username = QStringLiteral("member%1").arg(n % 97);
  m.body = QStringLiteral("Сообщение номер %1: обычный текст средней длины для комнаты.").arg(n);
  m.createdAt = QDateTime::fromSecsSinceEpoch(createdSecs, Qt::LocalTime);
  return m;
}

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<hv::AppDatabase> indexed;
  std::unique_ptr<hv::AppDatabase> unindexed;
  QList<hv::ChatMessage> page;

  Fixture() {
    const QString plain = dir.filePath("unindexed.sqlite");
    const QString withIndex = dir.filePath("indexed.sqlite");
    {
      // Rows of all rooms interleaved in time, as a long-lived cache fills up.
      hv::AppDatabase filler(plain, {.createRoomIndex = false});
      QList<hv::ChatMessage> batch;
      for (int n = 0; n < kRows; ++n) {
        batch.append(message(n % kRooms, n, 1700000000 + n * 7));
        if (batch.size() == 10000) {
          hv::test::wait(filler.upsertMessages(batch));
          batch.clear();
        }
      }
    }
    QFile::copy(plain, withIndex);
    unindexed =
        std::make_unique<hv::AppDatabase>(plain, hv::AppDatabaseOptions{.createRoomIndex = false});
    indexed = std::make_unique<hv::AppDatabase>(withIndex);
    hv::test::wait(unindexed->messagesForRoom(roomId(0)));  // open (and index) before timing
    hv::test::wait(indexed->messagesForRoom(roomId(0)));
    // The newest page of one room, already cached: the usual case when a room opens again.
    for (int i = 0; i < kPage; ++i) {
      const int n = kRows - kRooms * (kPage - i) + 17;
      page.append(message(17, n, 1700000000 + qint64(n) * 7));
    }
  }
};

Fixture *fixture = nullptr;

void cacheUpsertPage50(benchmark::State &state) {
  for (auto _ : state) hv::test::wait(fixture->indexed->upsertMessages(fixture->page));
}

void roomRead(benchmark::State &state, hv::AppDatabase *db) {
  int room = 0;
  for (auto _ : state) {
    const auto rows = hv::test::wait(db->messagesForRoom(roomId(room)));
    if (rows.size() != hv::AppDatabase::kRoomReadLimit) state.SkipWithError("short room read");
    room = (room + 37) % kRooms;
  }
}

void cacheRoomReadIndexed(benchmark::State &state) { roomRead(state, fixture->indexed.get()); }
void cacheRoomReadUnindexed(benchmark::State &state) { roomRead(state, fixture->unindexed.get()); }

// The physical floor of a durable commit: one 4 KiB write made durable with fsync, in the
// same folder as the cache files. A rollback-journal commit needs several of these.
void diskFsync4k(benchmark::State &state) {
  const QByteArray name = QFile::encodeName(fixture->dir.filePath("fsync.probe"));
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot create the probe file");
    return;
  }
  const std::string block(4096, 'x');
  for (auto _ : state) {
    if (::pwrite(fd, block.data(), block.size(), 0) != ssize_t(block.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  ::close(fd);
}

// Keeps the console output and remembers the mean time per iteration of each run.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        ms[run.run_name.function_name] = run.real_accumulated_time * 1e3 / double(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Fixture data;
  fixture = &data;
  benchmark::RegisterBenchmark("cache_upsert_page_50", cacheUpsertPage50)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("cache_room_read_indexed", cacheRoomReadIndexed)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("cache_room_read_unindexed", cacheRoomReadUnindexed)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("disk_fsync_4k", diskFsync4k)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  fixture = nullptr;

  const auto figure = [&](const char *name) {
    const auto it = recorder.ms.find(name);
    return it == recorder.ms.end() ? -1.0 : it->second;
  };
  const double upsert = figure("cache_upsert_page_50");
  const double indexed = figure("cache_room_read_indexed");
  const double unindexed = figure("cache_room_read_unindexed");
  std::printf("\n");  // the console reporter ends on a colour reset, not a line break
  std::printf("BENCH cache_upsert_page_50 %.3f ms target <= 5\n", upsert);
  std::printf("BENCH cache_room_read_indexed %.3f ms target <= 1\n", indexed);
  const double fsync = figure("disk_fsync_4k");
  // Reference figures: a room read without the index scans every row; a page write appends
  // to the write-ahead log without a flush, so it stays within a few flushes of the disk.
  std::printf("BENCH cache_room_read_unindexed %.3f ms target <= 100\n", unindexed);
  std::printf("BENCH cache_room_read_unindexed_over_indexed %.1f ratio target >= 10\n",
              indexed > 0 ? unindexed / indexed : 0.0);
  std::printf("BENCH disk_fsync_4k %.3f ms target <= 5\n", fsync);
  std::printf("BENCH cache_upsert_page_50_over_fsync %.2f ratio target <= 10\n",
              fsync > 0 ? upsert / fsync : 0.0);
  return 0;
}
