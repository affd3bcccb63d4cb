#include "devhost/exchange_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devhost {
namespace {

constexpr const char* kRefresh = "rt-5f2a9c0e";
constexpr const char* kJwt = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJwMSJ9.c2lnbmF0dXJl";

TEST(MaskBody, HidesEverySecretAndKeepsTheRest) {
  struct Row {
    const char* name;
    const char* content_type;
    std::string body;
    std::string masked;
  };
  const std::string jwt = kJwt;
  const Row rows[] = {
      {"form fields by name", "application/x-www-form-urlencoded",
       "grant_type=password&username=demo&password=hunter%32&client_assertion=abc.def",
       "grant_type=password&username=demo&password=(masked, 9 bytes)&client_assertion=(masked, 7 "
       "bytes)"},
      {"a name written with escapes", "application/x-www-form-urlencoded", "pass%77ord=abc&x=1",
       "pass%77ord=(masked, 3 bytes)&x=1"},
      {"refresh grant", "application/x-www-form-urlencoded; charset=utf-8",
       std::string("grant_type=refresh_token&refresh_token=") + kRefresh,
       "grant_type=refresh_token&refresh_token=(masked, 11 bytes)"},
      {"token answer", "application/json",
       std::string(R"({"access_token":")") + jwt + R"(","refresh_token":")" + kRefresh +
           R"(","expires_in":600,"token_type":"Bearer","scope":"openid"})",
       R"j({"access_token":"(masked, 50 bytes)","refresh_token":"(masked, 11 bytes)",)j"
       R"("expires_in":600,"token_type":"Bearer","scope":"openid"})"},
      {"a signed token under any name, nested", "application/json",
       std::string(R"({"data":[{"note":")") + jwt + R"("}],"grant_types":["refresh_token"]})",
       R"j({"data":[{"note":"(masked, 50 bytes)"}],"grant_types":["refresh_token"]})j"},
      {"JSON without a content type", "", R"({"password":"x","user":"demo"})",
       R"j({"password":"(masked, 1 bytes)","user":"demo"})j"},
      {"plain text without secrets", "text/plain", "service unavailable", "service unavailable"},
      {"plain text naming a token", "text/html", "<p>access_token=abc</p>",
       "(23 bytes withheld: they may hold a secret)"},
      {"broken JSON naming a token", "application/json", R"({"refresh_token":"abc)",
       "(21 bytes withheld: they may hold a secret)"},
      {"plain text holding a bare signed token", "text/plain", "bad: " + jwt,
       "(55 bytes withheld: they may hold a secret)"},
      {"empty", "application/json", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskBody(row.body, row.content_type), row.masked);
  }
}

TEST(MaskUrl, HidesSecretQueryValuesOnlyWhichIsSecretNamesSay) {
  EXPECT_EQ(MaskUrl("https://sso.example/userinfo?id_token=abc&x=1#top"),
            "https://sso.example/userinfo?id_token=(masked, 3 bytes)&x=1#top");
  EXPECT_EQ(MaskUrl("https://sso.example/.well-known/openid-configuration"),
            "https://sso.example/.well-known/openid-configuration");
  std::string secret;
  for (const char* name :
       {"password", "client_secret", "client_assertion", "refresh_token", "accessToken", "id_token",
        "token", "Authorization", "Cookie", "code", "username", "token_type", "expires_in", "scope",
        "content-type", "token_endpoint", "grant_type"}) {
    secret += IsSecretName(name) ? '1' : '0';
  }
  EXPECT_EQ(secret, "11111111110000000");
}

TEST(ExchangeLog, KeepsAndAnnouncesEachExchangeMaskedInOrderAndOnlyTheNewestLongBodiesCut) {
  EventHub hub;
  auto listener = hub.Listen();
  ExchangeLog log(&hub);

  const std::string form = std::string("grant_type=refresh_token&refresh_token=") + kRefresh;
  const std::string bearer = std::string("Bearer ") + kJwt;
  const HostHeaderPair headers[] = {{"Authorization", bearer.c_str()},
                                    {"Content-Type", "application/x-www-form-urlencoded"}};
  HostHttpRequest request{kHostMethodPost,
                          "http://127.0.0.1:9/token",
                          headers,
                          2,
                          form.data(),
                          static_cast<std::uint32_t>(form.size()),
                          0,
                          0};
  const HttpExchange answer{true,
                            200,
                            {{"content-type", "application/json"}, {"set-cookie", "sid=42"}},
                            std::string(R"({"access_token":")") + kJwt + R"("})",
                            {}};
  log.Record(request, answer, std::chrono::milliseconds(12));
  request.body = nullptr;
  request.bodyLength = 0;
  log.Record(request, HttpExchange{false, 0, {}, {}, "Connection refused"},
             std::chrono::milliseconds(1));

  const std::string kept = log.Json();
  for (const char* secret : {kRefresh, kJwt, "sid=42"}) {
    EXPECT_EQ(kept.find(secret), std::string::npos) << secret;
  }
  for (const char* part : {R"j(["Authorization","Bearer (masked, 50 bytes)"])j", R"("status":200,)",
                           R"("status":0,"error":"Connection refused")"}) {
    EXPECT_NE(kept.find(part), std::string::npos) << part;
  }
  EXPECT_LT(kept.find(R"("id":1,)"), kept.find(R"("id":2,)"));

  std::string frames, frame;
  bool closed = false;
  while (hub.Next(*listener, frame, std::chrono::milliseconds(0), closed)) frames += frame;
  EXPECT_TRUE(frames.starts_with("event: DevhostExchange\ndata: {\"id\":1,")) << frames;
  EXPECT_NE(frames.find("event: DevhostExchange\ndata: {\"id\":2,"), std::string::npos);
  EXPECT_EQ(frames.find(kRefresh), std::string::npos);

  // The newest are kept; a body is shown whole up to kMaxBodyShown bytes, a longer one cut there.
  const std::string shown(ExchangeLog::kMaxBodyShown, 'x');
  for (std::size_t i = 0; i < ExchangeLog::kKept + 5; ++i) {
    const bool last = i + 1 == ExchangeLog::kKept + 5;
    log.Record(request,
               HttpExchange{true, 200, {}, shown + (last ? std::string(100, 'x') : ""), {}},
               std::chrono::milliseconds(0));
  }
  const std::string newest = log.Json();
  EXPECT_EQ(newest.find(R"("id":7,)"), std::string::npos);
  for (const std::string& part : {std::string(R"("id":8,)"), shown + "\"", shown + "... (cut)",
                                  std::string(R"("responseBytes":16484)")}) {
    EXPECT_NE(newest.find(part), std::string::npos) << part.substr(0, 20);
  }
}

}  // namespace
}  // namespace devhost
