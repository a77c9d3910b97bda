/*
 * Runs HTTP GETs through each proxy type, with the in-test server standing in for the proxy, and
 * checks the handshake bytes of each type byte for byte. Each test picks a proxy type with
 * use_proxy, starts a get, waits on server() until the expected number of bytes has arrived, then
 * answers by hand. After the handshake, the same plain request bytes (kRequest) must follow on the
 * same connection. Refusals, malformed replies and a refused proxy connection map to fixed error
 * texts.
 */
#include <gtest/gtest.h>

#include "http/http_request.h"
#include "foundation/version.h"
#include "http/http_test_util.h"
#include "net/ipv4.h"
#include "platform/net_errors.h"

namespace cx::testing {
namespace {

// The in-test server plays the proxy; the target is 10.1.2.3:8080, which is
// never dialled.
class HttpProxyTest : public HttpFixture {
 protected:
  // Copies the loop's config and changes only the proxy fields. A port of 0 means the in-test
  // listener, so the proxy is this fixture's server.
  void use_proxy(ProxyType type, uint16_t port = 0) {
    NetConfig c = loop.net_config();
    c.proxy_type = type;
    c.proxy_host = "127.0.0.1";
    c.proxy_port = port ? port : listener.bound_port();
    loop.set_net_config(c);
  }
  static std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
  }
  static constexpr const char* kUrl = "http://10.1.2.3:8080/ann?x=1";
  // The exact request the client must send once a tunnel is up. Its length is added to the
  // handshake length so server() waits for the whole request.
  inline static const std::string kRequest = "GET /ann?x=1 HTTP/1.1\r\nHost: 10.1.2.3:8080\r\nUser-Agent: Corvexia/" +
                                             std::string(kVersion) + "\r\nAccept-Encoding: gzip\r\n\r\n";
  static constexpr const char* kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
};

TEST_F(HttpProxyTest, Socks4) {
  use_proxy(ProxyType::kSocks4);
  get(kUrl);
  RecordingSocket* s = server(0, 9);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(received(), bytes({4, 1, 0x1F, 0x90, 10, 1, 2, 3, 0}));
  // A status byte of 90 grants the request, and the tunnel is open from here.
  send(s, bytes({0, 90, 0, 0, 0, 0, 0, 0}));
  ASSERT_NE(server(0, 9 + std::string(kRequest).size()), nullptr);
  EXPECT_EQ(received().substr(9), kRequest);
  send(s, kReply);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "");
  EXPECT_EQ(result->body, "ok");
}

TEST_F(HttpProxyTest, Socks5) {
  use_proxy(ProxyType::kSocks5);
  get(kUrl);
  RecordingSocket* s = server(0, 3);
  ASSERT_NE(s, nullptr);
  // SOCKS5 greeting with one method offered, "no authentication". The connect request that follows
  // is 10 bytes, giving the 13 waited for next.
  EXPECT_EQ(received(), bytes({5, 1, 0}));
  send(s, bytes({5, 0}));
  ASSERT_NE(server(0, 13), nullptr);
  EXPECT_EQ(received().substr(3), bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x1F, 0x90}));
  send(s, bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}));
  ASSERT_NE(server(0, 13 + std::string(kRequest).size()), nullptr);
  EXPECT_EQ(received().substr(13), kRequest);
  send(s, kReply);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(result->body, "ok");
}

TEST_F(HttpProxyTest, HttpConnectAndPlainProxy) {
  use_proxy(ProxyType::kHttpConnect);
  get(kUrl);
  RecordingSocket* s = server(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(received(), "CONNECT 10.1.2.3:8080 HTTP/1.0\r\n\r\n");
  send(s, "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n");
  // 34 is the length of the CONNECT line plus its blank line.
  ASSERT_NE(server(0, 34 + std::string(kRequest).size()), nullptr);
  EXPECT_EQ(received().substr(34), kRequest);
  send(s, kReply);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(result->body, "ok");

  // The plain proxy gets the whole URL as target, and the host is not looked up.
  use_proxy(ProxyType::kHttp);
  get("http://tracker.invalid:8080/ann?x=1");
  // The second get opens a second accepted connection, hence index 1.
  s = server(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(received(1),
            "GET http://tracker.invalid:8080/ann?x=1 HTTP/1.1\r\nHost: tracker.invalid:8080\r\n"
            "User-Agent: Corvexia/" + std::string(kVersion) + "\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_TRUE(resolver.asked.empty());
  send(s, kReply);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(result->body, "ok");
}

TEST_F(HttpProxyTest, RefusalsAndBadReplies) {
  struct Case {
    ProxyType type;
    std::string reply;
    std::string error;
  } cases[] = {
      {ProxyType::kSocks4, bytes({0, 91, 0, 0, 0, 0, 0, 0}), "Bad proxy reply"},
      {ProxyType::kSocks4, bytes({5, 90, 0, 0, 0, 0, 0, 0}), "Bad proxy reply"},
      {ProxyType::kSocks5, bytes({5, 0xFF}), "Bad proxy reply"},
      {ProxyType::kSocks5, bytes({5, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "Bad proxy reply 2"},
      {ProxyType::kSocks5, bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "Proxy connect error 5"},
      {ProxyType::kHttpConnect, "HTTP/1.0 504 Gateway Timeout\r\n\r\n", "Proxy connect error 504"},
      {ProxyType::kHttpConnect, "HTTP/1.0 403 Forbidden\r\n\r\n", "Bad proxy reply 2"},
      {ProxyType::kHttpConnect, "HTTP/1.0 200\r\n\r\n", "Bad proxy reply"},
      {ProxyType::kHttpConnect, "SSH-2.0-OpenSSH_9.2\r\n", "Bad proxy reply"},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    use_proxy(c.type);
    get(kUrl);
    // Each case opens a new connection, so the index counts up. Waiting for one byte makes sure
    // the client has started its handshake before the reply arrives.
    RecordingSocket* s = server(index++, 1);
    ASSERT_NE(s, nullptr);
    send(s, c.reply);
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), c.error);
  }
}

TEST_F(HttpProxyTest, ProxyConnectionErrorsAreMarked) {
  // Listening and then closing frees a port on which nothing answers, so the dial to the proxy is
  // refused.
  ListenSocket& closed = listen(sink);
  const uint16_t dead = closed.bound_port();
  closed.close(false);
  use_proxy(ProxyType::kSocks5, dead);
  get(kUrl);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(result->error, u"Proxy error: " + net_error_text(kNetConnectionRefused));

  // Errors after the handshake are the target's, not the proxy's.
  use_proxy(ProxyType::kSocks4);
  get(kUrl);
  // The refused attempt was never accepted, so this SOCKS4 connection is accepted entry 0.
  RecordingSocket* s = server(0, 9);
  ASSERT_NE(s, nullptr);
  send(s, bytes({0, 90, 0, 0, 0, 0, 0, 0}));
  // A few passes let the client take the grant and send its request before the close.
  run_until([] { return false; }, 3);
  s->close_graceful();
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "connection closed by peer");
}

}  // namespace
}  // namespace cx::testing
