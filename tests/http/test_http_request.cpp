#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/language.h"
#include "foundation/text_encoding.h"
#include "http/http_request.h"
#include "foundation/version.h"
#include "http/http_test_util.h"
#include "platform/files.h"
#include "platform/net_errors.h"

namespace cx::testing {
namespace {

using HttpRequestTest = HttpFixture;

constexpr const char* kNoTls = "https:// links cannot be fetched by this build (no TLS); use an http:// link";

TEST_F(HttpRequestTest, RequestTextCarriesHostPortPathAndCredentials) {
  const std::string port = std::to_string(listener.bound_port());
  get("http://user:pass@127.0.0.1:" + port + "/announce?info_hash=%01&x=1");
  RecordingSocket* s = server();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(received(),
            "GET /announce?info_hash=%01&x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nUser-Agent: Corvexia/" + std::string(kVersion) + "\r\nAccept-Encoding: gzip\r\n"
                "Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  send(s, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "");
  EXPECT_EQ(result->body, "hello");
  EXPECT_EQ(completions, 1);
}

TEST_F(HttpRequestTest, NoPathSendsSlashAndNamesAreResolved) {
  resolver.cached["tracker.example"] = kLoopback;
  const std::string port = std::to_string(listener.bound_port());
  get("http://tracker.example:" + port);
  ASSERT_NE(server(), nullptr);
  const std::string head = "GET / HTTP/1.1\r\nHost: tracker.example:" + port + "\r\n";
  EXPECT_EQ(received().substr(0, head.size()), head);
}

TEST_F(HttpRequestTest, BodyFramings) {
  const std::string gz = gzip_of("unpacked body");
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    std::string body;
    std::string error;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcTRAILING", false, "abc", ""},
      {"to end of stream", "HTTP/1.0 200 OK\r\n\r\nuntil close", true, "until close", ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
       false, "Wikipedia", ""},
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                   "\r\n\r\n" + gz,
       false, "unpacked body", ""},
      {"header case and no space", "HTTP/1.1 200 OK\r\ncontent-length:2\r\nX-Other\r\n\r\nok", false, "ok", ""},
      {"error status keeps body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", false, "nope",
       "HTTP Error 404"},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    get(base() + "/x");
    RecordingSocket* s = server(index++);
    ASSERT_NE(s, nullptr);
    if (c.close) {
      send_and_close(s, c.reply);
    } else {
      send(s, c.reply);
    }
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), c.error);
    ASSERT_TRUE(result->body.has_value());
    EXPECT_EQ(*result->body, c.body);
  }
}

