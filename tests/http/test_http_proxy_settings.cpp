#include <gtest/gtest.h>

#include "config/settings.h"
#include "http/http_proxy_settings.h"

namespace cx {
namespace {

TEST(ProxySettings, TypeHostAndPortFromTheTwoSettings) {
  struct Case {
    std::u16string proxy;
    int type;
    ProxyType want_type;
    std::string host;
    uint16_t port;
  } cases[] = {
      {u"", 2, ProxyType::kNone, "", 8000},
      {u"127.0.0.1:1080", 1, ProxyType::kSocks5, "127.0.0.1", 1080},
      {u"proxy.lan", 0, ProxyType::kSocks4, "proxy.lan", 8000},
      {u"proxy.lan:3128", 3, ProxyType::kHttp, "proxy.lan", 3128},
      {u"proxy.lan:99999", 2, ProxyType::kHttpConnect, "proxy.lan", 8000},
      {u"proxy.lan:x", 2, ProxyType::kHttpConnect, "proxy.lan", 8000},
  };
  for (const Case& c : cases) {
    Settings s;
    ASSERT_TRUE(s.set_text(SettingId::kProxy, c.proxy));
    ASSERT_TRUE(s.set_int(SettingId::kProxyType, c.type));
    NetConfig config;
    config.proxy_host = "stale";
    apply_proxy_settings(s, config);
    EXPECT_EQ(config.proxy_type, c.want_type);
    EXPECT_EQ(config.proxy_host, c.host);
    EXPECT_EQ(config.proxy_port, c.port);
  }
}

}  // namespace
}  // namespace cx
