// Key derivation against a bare OpenSSL call of the same parameters, the longest stall of the
// UI loop while a derivation runs, and sealing/opening of a 1 KiB text.
#include "core/crypto/e2e_crypto.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

const QString kPassphrase = QStringLiteral("bench passphrase");
const QString kRoom = QStringLiteral("room-bench");

void bareOpenSsl() {
  const QByteArray password = kPassphrase.toUtf8();
  const QByteArray salt = hv::E2eCrypto::kSaltPrefix + kRoom.toUtf8();
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                    reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                    hv::E2eCrypto::kIterations, EVP_sha256(), 32, out);
  benchmark::DoNotOptimize(out);
}

double medianMs(int runs, const std::function<void()> &f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    times.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs the asynchronous derivation on the UI loop and reports the longest gap between two
// ticks of a 1 ms timer while it runs.
double longestStallMs() {
  hv::E2eCrypto crypto;
  QEventLoop loop;
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&]() {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    co_await crypto.deriveKey(kPassphrase, kRoom);
    done = true;
    loop.quit();
  };
  clock.start();
  tick.start(1);
  auto task = run();
  if (!done) loop.exec();
  tick.stop();
  return double(longest) / 1e6;
}

void BM_DeriveKey(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(hv::E2eCrypto::deriveKeySync(kPassphrase, kRoom));
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareOpenSslPbkdf2(benchmark::State &state) {
  for (auto _ : state) bareOpenSsl();
}
BENCHMARK(BM_BareOpenSslPbkdf2)->Unit(benchmark::kMillisecond)->Iterations(5);

const QString kText = QString(1024, QLatin1Char('x'));

void BM_Encrypt1KiB(benchmark::State &state) {
  const QByteArray key = hv::E2eCrypto::deriveKeySync(kPassphrase, kRoom);
  for (auto _ : state) benchmark::DoNotOptimize(hv::E2eCrypto::encryptSync(key, kText));
}
BENCHMARK(BM_Encrypt1KiB)->Unit(benchmark::kMicrosecond);

void BM_Decrypt1KiB(benchmark::State &state) {
  const QByteArray key = hv::E2eCrypto::deriveKeySync(kPassphrase, kRoom);
  const hv::Json envelope = hv::E2eCrypto::encryptSync(key, kText);
  for (auto _ : state) benchmark::DoNotOptimize(hv::E2eCrypto::decryptSync(key, envelope));
}
BENCHMARK(BM_Decrypt1KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Interleave the two so that machine noise hits both alike.
  std::vector<double> ratios;
  for (int i = 0; i < 5; ++i) {
    const double ours = medianMs(1, [] { hv::E2eCrypto::deriveKeySync(kPassphrase, kRoom); });
    const double bare = medianMs(1, bareOpenSsl);
    ratios.push_back(ours / bare);
  }
  std::sort(ratios.begin(), ratios.end());
  std::vector<double> stalls;
  for (int i = 0; i < 5; ++i) stalls.push_back(longestStallMs());
  std::sort(stalls.begin(), stalls.end());
  const QByteArray key = hv::E2eCrypto::deriveKeySync(kPassphrase, kRoom);
  const hv::Json envelope = hv::E2eCrypto::encryptSync(key, kText);
  const double enc = medianMs(2001, [&] { hv::E2eCrypto::encryptSync(key, kText); }) * 1000;
  const double dec = medianMs(2001, [&] { hv::E2eCrypto::decryptSync(key, envelope); }) * 1000;

  std::printf("BENCH derive_key_vs_openssl %.3f ratio target <= 1.10\n", ratios[2]);
  std::printf("BENCH derive_key_ui_stall_max %.2f ms target <= 5\n", stalls.back());
  std::printf("BENCH encrypt_1kib %.1f us target <= 100\n", enc);
  std::printf("BENCH decrypt_1kib %.1f us target <= 100\n", dec);
  return 0;
}
