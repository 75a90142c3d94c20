#include "platform/http.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

HttpRequest withHeader(const std::string& name, const std::string& value) {
  HttpRequest r;
  r.url = "https://hook.test/x";
  r.headers = {{"Content-Type", "application/json"}, {name, value}};
  return r;
}

TEST(HttpRules, RedirectOfACredentialStaysOnHttpsAndTheSameHost) {
  const HttpRequest bearer = withHeader("Authorization", "Bearer k");
  const HttpRequest apiKey = withHeader("x-api-key", "k");
  const HttpRequest shop = withHeader("X-Shopify-Access-Token", "k");
  const HttpRequest voice = withHeader("XI-API-KEY", "k");
  const HttpRequest plain = withHeader("Accept", "*/*");
  HttpRequest report = withHeader("Content-Type", "application/json");
  report.confidential = true;
  HttpRequest pinned = withHeader("Authorization", "Bearer k");
  pinned.followRedirects = false;
  struct Case {
    const HttpRequest& request;
    const char* from;
    const char* to;
    bool follow;
  } cases[] = {
      {bearer, "https://hook.test/a", "https://hook.test/b", true},
      {bearer, "https://hook.test/a", "https://www.hook.test/b", true},
      {bearer, "https://www.hook.test/a", "https://hook.test/b", true},
      {bearer, "https://HOOK.test/a", "https://hook.TEST:8443/b", true},
      {bearer, "https://hook.test/a", "https://other.test/b", false},
      {bearer, "https://hook.test/a", "https://hook.test.other.test/b", false},
      {bearer, "https://www.hook.test/a", "https://www.other.test/b", false},
      {bearer, "https://hook.test/a", "https://wwwhook.test/b", false},
      {bearer, "https://hook.test/a", "http://hook.test/b", false},
      {bearer, "http://hook.test/a", "https://hook.test/b", false},
      {apiKey, "https://api.test/a", "https://evil.test/b", false},
      {apiKey, "https://api.test/a", "https://www.api.test/b", true},
      {shop, "https://shop.test/a", "https://evil.test/b", false},
      {voice, "https://api.test/a", "http://api.test/b", false},
      {voice, "https://api.test/a", "https://other.test/b", false},
      {voice, "https://api.test/a", "https://api.test/b", true},
      {report, "https://feedback.test/a", "https://other.test/b", false},
      {report, "https://feedback.test/a", "http://feedback.test/b", false},
      {report, "https://feedback.test/a", "https://feedback.test/b", true},
      {plain, "https://a.test/x", "https://b.test/y", true},
      {plain, "https://a.test/x", "http://b.test/y", true},
      {plain, "https://a.test/x", "ftp://a.test/y", false},
      {plain, "https://a.test/x", "file:///etc/passwd", false},
      {pinned, "https://hook.test/a", "https://hook.test/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpRules::mayFollow(c.request, c.from, c.to), c.follow) << c.from << " -> " << c.to;
  }
}

TEST(HttpRules, FollowedRequestKeepsOrDropsItsBodyByStatus) {
  HttpRequest post = withHeader("Authorization", "Bearer k");
  post.method = "POST";
  post.body = "{\"a\":1}";

  for (int status : {301, 302, 303}) {
    const HttpRequest next = HttpRules::redirected(post, status, "https://hook.test/n");
    EXPECT_EQ(next.method, "GET") << status;
    EXPECT_EQ(next.body, "") << status;
    EXPECT_EQ(next.url, "https://hook.test/n");
    EXPECT_EQ(next.headers, (HttpHeaders{{"Authorization", "Bearer k"}})) << status;
  }
  for (int status : {307, 308}) {
    const HttpRequest next = HttpRules::redirected(post, status, "https://hook.test/n");
    EXPECT_EQ(next.method, "POST") << status;
    EXPECT_EQ(next.body, post.body) << status;
    EXPECT_EQ(next.headers, post.headers) << status;
  }
  HttpRequest put = post;
  put.method = "PUT";
  EXPECT_EQ(HttpRules::redirected(put, 302, "https://hook.test/n").method, "PUT");
  EXPECT_EQ(HttpRules::redirected(put, 303, "https://hook.test/n").method, "GET");
  HttpRequest head;
  head.method = "HEAD";
  EXPECT_EQ(HttpRules::redirected(head, 303, "https://hook.test/n").method, "HEAD");
}

TEST(HttpRules, ParsesAndResolvesAddresses) {
  const auto url = HttpRules::parse("https://Hook.Test:8443/x?y=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "hook.test");
  EXPECT_EQ(HttpRules::parse("https://[::1]:9/x")->host, "::1");
  for (const char* bad : {"", "https://", "https:///x", "not a url", "hook.test/x", "https://a b.test/"}) {
    EXPECT_FALSE(HttpRules::parse(bad)) << bad;
  }

  const std::string base = "https://hook.test/a/x?q=1";
  EXPECT_EQ(HttpRules::resolve(base, "/b"), "https://hook.test/b");
  EXPECT_EQ(HttpRules::resolve(base, "c"), "https://hook.test/a/c");
  EXPECT_EQ(HttpRules::resolve(base, "//other.test/p"), "https://other.test/p");
  EXPECT_EQ(HttpRules::resolve(base, "https://www.hook.test/z#frag"), "https://www.hook.test/z");
}

TEST(HttpRules, RefusesRequestsThatCannotGoOutAsGiven) {
  EXPECT_EQ(HttpRules::refusal(withHeader("Authorization", "Bearer k")), std::nullopt);
  EXPECT_EQ(HttpRules::refusal(withHeader("X-Empty", "")), std::nullopt);

  const HttpRequest refused[] = {
      withHeader("Authorization", "Bearer k\r\nX-Injected: 1"),
      withHeader("Authorization", "Bearer k\nX"),
      withHeader("Authorization", std::string("Bearer k\0x", 10)),
      withHeader("Bad Name", "v"),
      withHeader("Bad:Name", "v"),
      withHeader("", "v"),
  };
  for (const auto& r : refused) EXPECT_TRUE(HttpRules::refusal(r)) << r.headers.back().first;

  HttpRequest r;
  for (const char* url : {"ftp://hook.test/x", "file:///etc/passwd", "hook.test", ""}) {
    r.url = url;
    EXPECT_EQ(HttpRules::refusal(r), "That address can't be fetched: only https and http addresses can.") << url;
  }
  r.url = "https://hook.test/";
  r.method = "GET /x HTTP/1.1\r\n";
  EXPECT_TRUE(HttpRules::refusal(r));
}

TEST(HttpRules, EveryCredentialHeaderIsKnownWhateverItsCase) {
  for (const char* name : {"Authorization", "authorization", "X-API-Key", "x-api-key", "X-Shopify-Access-Token",
                           "xi-api-key", "XI-Api-Key"}) {
    EXPECT_TRUE(HttpRules::isCredentialHeader(name)) << name;
  }
  for (const char* name : {"Accept", "Content-Type", "X-API", "xi-api-keys", ""}) {
    EXPECT_FALSE(HttpRules::isCredentialHeader(name)) << name;
  }
}

TEST(HttpResponse, FindsHeadersWithoutCase) {
  HttpResponse r;
  r.headers = {{"Location", "/a"}, {"location", "/b"}, {"X-Other", ""}};
  EXPECT_EQ(r.header("LOCATION"), "/a");
  EXPECT_EQ(r.header("x-other"), "");
  EXPECT_EQ(r.header("missing"), std::nullopt);
}

}  // namespace
}  // namespace tavix
