/*
 * Runs an HTTPS server on the loopback interface inside the test process, with a certificate
 * generated at construction. An accept thread starts one worker thread per connection, and each
 * worker reads requests in a loop, passes the SOAP method name and body to the handler, and sends
 * back the Reply it gets. Workers record calls under mu_, which is also what waitFor() sleeps on.
 * Shutdown uses two signals: stopFd_ wakes threads blocked in poll, and stopCv_ with stop_ wakes
 * those waiting out a delay. The destructor raises both, then joins the threads before it releases
 * the sockets and the TLS context they use.
 */
#include "vsphere/fake_server.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "vsphere/trust.h"

namespace faketest {

namespace {

// A null issuer makes the certificate self-signed: its own subject becomes the issuer name, so
// signer must then be the same key as key. The caller owns the result.
X509* makeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, bool ca, bool san) {
  X509* x = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which the extensions below require.
  X509_set_version(x, 2);
  static long serial = 1;
  // The counter is shared by all calls, so a CA and the leaf made after it get different serials.
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Glimmerfold Test"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    // X509_add_ext stores a copy, so the extension built here still has to be freed.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (san) add(NID_subject_alt_name, issuer ? "DNS:localhost" : "IP:127.0.0.1,DNS:localhost");
  X509_sign(x, signer, EVP_sha256());
  return x;
}

// Loops because SSL_write may take part of the data. An error ends it silently, and the caller is
// not told.
void writeAll(SSL* ssl, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    int n = SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off));
    if (n <= 0) return;
    off += n;
  }
}

}  // namespace

std::string envelope(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
         "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>" +
         inner + "</soapenv:Body></soapenv:Envelope>";
}

// A type of "NotFound" gives a NotFoundFault element with xsi:type "NotFound". The arguments are
// inserted unescaped, so they must already be valid XML text or markup.
Reply fault(const std::string& type, const std::string& faultString, const std::string& detailXML) {
  Reply r;
  r.status = 500;
  r.body = envelope("<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + faultString +
                    "</faultstring><detail><" + type + "Fault xmlns=\"urn:vim25\" xsi:type=\"" + type + "\">" +
                    detailXML + "</" + type + "Fault></detail></soapenv:Fault>");
  return r;
}

