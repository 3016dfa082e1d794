// The texts of the room and notification tiles and of failures, as tables.
#include "features/rooms/room_text.h"
#include "core/api_exception.h"
#include "features/profile/profile_text.h"
#include "state/failure_text.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace hv {
namespace {

// Only a missing role drops the separator and the label. A string that is not one of the known
// roles falls back to "участник".
TEST(RoomText, RoleLabelsAndTheMemberLine) {
  const struct {
    QVariant role;
    const char *line;
  } cases[] = {
      {QStringLiteral("owner"), "12 участн. · владелец"},
      {QStringLiteral("admin"), "12 участн. · админ комнаты"},
      {QStringLiteral("moderator"), "12 участн. · модератор"},
      {QStringLiteral("member"), "12 участн. · участник"},
      {QStringLiteral("Admin"), "12 участн. · участник"},  // roles are compared exactly
      {QString(), "12 участн. · участник"},                // a role text, even empty
      {QVariant(), "12 участн."},                          // no role: undefined in QML
      {QVariant::fromValue(nullptr), "12 участн."},        // no role: null in QML
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RoomText::memberLine(12, c.role), QString::fromUtf8(c.line))
        << c.role.toString().toStdString();
  }
}

// The rules apply in order: without a last message the placeholder wins, even in an encrypted room
// with a body; then encryption hides the body; otherwise the body is returned unchanged, markup
// included.
TEST(RoomText, PreviewOfTheLastMessage) {
  const struct {
    bool hasLast;
    bool e2e;
    const char *body;
    const char *preview;
  } cases[] = {
      {false, false, "", "Пока нет сообщений"},
      {false, true, "ct", "Пока нет сообщений"},
      {true, true, "eyJ2IjoxfQ", "Зашифрованное сообщение"},  // never the envelope
      {true, false, "Привет", "Привет"},
      {true, false, "", ""},  // a message without body
      {true, false, "<b>x</b>", "<b>x</b>"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RoomText::preview(c.hasLast, c.e2e, QString::fromUtf8(c.body)),
              QString::fromUtf8(c.preview))
        << c.body;
  }
}

TEST(RoomText, UnreadPillOnlineAndVoiceLines) {
  // Zero and negative counts give no number. 99 is the last count shown exactly, and from 100 on
  // the label stays "99+".
  const struct {
    qint64 count;
    const char *pill;  // "" shows the chevron
  } cases[] = {{-1, ""}, {0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {5000, "99+"}};
  for (const auto &c : cases) {
    EXPECT_EQ(RoomText::unreadLabel(c.count), QString::fromUtf8(c.pill)) << c.count;
  }
  EXPECT_EQ(RoomText::onlineLabel(3), QStringLiteral("3 online"));
  // Three different numbers, so swapped arguments would show up in the text.
  EXPECT_EQ(RoomText::voiceLine(2, 1, 12), QStringLiteral("2 в комнате · 1 online · лимит 12"));
  // Spaces and line breaks around a pasted link are cut off, while the link itself, scheme
  // included, is kept.
  EXPECT_EQ(RoomText::inviteInput(QStringLiteral("  halvarn://invite/AB12 \n")),
            QStringLiteral("halvarn://invite/AB12"));
  EXPECT_EQ(RoomText::inviteInput(QStringLiteral("   ")), QString());
}

TEST(FailureText, ServiceMessageElseTheApplicationsText) {
  const QString unknown = QStringLiteral("Неизвестная ошибка приложения.");
  EXPECT_EQ(failureText(std::make_exception_ptr(ApiException(QStringLiteral("Нет прав."), 403))),
            QStringLiteral("Нет прав."));
  // A message of spaces only counts as no message, so the general text takes its place.
  EXPECT_EQ(failureText(std::make_exception_ptr(ApiException(QStringLiteral("  "), 500))), unknown);
  // The what() text of other exceptions is not shown to the user.
  EXPECT_EQ(failureText(std::make_exception_ptr(std::runtime_error("type error"))), unknown);
  // A null pointer holds nothing to rethrow, and std::rethrow_exception on it would be undefined
  // behaviour, so it needs a case of its own.
  EXPECT_EQ(failureText(nullptr), unknown);
}

// Sets the process's time zone for one test.
class ZoneScope {
 public:
  explicit ZoneScope(const char *zone) {
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // below.
    if (const char *old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read the changed TZ.
    tzset();
  }
  // Runs on every way out of the test's scope, so later tests do not inherit the zone.
  ~ZoneScope() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(ProfileText, NotificationDateIsLocalDayMonthHourMinute) {
  ZoneScope zone("HVT-5");  // POSIX: five hours east of UTC, no summer time
  // Built after the zone is set, because local times depend on it. 04:05 UTC becomes 09:05, and
  // 21:30 UTC on 31 December becomes 02:30 on 1 January, so day and month must be taken after the
  // conversion. An undefined, null or invalid time gives an empty text.
  const struct {
    QVariant time;
    const char *text;
  } cases[] = {
      {QDateTime(QDate(2024, 3, 7), QTime(9, 5)), "07.03 09:05"},  // local already
      {QDateTime(QDate(2024, 3, 7), QTime(4, 5), QTimeZone::utc()), "07.03 09:05"},
      {QDateTime(QDate(2024, 12, 31), QTime(21, 30), QTimeZone::utc()), "01.01 02:30"},
      {QVariant(), ""},
      {QVariant::fromValue(nullptr), ""},
      {QDateTime(), ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ProfileText::date(c.time), QString::fromUtf8(c.text)) << c.text;
  }
}

TEST(ProfileText, AccountLineAndProductLine) {
  EXPECT_EQ(ProfileText::accountLine(QStringLiteral("anna"), QStringLiteral("a@b.c")),
            QStringLiteral("@anna · a@b.c"));
  // An empty address leaves the separator in place, trailing space included.
  EXPECT_EQ(ProfileText::accountLine(QStringLiteral("anna"), QString()),
            QStringLiteral("@anna · "));
  EXPECT_EQ(ProfileText::productLine(), QStringLiteral("Sanctum · Reverb · LiveKit · Qt"));
}

}  // namespace
}  // namespace hv
