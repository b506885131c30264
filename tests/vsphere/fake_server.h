// A tiny HTTPS server for transport tests: answers each POST with what the
// handler returns for the SOAP method named in the body. Its certificate is
// made at start: self-signed, or issued by a test CA written to caFile().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faketest {

struct Reply {
  int status = 200;
  std::string body;
  std::string extraHeaders;  // "Name: value\r\n" lines
  int delayMs = 0;           // before the answer; cut short when the server stops
  bool chunked = false;      // sent in small chunks without a length, as vCenter 8's proxy does
  int trickleMs = 0;  // the body sent a byte at a time, this far apart (a tarpit); cut short when the server stops
};

class Server {
 public:
  using Handler = std::function<Reply(const std::string& method, const std::string& body)>;
  // withCA: the leaf is issued by a CA whose certificate is written to caFile().
  explicit Server(Handler h, bool withCA = false);
  ~Server();

  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& fingerprint() const { return fingerprint_; }
  const std::string& caFile() const { return caFile_; }
  int connections() const { return connections_; }
  std::vector<std::string> methods();  // every method called, in order
  std::vector<std::string> heads();    // the header block of every request, in order
  // Waits until the method has been called n times in all (counted once the
  // handler has run, before the answer and its delay); false when the time
  // ran out.
  bool waitFor(const std::string& method, size_t n, std::chrono::milliseconds timeout);

 private:
  void serve(int fd);
  Handler h_;
  int listen_ = -1;
  int port_ = 0;
  std::string fingerprint_;
  std::string caFile_;
  void* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex stopMu_;  // with stopCv_: wakes the delays when the server stops
  std::condition_variable stopCv_;
  int stopFd_ = -1;  // readable once the server stops: wakes every poll
  std::atomic<int> connections_{0};
  std::thread accept_;
  std::mutex mu_;
  std::condition_variable called_;  // with mu_: a method was called
  std::vector<std::thread> workers_;
  std::vector<std::string> methods_;
  std::vector<std::string> heads_;
};

// The SOAP envelope around a response element.
std::string envelope(const std::string& inner);
// A fault reply (HTTP 500).
Reply fault(const std::string& type, const std::string& faultString, const std::string& detailXML = {});

}  // namespace faketest
