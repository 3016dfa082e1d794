#include "core/json_readers.h"
#include "model_test_util.h"

using hv::Json;
using hv::test::j;
using hv::test::utc;

TEST(JsonReaders, IntReader) {
  struct Case {
    const char *json;
    qint64 fallback;
    qint64 expected;
  };
  const std::vector<Case> cases = {
      {"42", 0, 42},
      {"-7", 0, -7},
      {"4.9", 0, 4},
      {"-4.9", 0, -4},
      {"\"42\"", 0, 42},
      {"\" 42 \"", 0, 42},
      {"\"+5\"", 0, 5},
      {"\"-5\"", 0, -5},
      {"\"4.5\"", 9, 9},
      {"\"\"", 9, 9},
      {"{}", 9, 9},
      {"[]", 9, 9},
      {"null", 9, 9},
      {"true", 9, 9},
      {"\"abc\"", 0, 0},
      {"\"12a\"", 3, 3},
      {"9223372036854775807", 0, 9223372036854775807LL},
      {"\"99999999999999999999\"", 5, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(hv::readInt(j(c.json), c.fallback), c.expected);
  }
  EXPECT_EQ(hv::readInt(hv::member(j("{}"), "absent"), 12), 12);
}

TEST(JsonReaders, DateReader) {
  struct Case {
    const char *json;
    std::optional<QDateTime> expectedUtc;
  };
  const std::vector<Case> cases = {
      {R"("2024-05-01T10:20:30Z")", utc(2024, 5, 1, 10, 20, 30)},
      {R"("2024-05-01T10:20:30.123456Z")", utc(2024, 5, 1, 10, 20, 30, 123)},
      {R"("2024-05-01T10:20:30.5+03:00")", utc(2024, 5, 1, 7, 20, 30, 500)},
      {R"("2024-05-01T10:20:30-0130")", utc(2024, 5, 1, 11, 50, 30)},
      {R"("2024-05-01 10:20:30Z")", utc(2024, 5, 1, 10, 20, 30)},
      {R"("20240501T102030Z")", utc(2024, 5, 1, 10, 20, 30)},
      {R"("2024-05-01T10Z")", utc(2024, 5, 1, 10)},
      {R"("not a date")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("2024-13-01T00:00:00Z")", std::nullopt},
      {R"("2024-02-30")", std::nullopt},
      {"null", std::nullopt},
      {"17", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    const auto d = hv::readDate(j(c.json));
    ASSERT_EQ(d.has_value(), c.expectedUtc.has_value());
    if (!d) continue;
    EXPECT_EQ(d->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(d->toUTC(), *c.expectedUtc);
  }
  // Without an offset the text is a local time.
  const auto local = hv::readDate(j(R"("2024-05-01T10:20:30")"));
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::LocalTime));
  EXPECT_FALSE(hv::readDate(hv::member(j("{}"), "absent")));
}

TEST(JsonReaders, TextAndFlag) {
  EXPECT_EQ(hv::readText(j("5")), "5");
  EXPECT_EQ(hv::readText(j("4.5")), "4.5");
  EXPECT_EQ(hv::readText(j("true")), "true");
  EXPECT_EQ(hv::readText(j("\"x\"")), "x");
  EXPECT_EQ(hv::readText(j("null"), "d"), "d");
  EXPECT_EQ(hv::readOptText(j("null")), std::nullopt);
  EXPECT_EQ(hv::readOptText(j("0")), QString("0"));
  EXPECT_TRUE(hv::readFlag(j("true")));
  for (const char *v : {"false", "1", "\"true\"", "null", "{}"}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(hv::readFlag(j(v)));
  }
}

TEST(JsonReaders, StrictNumberAndIntList) {
  EXPECT_EQ(hv::readStrictNumber(j("3.9"), 0, "x"), 3);
  EXPECT_EQ(hv::readStrictNumber(j("null"), 7, "x"), 7);
  EXPECT_THROW(hv::readStrictNumber(j("\"3\""), 0, "x"), hv::JsonTypeError);
  EXPECT_THROW(hv::readStrictNumber(j("true"), 0, "x"), hv::JsonTypeError);
  EXPECT_EQ(hv::readIntList(j(R"([1,"2",2.7,"x",null])"), "l"), (QList<qint64>{1, 2, 2, 0, 0}));
  EXPECT_TRUE(hv::readIntList(j("null"), "l").isEmpty());
  EXPECT_THROW(hv::readIntList(j("{}"), "l"), hv::JsonTypeError);
  EXPECT_THROW(hv::readIntList(j("\"1,2\""), "l"), hv::JsonTypeError);
}
