// A small HTTP/1.0 server on 127.0.0.1 for the application tests: it serves
// fixed bodies by path from a thread of its own and counts the requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace cx::testing {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    // The address is zero-initialised, so the port is 0 and the kernel picks a free one, which
    // getsockname reads back.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    // The thread starts only after listen, so run() polls a socket that is already listening.
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackHttpServer() {
    // run() wakes from poll at least every 50 ms and checks stop_, so join returns shortly after
    // the flag is set.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void serve(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> hold(mutex_);
    bodies_[path] = std::move(body);
  }
  int requests(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    // operator[] adds a zero count for a path never requested, so an unseen path reads as 0.
    return counts_[path];
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout or poll error goes round the loop again, which is where stop_ is checked.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // One connection at a time, closed after its reply.
      answer(c);
      ::close(c);
    }
  }
  void answer(int c) {
    std::string request;
    char buf[4096];
    // Reads until the end of the headers or 64 KiB; any body is ignored, and 2 s of silence or a
    // closed connection ends it without a reply.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      const ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) return;
      request.append(buf, static_cast<size_t>(got));
    }
    const size_t start = request.find(' ') + 1;
    // The path is the second word of the request line, so "GET /x HTTP/1.0" gives "/x"; it is
    // counted even when it is answered with 404.
    const std::string path = request.substr(start, request.find(' ', start) - start);
    std::string reply;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++counts_[path];
      const auto it = bodies_.find(path);
      reply = it == bodies_.end()
                  ? std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                  : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) + "\r\n\r\n" +
                        it->second;
    }
    for (size_t sent = 0; sent < reply.size();) {
      // MSG_NOSIGNAL makes a peer that has closed return an error instead of raising SIGPIPE; the
      // loop resends whatever a partial send left over.
      const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> counts_;
};

}  // namespace cx::testing