Server::Server(Handler h, bool withCA) : h_(std::move(h)) {
  // A client that gives up mid-answer must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = nullptr;
  if (withCA) {
    EVP_PKEY* caKey = EVP_RSA_gen(2048);
    X509* ca = makeCert(caKey, caKey, nullptr, "Glimmerfold Test CA", true, false);
    cert = makeCert(key, caKey, ca, "127.0.0.1", false, true);
    // The process id and the object's address keep the files of servers alive at the same time
    // apart.
    caFile_ = (std::filesystem::temp_directory_path() / ("gf-test-ca-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(reinterpret_cast<uintptr_t>(this)) + ".pem"))
                  .string();
    FILE* f = std::fopen(caFile_.c_str(), "w");
    PEM_write_X509(f, ca);
    std::fclose(f);
    X509_free(ca);
    EVP_PKEY_free(caKey);
  } else {
    cert = makeCert(key, key, nullptr, "fake vCenter", false, true);
  }
  fingerprint_ = vsphere::Fingerprint(cert);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to the certificate and key, so the local ones can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listen_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the kernel picks a free one, and getsockname reads it back for
  // server().
  bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(listen_, 64);
  // Nothing reads this eventfd, so a single write leaves it readable for every thread that polls
  // it, now or later.
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  accept_ = std::thread([this] {
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents & POLLIN) break;
      if (!(p[0].revents & POLLIN)) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      // Counted before the TLS handshake, so a client that rejects the certificate still adds one.
      connections_++;
      std::lock_guard lk(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

Server::~Server() {
  {
    // Setting the flag under the lock keeps a worker from testing it, then missing the notify just
    // before it sleeps.
    std::lock_guard lk(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  uint64_t one = 1;
  (void)!write(stopFd_, &one, sizeof one);
  // Joined first, so no worker can be added once the list is swapped out below.
  if (accept_.joinable()) accept_.join();
  std::vector<std::thread> ws;
  {
    // The threads are moved out and joined without mu_, because a worker needs that lock to record
    // its call.
    std::lock_guard lk(mu_);
    ws.swap(workers_);
  }
  for (auto& t : ws) t.join();
  close(listen_);
  close(stopFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  if (!caFile_.empty()) std::filesystem::remove(caFile_);
}

std::vector<std::string> Server::methods() {
  std::lock_guard lk(mu_);
  return methods_;
}

std::vector<std::string> Server::heads() {
  std::lock_guard lk(mu_);
  return heads_;
}

bool Server::waitFor(const std::string& method, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // Recounts the whole history on each wake, so calls made before the wait count too, and n of 0
  // succeeds at once.
  return called_.wait_for(
      lk, timeout, [&] { return static_cast<size_t>(std::count(methods_.begin(), methods_.end(), method)) >= n; });
}

void Server::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string buf;
    char chunk[16384];
    while (!stop_) {
      // One request: headers, then Content-Length bytes.
      size_t headerEnd;
      while ((headerEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        // Bytes already decrypted inside the SSL object do not make the socket readable, so
        // polling while some are pending could block with data at hand.
        if (SSL_pending(ssl) == 0) {
          pollfd p[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
          if (poll(p, 2, -1) < 0) continue;
          // Leaves the inner loop with headerEnd still npos, which the check below turns into the
          // end of the connection.
          if (p[1].revents & POLLIN) break;
        }
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) goto done;
        buf.append(chunk, n);
      }
      if (headerEnd == std::string::npos) break;
      {
        std::string head = buf.substr(0, headerEnd);
        size_t clen = 0;
        for (size_t pos = 0; pos < head.size();) {
          size_t eol = head.find("\r\n", pos);
          std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
          if (strncasecmp(line.c_str(), "content-length:", 15) == 0) clen = std::stoul(line.substr(15));
          if (eol == std::string::npos) break;
          pos = eol + 2;
        }
        // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and a length of 50, the request
        // is complete at 154 bytes. Anything beyond stays in buf for the next round.
        while (buf.size() < headerEnd + 4 + clen) {
          int n = SSL_read(ssl, chunk, sizeof chunk);
          if (n <= 0) goto done;
          buf.append(chunk, n);
        }
        std::string body = buf.substr(headerEnd + 4, clen);
        buf.erase(0, headerEnd + 4 + clen);
        std::string method;
        auto b = body.find("<soapenv:Body><");
        if (b != std::string::npos) {
          // The searched text is 15 characters long, so start is the first letter of the element
          // name: "<Login xmlns=..." gives "Login". Without a match the method stays empty.
          auto start = b + 15;
          method = body.substr(start, body.find_first_of(" >", start) - start);
        }
        // Runs on the connection's own thread with no lock held, so handlers must cope with
        // concurrent calls when a test opens several connections.
        Reply r = h_(method, body);
        // Recorded once the handler has seen it, so that a test woken by the
        // call also sees what the handler did.
        {
          std::lock_guard lk(mu_);
          methods_.push_back(method);
          heads_.push_back(head);
        }
        called_.notify_all();
        // A long delay must not hold up the server's end: the wait ends
        // when the server stops.
        if (r.delayMs) {
          std::unique_lock lk(stopMu_);
          if (stopCv_.wait_for(lk, std::chrono::milliseconds(r.delayMs), [this] { return stop_.load(); })) break;
        }
        std::string resp = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Status") +
                           "\r\nContent-Type: text/xml; charset=utf-8\r\n";
        // Takes precedence over trickleMs when both are set.
        if (r.chunked) {
          // Chunks small enough that elements and texts are split between them.
          resp += "Transfer-Encoding: chunked\r\n" + r.extraHeaders + "\r\n";
          constexpr size_t kChunk = 97;
          for (size_t off = 0; off < r.body.size(); off += kChunk) {
            std::string piece = r.body.substr(off, kChunk);
            char size[16];
            // Chunk sizes are hexadecimal: a 200-byte body goes out as chunks of 61, 61 and 6,
            // that is 97, 97 and 6 bytes.
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            resp += size + piece + "\r\n";
          }
          resp += "0\r\n\r\n";
        } else if (r.trickleMs) {
          // The full length is announced up front, so the client keeps waiting for the rest of the
          // body.
          writeAll(ssl, resp + "Content-Length: " + std::to_string(r.body.size()) + "\r\n" + r.extraHeaders + "\r\n");
          std::unique_lock lk(stopMu_);
          for (char c : r.body) {
            // Waits before each byte, so 500 bytes at 10 ms take at least 5 seconds.
            if (stopCv_.wait_for(lk, std::chrono::milliseconds(r.trickleMs), [this] { return stop_.load(); })) break;
            if (SSL_write(ssl, &c, 1) <= 0) break;
          }
          break;  // the client gave up on it
        } else {
          resp += "Content-Length: " + std::to_string(r.body.size()) + "\r\n" + r.extraHeaders + "\r\n" + r.body;
        }
        writeAll(ssl, resp);
      }
    }
  }
done:
  SSL_shutdown(ssl);
  SSL_free(ssl);
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
  close(fd);
}

}  // namespace faketest
