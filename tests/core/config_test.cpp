#include "core/config.h"

#include <gtest/gtest.h>

using hv::AppConfig;

namespace {

struct InviteCase {
  const char *name;
  QString text;
  std::optional<QString> code;  // what parse + inviteCodeFromUri give; nullopt: not an invite
  std::optional<QString> key;
};

class InviteLinks : public ::testing::TestWithParam<InviteCase> {};

TEST_P(InviteLinks, ParseGivesCodeAndKey) {
  const InviteCase &c = GetParam();
  const auto uri = AppConfig::parseInviteUri(c.text);
  EXPECT_EQ(uri.has_value(), c.code.has_value()) << c.name;
  EXPECT_EQ(AppConfig::inviteCodeFromUri(uri), c.code) << c.name;
  EXPECT_EQ(AppConfig::keyFromUri(uri), c.key) << c.name;
}

const QString kLong = QString(10000, QLatin1Char('%'));

INSTANTIATE_TEST_SUITE_P(
    Grammar, InviteLinks,
    ::testing::Values(
        InviteCase{"custom scheme with %2B in key", "halvarn://invite/AbC123xY#k=ab%2Bcd",
                   "AbC123xY", "ab+cd"},
        InviteCase{"capital scheme and host", "HALVARN://INVITE/AbC123xY", "AbC123xY",
                   std::nullopt},
        InviteCase{"pulse host", "halvarn://pulse/Zz9", "Zz9", std::nullopt},
        InviteCase{"spaces around", "  halvarn://invite/AbC123xY \n", "AbC123xY", std::nullopt},
        InviteCase{"no path", "halvarn://invite", std::nullopt, std::nullopt},
        InviteCase{"other host", "halvarn://room/AbC123xY", std::nullopt, std::nullopt},
        InviteCase{"trailing slash rejected", "halvarn://invite/AbC123xY/", std::nullopt,
                   std::nullopt},
        InviteCase{"web link, segment before and after", "https://x.example/a/invite/CODE1/more",
                   "CODE1", std::nullopt},
        InviteCase{"web p link", "https://x.example/p/PULSE7", "PULSE7", std::nullopt},
        InviteCase{"http web link", "http://x.example/invite/abc", "abc", std::nullopt},
        InviteCase{"only invite", "https://x.example/invite", std::nullopt, std::nullopt},
        InviteCase{"invite then slash: empty code", "https://x.example/invite/", std::nullopt,
                   std::nullopt},
        InviteCase{"p then slash: empty code", "https://x.example/p/#k=abc", std::nullopt,
                   std::nullopt},
        InviteCase{"invite wins over p", "https://x.example/p/PPP/invite/III", "III", std::nullopt},
        InviteCase{"p after a bare invite", "https://x.example/p/PPP/invite", "PPP", std::nullopt},
        InviteCase{"web link without segment", "https://x.example/join/abc", std::nullopt,
                   std::nullopt},
        InviteCase{"ftp scheme", "ftp://x.example/invite/abcdefgh", std::nullopt, std::nullopt},
        InviteCase{"bare code of 8", "abcD1234", "abcD1234", std::nullopt},
        InviteCase{"bare code of 7", "abcD123", std::nullopt, std::nullopt},
        InviteCase{"bare code with dash", "abcD-1234", std::nullopt, std::nullopt},
        InviteCase{"bare code with underscore", "abcD_1234", std::nullopt, std::nullopt},
        InviteCase{"query fragment, second pair", "halvarn://invite/AbC#x=1&k=a%20b+c", "AbC",
                   "a b c"},
        InviteCase{"k= fragment keeps & and +", "halvarn://invite/AbC#k=a+b&c=d", "AbC", "a+b&c=d"},
        InviteCase{"empty k=", "halvarn://invite/AbC#k=", "AbC", std::nullopt},
        InviteCase{"bare k", "halvarn://invite/AbC#k", "AbC", std::nullopt},
        InviteCase{"fragment without k", "halvarn://invite/AbC#x=1&y=2", "AbC", std::nullopt},
        InviteCase{"percent-decoded segment", "halvarn://invite/a%20b", "a b", std::nullopt},
        InviteCase{"empty", "", std::nullopt, std::nullopt},
        InviteCase{"spaces only", "   \t ", std::nullopt, std::nullopt},
        InviteCase{"invalid escapes", "halvarn://invite/%zz", std::nullopt, std::nullopt},
        InviteCase{"10 kB of garbage", kLong, std::nullopt, std::nullopt},
        InviteCase{"non-ASCII", QStringLiteral("приглашение12"), std::nullopt, std::nullopt},
        InviteCase{"non-ASCII link", QStringLiteral("halvarn://invite/код12345"), std::nullopt,
                   std::nullopt},
        InviteCase{"base url option", "--api-base-url=https://x.example/api", std::nullopt,
                   std::nullopt}));

TEST(InviteLinks, BareCodeBecomesCustomLink) {
  EXPECT_EQ(AppConfig::parseInviteUri("abcD1234")->toString(), "halvarn://invite/abcD1234");
}

TEST(InviteLinks, DirectCodeOfTrailingSlashIsEmpty) {
  EXPECT_EQ(AppConfig::inviteCodeFromUri(QUrl("halvarn://invite/AbC123xY/")), QString(""));
  EXPECT_EQ(AppConfig::inviteCodeFromUri(QUrl("https://x.example/invite/")), QString(""));
  EXPECT_EQ(AppConfig::inviteCodeFromUri(std::nullopt), std::nullopt);
}

TEST(InviteLinks, WithAndWithoutKey) {
  struct Case {
    QString link, key, expected;
  };
  const Case cases[] = {
      {"halvarn://invite/AbC#k=old", "  new key  ", "halvarn://invite/AbC#k=new%20key"},
      {"halvarn://invite/AbC#k=old", "   ", "halvarn://invite/AbC"},
      {"https://x.example/p/AbC", "a+b/c=d!~*'()-_.",
       "https://x.example/p/AbC#k=a%2Bb%2Fc%3Dd!~*'()-_."},
      {"halvarn://invite/AbC", QStringLiteral("ключ"),
       "halvarn://invite/AbC#k=%D0%BA%D0%BB%D1%8E%D1%87"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(AppConfig::withE2eKey(c.link, c.key), c.expected) << c.link.toStdString();
  EXPECT_EQ(AppConfig::withoutE2eKey("halvarn://invite/AbC"), "halvarn://invite/AbC");
  EXPECT_EQ(AppConfig::withoutE2eKey("a#b#c"), "a");
  // What withE2eKey writes, keyFromUri reads back.
  const QString key = QStringLiteral("k+y/ключ &=");
  EXPECT_EQ(AppConfig::keyFromUri(
                AppConfig::parseInviteUri(AppConfig::withE2eKey("halvarn://invite/AbC", key))),
            key);
}

TEST(ApiBaseUrl, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    QString url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.example.org/api", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://127.8.9.1/api", true},
      {"http://localhost:1/api", true},
      {"http://[::1]:9/api", true},
      {"http://api.example.org/api", false},
      {"http://10.0.0.5/api", false},
      {"ftp://127.0.0.1/api", false},
      {"not a url", false},
      {"", false},
      {"https:///api", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(AppConfig::isAcceptableBaseUrl(c.url), c.accepted) << c.url.toStdString();
}

TEST(ApiBaseUrl, CommandLineOptionIsConsumedAndValidated) {
  const QString before = AppConfig::apiBaseUrl();
  auto refused =
      AppConfig::applyCommandLine({"--api-base-url=http://evil.example/api", "abcD1234"});
  EXPECT_FALSE(refused.error.isEmpty());
  EXPECT_EQ(AppConfig::apiBaseUrl(), before);
  EXPECT_EQ(refused.arguments, QStringList{"abcD1234"});

  auto accepted = AppConfig::applyCommandLine({"x", "--api-base-url=http://127.0.0.1:5/api/"});
  EXPECT_TRUE(accepted.error.isEmpty());
  EXPECT_EQ(AppConfig::apiBaseUrl(), "http://127.0.0.1:5/api");
  EXPECT_EQ(accepted.arguments, QStringList{"x"});
  AppConfig::setApiBaseUrl(before);
}

}  // namespace
