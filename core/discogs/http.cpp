// The curl wrapper: a pool of easy handles (each keeps its connections), one per request
// in flight, so the agent can be shared between threads.
#include "core/discogs/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "core/discogs/sockets.h"

namespace varnalo::core::discogs::detail {

namespace {

// Redirects followed before the request counts as failed.
constexpr long kMaxRedirects = 5;
// Only web addresses may be fetched, also after a redirect: an address taken from release
// data must not read local files or talk other protocols.
constexpr const char* kProtocols = "http,https";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The connections one handle has open, and what they received. curl hands a header over
// only once its line has ended, so a status line sent a byte at a time would look like
// silence; the system's count of each connection's bytes sees every one.
struct Connections {
  std::vector<curl_socket_t> open;
  std::uint64_t closed_received = 0;  // by the connections closed since the handle began
};

std::uint64_t bytes_received(curl_socket_t socket) {
  return socket_bytes_received(static_cast<SocketNumber>(socket));
}

// Grows with every byte any connection of the handle receives, never shrinks.
std::uint64_t bytes_received(const Connections& c) {
  std::uint64_t n = c.closed_received;
  for (const curl_socket_t s : c.open) n += bytes_received(s);
  return n;
}

int on_socket_made(void* user, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Connections*>(user)->open.push_back(socket);
  return CURL_SOCKOPT_OK;
}

// curl calls this in place of closing the socket itself for every connection made while it
// was set, also after a reset or in the handle's cleanup.
int on_socket_close(void* user, curl_socket_t socket) {
  auto& c = *static_cast<Connections*>(user);
  if (const auto it = std::find(c.open.begin(), c.open.end(), socket); it != c.open.end()) {
    c.closed_received += bytes_received(socket);
    c.open.erase(it);
  }
  return close_socket(static_cast<SocketNumber>(socket)) ? 0 : 1;
}

// An easy handle of the pool with the connections it keeps.
struct Handle {
  CURL* curl = nullptr;
  Connections connections;

  Handle() : curl(curl_easy_init()) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Closes the connections through on_socket_close, which needs `connections`.
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

struct Transfer {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  const Connections* connections = nullptr;
  // bytes_received(*connections) as the request went out: what connecting took (a TLS
  // handshake) is no part of the answer, and its time counts as silence.
  std::optional<std::uint64_t> wire_from;
  // Status of the last complete header block that is not a redirect being followed.
  std::optional<std::uint16_t> final_status;
  bool location_in_block = false;
  std::optional<std::uint64_t> cap;
  std::uint64_t received = 0;  // header and body bytes, as curl handed them over
  HttpResponse response;
  std::exception_ptr thrown;  // by a callback of the caller's, carried past curl
};

std::uint16_t current_status(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code > 0 && code < 1000 ? static_cast<std::uint16_t>(code) : 0;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  t.received += line.size();
  if (line.starts_with("HTTP/")) {
    t.location_in_block = false;
  } else if (starts_with_ci(line, "location:")) {
    t.location_in_block = true;
  } else if (line == "\r\n" || line == "\n") {
    const std::uint16_t status = current_status(t.handle);
    const bool followed = status >= 300 && status < 400 && status != 304 && t.location_in_block;
    if (status >= 200 && !followed) t.final_status = status;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  t.received += len;
  if (!t.final_status) t.final_status = current_status(t.handle);
  if (!t.cap) t.cap = t.request->body_cap ? t.request->body_cap(*t.final_status) : UINT64_MAX;
  const std::uint64_t kept = t.response.body.size();
  const std::uint64_t room = *t.cap > kept ? *t.cap - kept : 0;
  if (len > room) {
    t.response.body.append(data, static_cast<size_t>(room));
    t.response.over_cap = true;
    return 0;  // stops the transfer
  }
  t.response.body.append(data, len);
  return len;
}

// Called once a connection is ready for the request, for every request of a redirect chain.
int on_request_ready(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.wire_from) t.wire_from = bytes_received(*t.connections);
  return CURL_PREREQFUNC_OK;
}

int on_xferinfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  HttpProgress progress;
  progress.answer = t.received;
  if (t.wire_from) {
    const std::uint64_t wire = bytes_received(*t.connections);
    if (wire > *t.wire_from) progress.received = wire - *t.wire_from;
  }
  // Where the system counts nothing, the bytes curl handed over still count.
  progress.received = std::max(progress.received, progress.answer);
  try {
    t.request->on_progress(progress);
  } catch (...) {
    t.thrown = std::current_exception();
    return 1;  // stops the transfer; the exception goes on once curl has returned
  }
  return 0;
}

std::optional<std::string> header_value(CURL* handle, const char* name) {
  curl_header* h = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || h == nullptr) return std::nullopt;
  return std::string(h->value);
}

}  // namespace

struct HttpAgent::Impl {
  std::string user_agent;
  std::chrono::milliseconds time_limit;
  std::mutex mutex;  // guards idle
  std::vector<std::unique_ptr<Handle>> idle;

  std::unique_ptr<Handle> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        std::unique_ptr<Handle> h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handle>();
    if (h->curl == nullptr) return nullptr;
    return h;
  }

  void give_back(std::unique_ptr<Handle> h) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(h));
  }
};

HttpAgent::HttpAgent(std::string user_agent, std::chrono::milliseconds time_limit) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->user_agent = std::move(user_agent);
  impl_->time_limit = time_limit;
}

HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

std::expected<HttpResponse, HttpFailure> HttpAgent::get(const HttpRequest& request) const {
  std::unique_ptr<Handle> pooled = impl_->take();
  if (pooled == nullptr) return std::unexpected(HttpFailure{"could not start the HTTP client"});
  CURL* handle = pooled->curl;

  // Options are set afresh for every request; reset keeps the handle's open connections.
  curl_easy_reset(handle);
  const std::string url(request.url);
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.handle = handle;
  t.request = &request;
  t.connections = &pooled->connections;

  curl_slist* headers = nullptr;
  if (request.authorization) {
    const std::string line = "Authorization: " + *request.authorization;
    headers = curl_slist_append(headers, line.c_str());
  }

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, impl_->user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->time_limit.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  // TLS is always verified, against the system's root certificates: curl's default bundle
  // with OpenSSL, the certificate store with Windows' Schannel (the build names no bundle).
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Schannel also asks whether the certificate was revoked, and by default fails where the
  // answer can't be fetched (a network that blocks the revocation lists): a revoked
  // certificate is still refused. OpenSSL checks no revocation and ignores the flag.
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (headers != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, on_socket_made);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &pooled->connections);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, on_socket_close);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &pooled->connections);
  if (request.on_progress) {
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_request_ready);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_xferinfo);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_easy_perform(handle);
  curl_slist_free_all(headers);
  if (t.thrown) {
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    impl_->give_back(std::move(pooled));
    std::rethrow_exception(t.thrown);
  }

  std::expected<HttpResponse, HttpFailure> out;
  if (rc == CURLE_OK || t.final_status) {
    t.response.status = rc == CURLE_OK ? current_status(handle) : *t.final_status;
    t.response.retry_after = header_value(handle, "Retry-After");
    if (rc != CURLE_OK && !t.response.over_cap) {
      t.response.read_error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      t.response.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    }
    out = std::move(t.response);
  } else {
    out = std::unexpected(HttpFailure{errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)),
                                      rc == CURLE_OPERATION_TIMEDOUT});
  }

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  impl_->give_back(std::move(pooled));
  return out;
}

}  // namespace varnalo::core::discogs::detail
