// GCC 12.2 miscompiles a statement holding a co_await when the statement also makes
//  - a lambda that captures, or a braced temporary of a struct without constructors
//    (Options{...}, Source{...}.size()): the members are destroyed twice;
//  - a choice with ?:, of the awaited task (its frame is used after it was freed) or of an
//    argument (destroyed twice).
// Clang 14 compiles all of them correctly. Temporaries made by constructors (QString(...),
// a + b), named arguments and named locals are safe: the rule in docs/ARCHITECTURE.md. This
// program checks the safe forms, and in the sanitizer build with GCC 12 that the forbidden
// ones still fail as described: once a compiler no longer does, the rule can go.
#include <QCoroTask>
#include <QString>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <vector>

namespace {

// Resumes by hand, so that the awaited task is suspended across the co_await as a reply is.
std::vector<std::coroutine_handle<>> &parked() {
  static std::vector<std::coroutine_handle<>> handles;
  return handles;
}
struct Later {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) { parked().push_back(handle); }
  void await_resume() const noexcept {}
};
void resumeAll() {
  while (!parked().empty()) {
    const auto handle = parked().back();
    parked().pop_back();
    handle.resume();
  }
}

// Text on the heap, owned by one object only: a second destruction is a double free that the
// sanitizer sees.
constexpr qsizetype kSize = 80;
QString text() { return QString(kSize, QLatin1Char('x')); }

struct Options {
  QString text;
  int weight = 1;
};
struct Source {
  QString text;
  QCoro::Task<qsizetype> size() const {
    co_await Later{};
    co_return text.size();
  }
};

QCoro::Task<qsizetype> call(std::function<qsizetype()> f) {
  co_await Later{};
  co_return f();
}
QCoro::Task<qsizetype> withOptions(Options options) {
  co_await Later{};
  co_return options.text.size() * options.weight;
}
QCoro::Task<qsizetype> withText(QString text) {
  co_await Later{};
  co_return text.size();
}

// Runs one awaiting coroutine to its end and returns what it awaited.
template <typename Body>
qsizetype run(Body body) {
  qsizetype result = -1;
  [](Body body, qsizetype &out) -> QCoro::Task<> { out = co_await body(); }(body, result);
  resumeAll();
  return result;
}

// The safe forms: the rule's named locals, and temporaries made by constructors.
TEST(CoroutineTemporaries, NamedLocalsAndConstructedTemporariesAreSafe) {
  EXPECT_EQ(run([]() -> QCoro::Task<qsizetype> {
              auto task = call([t = text()] { return t.size(); });
              co_return co_await std::move(task);
            }),
            kSize);
  EXPECT_EQ(run([]() -> QCoro::Task<qsizetype> {
              const auto size = [t = text()] { return t.size(); };
              co_return co_await call(size);
            }),
            kSize);
  EXPECT_EQ(run([]() -> QCoro::Task<qsizetype> {
              Options options{text(), 2};
              co_return co_await withOptions(options);
            }),
            2 * kSize);
  EXPECT_EQ(run([]() -> QCoro::Task<qsizetype> {
              const Source source{text()};
              co_return co_await source.size();
            }),
            kSize);
  EXPECT_EQ(run([]() -> QCoro::Task<qsizetype> {
              const bool shorter = parked().size() > 1;
              auto task = shorter ? withText(QString()) : withText(text());
              co_return co_await std::move(task);
            }),
            kSize);
  EXPECT_EQ(run([]() -> QCoro::Task<qsizetype> { co_return co_await withText(text() + text()); }),
            2 * kSize);
}

#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
// The forms the rule forbids, each in a child process: the sanitizer must still catch them.
TEST(CoroutineTemporariesDeathTest, Gcc12MiscompilesBracedTemporariesAndChoices) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A second destruction of a QString frees it and then touches its reference count.
  const char *const kFreedTwice = "AddressSanitizer: (attempting double-free|heap-use-after-free)";
  const char *const kUsedAfterFree = "AddressSanitizer: heap-use-after-free";
  EXPECT_DEATH(run([]() -> QCoro::Task<qsizetype> {
                 co_return co_await call([t = text()] { return t.size(); });
               }),
               kFreedTwice);
  EXPECT_DEATH(run([]() -> QCoro::Task<qsizetype> {
                 co_return co_await withOptions(Options{text(), 2});
               }),
               kFreedTwice);
  EXPECT_DEATH(run([]() -> QCoro::Task<qsizetype> { co_return co_await Source{text()}.size(); }),
               kFreedTwice);
  EXPECT_DEATH(run([]() -> QCoro::Task<qsizetype> {
                 const bool shorter = parked().size() > 1;
                 co_return co_await (shorter ? withText(QString()) : withText(text()));
               }),
               kUsedAfterFree);
  EXPECT_DEATH(run([]() -> QCoro::Task<qsizetype> {
                 const bool shorter = parked().size() > 1;
                 co_return co_await withText(shorter ? QString() : text());
               }),
               kFreedTwice);
}
#endif

}  // namespace
