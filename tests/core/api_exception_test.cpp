#include "core/api_exception.h"

#include <gtest/gtest.h>

using hv::ApiException;
using hv::Json;
using hv::TransportFailure;
using Kind = TransportFailure::Kind;

namespace {

ApiException map(const TransportFailure &failure) {
  return hv::parseApiException(std::make_exception_ptr(failure));
}

TEST(ParseApiException, ServiceErrorObject) {
  const auto e = map(TransportFailure(Kind::BadResponse, 422, Json::parse(R"({
      "message": "Проверьте поля", "code": 17,
      "errors": {"email": ["Неверный e-mail", 5], "name": null}})")));
  EXPECT_EQ(e.message(), "Проверьте поля");
  EXPECT_EQ(e.statusCode(), 422);
  EXPECT_EQ(e.code(), "17");
  EXPECT_EQ(e.errors().value("email"), (QStringList{"Неверный e-mail", "5"}));
  EXPECT_TRUE(e.errors().contains("name"));
  EXPECT_TRUE(e.errors().value("name").isEmpty());
}

TEST(ParseApiException, MappingTable) {
  struct Case {
    const char *name;
    TransportFailure failure;
    QString message;
    std::optional<int> status;
  };
  const QString failed = hv::texts::kRequestFailed;
  const Case cases[] = {
      {"object without message",
       {Kind::BadResponse, 404, Json::parse(R"({"code":null})")},
       failed,
       404},
      {"null message", {Kind::BadResponse, 400, Json::parse(R"({"message":null})")}, failed, 400},
      {"numeric message", {Kind::BadResponse, 400, Json::parse(R"({"message":12})")}, "12", 400},
      {"5xx with JSON message",
       {Kind::BadResponse, 500, Json::parse(R"({"message":"Сбой"})")},
       "Сбой",
       500},
      {"HTML 503", {Kind::BadResponse, 503, Json("<html>down</html>")}, failed, 503},
      {"401 without body", {Kind::BadResponse, 401}, failed, 401},
      {"JSON array body", {Kind::BadResponse, 400, Json::parse("[1]")}, failed, 400},
      {"connect time-out", {Kind::ConnectTimeout}, hv::texts::kTimeout, std::nullopt},
      {"send time-out", {Kind::SendTimeout}, hv::texts::kTimeout, std::nullopt},
      {"receive time-out", {Kind::ReceiveTimeout}, hv::texts::kTimeout, std::nullopt},
      {"no connection", {Kind::ConnectionError}, hv::texts::kNoConnection, std::nullopt},
      {"certificate", {Kind::BadCertificate}, failed, std::nullopt},
      {"cancelled", {Kind::Cancel}, failed, std::nullopt},
  };
  for (const auto &c : cases) {
    const auto e = map(c.failure);
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(e.statusCode(), c.status) << c.name;
    EXPECT_FALSE(e.code().has_value()) << c.name;
  }
}

TEST(ParseApiException, ErrorsOfUnreadableShapeGiveUnknownForEveryStatus) {
  for (int status : {400, 422, 500, 503}) {
    const auto e = map(TransportFailure(
        Kind::BadResponse, status, Json::parse(R"({"message":"x","errors":{"f":"not a list"}})")));
    EXPECT_EQ(e.message(), hv::texts::kUnknownAppError) << status;
  }
  // `errors` that is not an object is simply ignored.
  const auto e =
      map(TransportFailure(Kind::BadResponse, 422, Json::parse(R"({"message":"x","errors":[1]})")));
  EXPECT_EQ(e.message(), "x");
  EXPECT_TRUE(e.errors().isEmpty());
}

TEST(ParseApiException, PassesApiExceptionAndMapsOthers) {
  const ApiException own("Сообщение пустое", 0);
  const auto same = hv::parseApiException(std::make_exception_ptr(own));
  EXPECT_EQ(same.message(), own.message());
  EXPECT_EQ(same.statusCode(), 0);
  const auto other = hv::parseApiException(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(other.message(), hv::texts::kUnknownAppError);
  EXPECT_FALSE(other.statusCode());
  EXPECT_EQ(hv::parseApiException(nullptr).message(), hv::texts::kUnknownAppError);
}

}  // namespace