TEST_F(HttpRequestTest, BadRepliesEndWithTheirText) {
  const std::string big_header = "X-Pad: " + std::string(7000, 'a') + "\r\n";
  std::string many_headers;
  for (int i = 0; i < 6; ++i) many_headers += big_header;
  const std::string bomb = gzip_of(std::string(300'000, 'z'));
  const std::string liar = gzip_of(std::string(100'000, 'z'), 1000);
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    std::string error;
  } cases[] = {
      {"not http", "ICY 200 OK\r\n\r\n", false, "invalid http reply"},
      {"no status", "HTTP/1.1\r\n\r\n", false, "invalid http reply"},
      {"status line too long", "HTTP/1.1 200 " + std::string(9000, 'x') + "\r\n", false, "invalid http reply"},
      {"header line too long", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(9000, 'x') + "\r\n\r\n", false,
       "invalid http reply"},
      {"headers past 32 KiB", "HTTP/1.1 200 OK\r\n" + many_headers + "\r\n", false, "invalid http reply"},
      {"unreadable length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, "invalid http reply"},
      {"transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
       "invalid transfer encoding"},
      {"chunk size of 9 digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n", false,
       "invalid http reply"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "invalid http reply"},
      {"length above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n", false, "reply too large"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, "connection closed by peer"},
      {"gzip over 256 KiB", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb, true, "cant unzip"},
      {"gzip trailer lies", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + liar, true, "cant unzip"},
      {"gzip garbage", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nnot gzip at all, really", true,
       "cant unzip"},
      {"closed before reply", "", true, "connection closed by peer"},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    get(base() + "/x");
    RecordingSocket* s = server(index++);
    ASSERT_NE(s, nullptr);
    if (c.close) {
      send_and_close(s, c.reply);
    } else {
      send(s, c.reply);
    }
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(completions, static_cast<int>(index));
  }
}

TEST_F(HttpRequestTest, BodiesInMemoryStopAtTheCallersCap) {
  HttpOptions small;
  small.max_body = 1000;
  for (const char* framing : {"eof", "chunked"}) {
    SCOPED_TRACE(framing);
    const size_t index = sink.accepted.size();
    get(base() + "/big", small);
    RecordingSocket* s = server(index);
    ASSERT_NE(s, nullptr);
    if (std::string_view(framing) == "eof") {
      send(s, "HTTP/1.0 200 OK\r\n\r\n" + std::string(600, 'a'));
      send(s, std::string(600, 'b'));
    } else {
      send(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + std::string(600, 'a') + "\r\n");
      send(s, "258\r\n" + std::string(600, 'b') + "\r\n");
    }
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), "reply too large");
  }
}

TEST_F(HttpRequestTest, RedirectsTwiceThenRefuses) {
  const std::string b = base();
  get(b + "/0");
  for (size_t i = 0; i < 3; ++i) {
    RecordingSocket* s = server(i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(received(i).substr(0, 7), "GET /" + std::to_string(i) + " ");
    send(s, "HTTP/1.1 302 Found\r\nLocation: " + b + "/" + std::to_string(i + 1) + "\r\nContent-Length: 0\r\n\r\n");
  }
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "Too many redirects");
  EXPECT_EQ(sink.accepted.size(), 3u);

  // The second hop answers: the body arrives as from the first.
  get(b + "/a");
  send(server(3), "HTTP/1.1 301 Moved\r\nLocation: " + b + "/b\r\n\r\n");
  send(server(4), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "");
  EXPECT_EQ(result->body, "hi");
}

TEST_F(HttpRequestTest, RedirectTargetsThatCouldInjectOrAreRelativeAreRefused) {
  const std::string b = base();
  const std::string locations[] = {"/relative", "HTTPS://elsewhere/", b + "/a\tb", b + "/a%0D%0Aok\x7f"};
  size_t index = 0;
  for (const std::string& loc : locations) {
    SCOPED_TRACE(loc);
    get(b + "/start");
    RecordingSocket* s = server(index++);
    ASSERT_NE(s, nullptr);
    send(s, "HTTP/1.1 302 Found\r\nLocation: " + loc + "\r\n\r\n");
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), loc.starts_with("HTTPS") ? kNoTls : "invalid url");
  }
  EXPECT_EQ(sink.accepted.size(), index);  // no connection was made for any of them
}

TEST_F(HttpRequestTest, UrlsThatAreRefusedBeforeAnyConnection) {
  const std::string port = std::to_string(listener.bound_port());
  const std::string urls[] = {"ftp://127.0.0.1/", "http://", "http://:80/", "http://127.0.0.1:0/",
                          "http://127.0.0.1:99999/", "http://127.0.0.1:" + port + "/a b",
                          "http://127.0.0.1:" + port + "/a\r\nX-Injected: 1",
                          "http://127.0.0.1:" + port + "/\x7f"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    get(url);
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), "invalid url");
  }
  // An https:// address says why it cannot be fetched.
  for (const std::string& url : {"https://127.0.0.1:" + port + "/x.torrent", std::string("Https://host/")}) {
    SCOPED_TRACE(url);
    get(url);
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), kNoTls);
  }
  run_until([] { return false; }, 5);
  EXPECT_TRUE(sink.accepted.empty());
  // Bytes above 0x7F are not line breaks and pass.
  EXPECT_TRUE(parse_http_url("http://h/\xC3\xA9").has_value());
  EXPECT_EQ(parse_http_url("HTTP://u@h:81")->host, "h");
}

