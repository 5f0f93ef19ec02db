/*
 * Checks the rules that decide which requests a local web server answers, and the helpers around
 * them. A table runs route over method, target, host, origin and a socket flag, and compares the
 * endpoint it picks. The other tests cover splitting and decoding a target, adding the token to
 * links in a page, and the content policies. Link tagging and target parsing belong together: a
 * token encoded into a link must decode to the same text when the request arrives.
 */
#include "framework/web/access.hpp"

#include <gtest/gtest.h>

namespace ambrelle::web {
namespace {

// The port and the token are also written out inside the hosts, origins and targets of the rows,
// so changing either means changing those strings too.
constexpr unsigned short kPort = 4321;
constexpr std::string_view kToken = "0123abcd";

// The name becomes part of the test's name, so it must be unique in the table and made only of
// letters, digits and underscores.
struct RouteCase {
  const char* name;
  RequestFacts request;
  Endpoint expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RouteCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

class Route : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Route, Decides) {
  const RouteCase& c = GetParam();
  EXPECT_EQ(route(c.request, kPort, kToken).endpoint, c.expected);
}

constexpr std::string_view kHost = "127.0.0.1:4321";
constexpr std::string_view kOrigin = "http://127.0.0.1:4321";

INSTANTIATE_TEST_SUITE_P(
    Cases, Route,
    ::testing::Values(
        RouteCase{"DesktopPage",
                  {"GET", "/?token=0123abcd", kHost, std::nullopt, false},
                  Endpoint::DesktopPage},
        RouteCase{"DesktopScript",
                  {"GET", "/desktop.js?token=0123abcd", kHost, std::nullopt, false},
                  Endpoint::DesktopPage},
        RouteCase{"Document",
                  {"GET", "/index.html?window=panel&token=0123abcd", kHost, std::nullopt, false},
                  Endpoint::Document},
        RouteCase{"DocumentScriptSameOrigin",
                  {"GET", "/app.js?token=0123abcd", kHost, kOrigin, false},
                  Endpoint::Document},
        RouteCase{"Head",
                  {"HEAD", "/app.css?token=0123abcd", kHost, std::nullopt, false},
                  Endpoint::Document},
        RouteCase{"LocalhostByName",
                  {"GET", "/?token=0123abcd", "LocalHost:4321", std::nullopt, false},
                  Endpoint::DesktopPage},
        RouteCase{"EncodedToken",
                  {"GET", "/?token=%30123abcd", kHost, std::nullopt, false},
                  Endpoint::DesktopPage},
        RouteCase{"UnknownFile",
                  {"GET", "/secret.txt?token=0123abcd", kHost, std::nullopt, false},
                  Endpoint::NotFound},
        RouteCase{"Bridge",
                  {"GET", "/bridge?window=panel&token=0123abcd", kHost, kOrigin, true},
                  Endpoint::DocumentSocket},
        RouteCase{
            "DesktopSocketOnLocalhost",
            {"GET", "/desktop?token=0123abcd", "localhost:4321", "http://localhost:4321", true},
            Endpoint::DesktopSocket},
        RouteCase{"NoToken", {"GET", "/", kHost, std::nullopt, false}, Endpoint::Forbidden},
        RouteCase{
            "EmptyToken", {"GET", "/?token=", kHost, std::nullopt, false}, Endpoint::Forbidden},
        RouteCase{"WrongToken",
                  {"GET", "/?token=0123abce", kHost, std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{"TokenPrefix",
                  {"GET", "/?token=0123abc", kHost, std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{"TokenLonger",
                  {"GET", "/?token=0123abcdd", kHost, std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{"ForeignHost",
                  {"GET", "/?token=0123abcd", "evil.example:4321", std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{"RebindingName",
                  {"GET", "/?token=0123abcd", "localhost.evil.example:4321", std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{"OtherPort",
                  {"GET", "/?token=0123abcd", "127.0.0.1:4322", std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{"NoPort",
                  {"GET", "/?token=0123abcd", "127.0.0.1", std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{"PaddedPort",
                  {"GET", "/?token=0123abcd", "127.0.0.1:04321", std::nullopt, false},
                  Endpoint::Forbidden},
        RouteCase{
            "NoHost", {"GET", "/?token=0123abcd", "", std::nullopt, false}, Endpoint::Forbidden},
        RouteCase{"ForeignOrigin",
                  {"GET", "/app.js?token=0123abcd", kHost, "http://evil.example", false},
                  Endpoint::Forbidden},
        RouteCase{"NullOrigin",
                  {"GET", "/app.js?token=0123abcd", kHost, "null", false},
                  Endpoint::Forbidden},
        RouteCase{"Post", {"POST", "/?token=0123abcd", kHost, kOrigin, false}, Endpoint::Forbidden},
        RouteCase{"SocketWithoutOrigin",
                  {"GET", "/bridge?window=panel&token=0123abcd", kHost, std::nullopt, true},
                  Endpoint::Forbidden},
        RouteCase{
            "SocketFromAnotherSite",
            {"GET", "/bridge?window=panel&token=0123abcd", kHost, "http://evil.example", true},
            Endpoint::Forbidden},
        RouteCase{"SocketFromTheOtherName",
                  {"GET", "/desktop?token=0123abcd", kHost, "http://localhost:4321", true},
                  Endpoint::Forbidden},
        RouteCase{
            "SocketWithoutToken", {"GET", "/desktop", kHost, kOrigin, true}, Endpoint::Forbidden},
        RouteCase{"BridgeWithoutWindow",
                  {"GET", "/bridge?token=0123abcd", kHost, kOrigin, true},
                  Endpoint::Forbidden}),
    [](const auto& test) { return std::string(test.param.name); });

// When a key repeats, the first value stays, so window is not \"second\". A bare + means a space
// while %2B is a real plus, and a key without = is kept with an empty value.
TEST(ParseTarget, DecodesPathAndQuery) {
  const Target t =
      parse_target("/index.html?window=identify-3-1&token=a%2Bb+c&flag&window=second#/panel");
  EXPECT_EQ(t.path, "/index.html");
  EXPECT_EQ(t.query.at("window"), "identify-3-1");
  EXPECT_EQ(t.query.at("token"), "a+b c");
  EXPECT_EQ(t.query.at("flag"), "");
  // %20 decodes to a space, but zz is not hexadecimal, so that escape stays as it was written.
  EXPECT_EQ(parse_target("/a%20b%zz").path, "/a b%zz");
}

// The slash in the token is encoded as %2F so that it stays within the query value.
TEST(WithTokenLinks, TagsRelativeLinksOnly) {
  EXPECT_EQ(with_token_links(R"(<link href="app.css"><script src="app.js"></script>)", "t/1"),
            R"(<link href="app.css?token=t%2F1"><script src="app.js?token=t%2F1"></script>)");
  // Links with a scheme, a leading slash, only a fragment, a query of their own or no text at all
  // are left alone.
  const std::string untouched =
      R"(<a href="https://x.example/"></a><a href="/abs"></a><a href="#top"></a><a href="a?b=1"></a><a href=""></a>)";
  EXPECT_EQ(with_token_links(untouched, "t"), untouched);
  // The quote never closes, so there is no complete link to tag and the text comes back unchanged.
  EXPECT_EQ(with_token_links(R"(<img src="broken)", "t"), R"(<img src="broken)");
}

// The two policies differ in framing: a page of the same origin may embed the document, while
// nothing may embed the desktop page.
TEST(Policies, AdmitOnlyTheOwnWebSocket) {
  EXPECT_EQ(document_policy("127.0.0.1:4321"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ws://127.0.0.1:4321; frame-ancestors 'self'");
  // The semicolon is part of the search, so it also proves that the source list ends after this
  // one address and that port 9 is not the start of a longer number.
  EXPECT_NE(desktop_policy("localhost:9").find("connect-src ws://localhost:9;"), std::string::npos);
  EXPECT_NE(desktop_policy("localhost:9").find("frame-ancestors 'none'"), std::string::npos);
}

}  // namespace
}  // namespace ambrelle::web