TEST_F(HttpRequestTest, ConnectionFailuresAndLookups) {
  get("http://no.such.host/");
  ASSERT_TRUE(run_until([&] { return !resolver.pending.empty(); }));
  resolver.answer("no.such.host", kNetHostNotFound, 0);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "hostname not found");

  // A port nobody listens on.
  ListenSocket& closed = listen(sink);
  const uint16_t dead_port = closed.bound_port();
  closed.close(false);
  get("http://127.0.0.1:" + std::to_string(dead_port) + "/");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(result->error, net_error_text(kNetConnectionRefused));
}

// The failure text a request ends with is what the tracker and download
// lines show: the program's words for a network number come from the string
// table, so a language file's translation replaces them there.
TEST_F(HttpRequestTest, NetworkFailureTextsFollowTheLanguageFile) {
  struct EnglishAfter {
    ~EnglishAfter() { install_default_strings(); }
  } english_after;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cx-http-lang-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const LanguagePaths paths =
      default_language_paths(decode_utf8((dir / "bin/corvexia").string()), decode_utf8((dir / "settings").string()));
  ASSERT_TRUE(create_parent_dirs(paths.override_file));
  ASSERT_TRUE(write_whole_file(paths.override_file,
                               "hostname not found\nRechnername unbekannt\n"
                               "connection closed by peer\nVerbindung vom Gegen\xC3\xBC""ber geschlossen\n"));
  LanguageFiles files(paths, [](std::u16string_view) {});
  ASSERT_TRUE(files.select_language(0));
  std::filesystem::remove_all(dir);

  get("http://no.such.host/");
  ASSERT_TRUE(run_until([&] { return !resolver.pending.empty(); }));
  resolver.answer("no.such.host", kNetHostNotFound, 0);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "Rechnername unbekannt");

  get(base() + "/cut");
  RecordingSocket* s = server(0);
  ASSERT_NE(s, nullptr);
  send_and_close(s, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "Verbindung vom Gegen\xC3\xBC""ber geschlossen");
}

TEST_F(HttpRequestTest, TheResolverHearsWhetherALookedUpAddressAnswered) {
  resolver.cached["tracker.example"] = kLoopback;
  get("http://tracker.example:" + std::to_string(listener.bound_port()) + "/");
  ASSERT_NE(server(), nullptr);
  EXPECT_EQ(resolver.marks, (std::vector<std::pair<uint32_t, bool>>{{kLoopback, true}}));

  resolver.marks.clear();
  ListenSocket& closed = listen(sink);
  const uint16_t dead_port = closed.bound_port();
  closed.close(false);
  get("http://tracker.example:" + std::to_string(dead_port) + "/");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(result->error, net_error_text(kNetConnectionRefused));
  EXPECT_EQ(resolver.marks, (std::vector<std::pair<uint32_t, bool>>{{kLoopback, false}}));
}

TEST_F(HttpRequestTest, IdleCountdownAndAbsoluteDeadline) {
  // A reply held in memory that is not complete after 60 s times out.
  get(base() + "/slow");
  RecordingSocket* s = server(0);
  ASSERT_NE(s, nullptr);
  send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
  pass_seconds(59);
  EXPECT_FALSE(result.has_value());
  pass_seconds(2);
  EXPECT_EQ(error(), "offline (timed out)");

  // A chunk every 15 s keeps a chunked reply alive past 60 s ...
  get(base() + "/chunks");
  s = server(1);
  ASSERT_NE(s, nullptr);
  send(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  for (int i = 0; i < 8; ++i) {
    pass_seconds(15);
    send(s, "1\r\nx\r\n");
    run_until([] { return false; }, 3);
  }
  EXPECT_FALSE(result.has_value()) << error();
  send(s, "0\r\n\r\n");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(result->body, "xxxxxxxx");

  // ... but not past the absolute deadline.
  HttpOptions short_deadline;
  short_deadline.deadline_seconds = 40;
  get(base() + "/trickle", short_deadline);
  s = server(2);
  ASSERT_NE(s, nullptr);
  send(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  for (int i = 0; i < 6 && !result; ++i) {
    pass_seconds(10);
    send(s, "1\r\nx\r\n");
    run_until([] { return false; }, 3);
  }
  EXPECT_EQ(error(), "offline (timed out)");
}

TEST_F(HttpRequestTest, ProgressCountsUpWhileWaiting) {
  std::vector<int> values;
  HttpOptions o;
  o.progress = [&](int v) { values.push_back(v); };
  get(base() + "/p", o);
  RecordingSocket* s = server(0);
  ASSERT_NE(s, nullptr);
  send(s, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcde");
  run_until([] { return false; }, 3);
  pass_seconds(1);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 50);
}

class HttpFileTest : public HttpFixture {
 protected:
  HttpFileTest() : dir(std::filesystem::temp_directory_path() / ("cx_http_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
  }
  ~HttpFileTest() override { std::filesystem::remove_all(dir); }
  std::string read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  HttpOptions to_file(const std::filesystem::path& p) {
    HttpOptions o;
    const std::string s = p.string();
    o.file_path = std::u16string(s.begin(), s.end());
    o.max_body = 64;  // streamed bodies are not held, so the memory cap does not apply
    return o;
  }
  std::filesystem::path dir;
};

TEST_F(HttpFileTest, BodiesGoToTheFileInEveryFraming) {
  const std::string data(5000, 'd');
  const std::string gz = gzip_of(data);
  struct Case {
    const char* name;
    std::string reply;
    bool close;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + data, false},
      {"to end", "HTTP/1.0 200 OK\r\n\r\n" + data, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + data.substr(0, 1000) +
                      "\r\nFA0\r\n" + data.substr(1000) + "\r\n0\r\n\r\n",
       false},
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz, true},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string("out") + std::to_string(index));
    HttpOptions o = to_file(path);
    o.max_body = 1 << 20;  // the gzip case holds its packed body
    get(base() + "/f", o);
    RecordingSocket* s = server(index++);
    ASSERT_NE(s, nullptr);
    if (c.close) {
      send_and_close(s, c.reply);
    } else {
      send(s, c.reply);
    }
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(error(), "");
    EXPECT_FALSE(result->body.has_value());
    EXPECT_EQ(read(path), data);
  }
}

TEST_F(HttpFileTest, AStreamToAFileThatNeverEndsHitsTheDeadline) {
  HttpOptions o = to_file(dir / "slow");
  o.deadline_seconds = 100;
  get(base() + "/f", o);
  RecordingSocket* s = server(0);
  ASSERT_NE(s, nullptr);
  send(s, "HTTP/1.0 200 OK\r\n\r\n");
  // A byte every 10 s keeps pushing the idle timer back.
  for (int i = 0; i < 15 && !result; ++i) {
    pass_seconds(10);
    send(s, "x");
    run_until([] { return false; }, 3);
  }
  EXPECT_EQ(error(), "offline (timed out)");
}

TEST_F(HttpFileTest, FileErrors) {
  get(base() + "/f", to_file(dir / "missing_dir" / "x"));
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "can't open file");
  EXPECT_TRUE(sink.accepted.empty());

  // A full disk, as a file size limit: the write fails.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  get(base() + "/f", to_file(dir / "full"));
  RecordingSocket* s = server(0);
  if (s != nullptr) send(s, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'));
  const bool done = wait_result();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(done);
  EXPECT_EQ(error(), "unable to write to file");
}

TEST_F(HttpRequestTest, CancelledRequestNeverCompletes) {
  HttpRequest& r = get(base() + "/c");
  RecordingSocket* s = server(0);
  ASSERT_NE(s, nullptr);
  http_cancel(r);
  send(s, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  run_until([] { return false; }, 10);
  EXPECT_EQ(completions, 0);
}

}  // namespace
}  // namespace cx::testing
