// The fake Discogs service: cpp-httplib for ordinary answers; faults are written straight
// to the request's socket, found among the process's descriptors by its two ports
// (fake_discogs_sockets.h).
#include "tests/support/fake_discogs.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "tests/support/fake_discogs_sockets.h"

namespace varnalo::test {

using detail::find_connection;
using detail::kNoSocket;
using detail::send_all;
using detail::shut_down;
using detail::wait_for_close;
using detail::wait_until_read;

namespace {

// Answers GET requests on a loopback port from scripts registered under a path or a whole request
// target. The constructor binds the port and starts the listening thread; each request then enters
// handle, which logs it, takes the next scripted answer, runs its hook and delay, and either fills
// httplib's response or writes the bytes to the socket by hand. One mutex covers the scripts, the
// log and the arrival clock, and it is released before hooks, delays and socket writes, so a test
// can script and read meanwhile.
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The status line and headers of an answer written by hand, declaring `content_length`.
std::string raw_head(const FakeAnswer& a, std::size_t content_length) {
  std::ostringstream head;
  head << "HTTP/1.1 " << a.status << ' ' << reason(a.status) << "\r\n"
       << "Content-Type: " << a.content_type << "\r\n"
       << "Content-Length: " << content_length << "\r\n";
  for (const auto& [k, v] : a.headers) head << k << ": " << v << "\r\n";
  // A handwritten answer ends with its connection, and the empty line after this header separates
  // the head from the body.
  head << "Connection: close\r\n\r\n";
  return head.str();
}

// How many bytes of `head` + `body` go out before the hold.
std::size_t hold_offset(FakeAnswer::HoldPoint at, std::string_view head, std::string_view body) {
  switch (at) {
    case FakeAnswer::HoldPoint::BeforeAnything: return 0;
    // The + 2 puts the line's CRLF before the hold: "HTTP/1.1 200 OK" is 15 characters, so the
    // offset is 17.
    case FakeAnswer::HoldPoint::AfterStatusLine: return head.find("\r\n") + 2;
    case FakeAnswer::HoldPoint::AfterHeaders: return head.size();
    case FakeAnswer::HoldPoint::InBody: return head.size() + body.size() / 2;
  }
  return 0;
}

// The bytes of `head` + `body` sent one at a time: [first, second).
std::pair<std::size_t, std::size_t> drip_span(FakeAnswer::Drip part, std::string_view head, std::string_view body) {
  const std::size_t status_end = head.find("\r\n") + 2;
  switch (part) {
    case FakeAnswer::Drip::Nothing: return {0, 0};
    // With a status line of 17 bytes this is [0, 8), the bytes "HTTP/1.1".
    case FakeAnswer::Drip::HalfTheStatusLine: return {0, status_end / 2};
    case FakeAnswer::Drip::StatusLine: return {0, status_end};
    // Starts right after the status line, so it covers the Content-Type line, which raw_head
    // writes first.
    case FakeAnswer::Drip::FirstHeaderLine: return {status_end, head.find("\r\n", status_end) + 2};
    case FakeAnswer::Drip::HalfTheBody: return {head.size(), head.size() + body.size() / 2};
  }
  return {0, 0};
}

// next is the index of the answer to give, and it stops growing at answers.size().
struct Script {
  std::vector<FakeAnswer> answers;
  std::size_t next = 0;
};

}  // namespace

FakeAnswer FakeAnswer::json(std::string body, int status) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The file is read when the answer is built, so an unreadable one throws in the code that scripts
// it, not during a request.
FakeAnswer FakeAnswer::file(const std::filesystem::path& path, std::string content_type) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fake Discogs: cannot read " + path.string());
  FakeAnswer a;
  a.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  a.content_type = std::move(content_type);
  return a;
}

FakeAnswer FakeAnswer::bytes(std::string body, std::string content_type) {
  FakeAnswer a;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

FakeAnswer FakeAnswer::status_only(int status, std::string body) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "text/plain; charset=utf-8";
  return a;
}

// handle finds the connection and shuts it down with nothing written in between.
FakeAnswer FakeAnswer::dropped() {
  FakeAnswer a;
  a.fault = Fault::Drop;
  return a;
}

// The body counts as short only if declared_length exceeds sent.size(): "abc" declared as 10
// leaves the client 7 bytes short when the connection closes.
FakeAnswer FakeAnswer::short_body(std::string sent, std::size_t declared_length, int status) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(sent);
  a.fault = Fault::ShortBody;
  a.declared_length = declared_length;
  return a;
}

FakeAnswer FakeAnswer::stalled_body(std::string sent, std::size_t declared_length, int status) {
  FakeAnswer a = short_body(std::move(sent), declared_length, status);
  a.fault = Fault::Stall;
  return a;
}

FakeAnswer FakeAnswer::redirect(std::string location, int status) {
  FakeAnswer a;
  a.status = status;
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

FakeAnswer& FakeAnswer::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeAnswer& FakeAnswer::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

FakeAnswer& FakeAnswer::when_arrived(std::function<void()> hook) {
  on_arrival = std::move(hook);
  return *this;
}

// Replaces any fault set earlier on this answer, since an answer carries one fault at a time.
FakeAnswer& FakeAnswer::held(HoldPoint where, std::function<void()> hook) {
  fault = Fault::Held;
  held_at = where;
  on_hold = std::move(hook);
  return *this;
}

// held_at is left alone: unless part is Nothing, the end of the dripped span decides where the
// hold falls. A hook set earlier by held() is replaced.
FakeAnswer& FakeAnswer::dripped(Drip part, std::function<void()> each, std::function<void()> hold) {
  fault = Fault::Held;
  drip = part;
  on_drip = std::move(each);
  on_hold = std::move(hold);
  return *this;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

// The request handler and the listening thread both refer to this object, so the thread must be
// joined before it is destroyed.
struct FakeDiscogs::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;

  mutable std::mutex mutex;  // guards scripts, log and stamp
  std::map<std::string, Script, std::less<>> scripts;
  std::vector<RecordedRequest> log;
  std::function<std::chrono::steady_clock::time_point()> stamp = [] { return std::chrono::steady_clock::now(); };

  std::optional<FakeAnswer> next_answer(const std::string& path, const std::string& target) {
    std::lock_guard lock(mutex);
    auto it = scripts.find(target);
    // The whole target is tried first, so a script for "/a?b=1" wins over one for "/a", which
    // still serves the other queries.
    if (it == scripts.end()) it = scripts.find(path);
    if (it == scripts.end() || it->second.answers.empty()) return std::nullopt;
    Script& s = it->second;
    // With two answers, next runs 0, 1, 2 and the index min(next, 1) runs 0, 1, 1, so the second
    // repeats.
    const FakeAnswer& a = s.answers[std::min(s.next, s.answers.size() - 1)];
    if (s.next < s.answers.size()) ++s.next;
    // Returned by value, so a script replaced while this answer is being sent does not disturb it.
    return a;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    {
      std::lock_guard lock(mutex);
      rec.arrival = stamp();
    }
    rec.method = req.method;
    const std::string& target = req.target;
    const auto q = target.find('?');
    rec.path = target.substr(0, q);
    rec.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    // Copied because rec is moved into the log before the path is looked up.
    const std::string path = rec.path;
    {
      std::lock_guard lock(mutex);
      // Logged before an answer is chosen, so unscripted and dropped requests are in the log too,
      // and an arrival hook already finds its own request there.
      log.push_back(std::move(rec));
    }

    std::optional<FakeAnswer> answer = next_answer(path, target);
    if (!answer) {
      res.status = 404;
      res.set_content(R"({"message": "Release not found."})", "application/json");
      return;
    }
    if (answer->on_arrival) answer->on_arrival();
    if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);

    if (answer->fault != FakeAnswer::Fault::None) {
      // The server's end has the listening port as its local port and the client's as its remote
      // one; the same ports swapped give the client's end.
      const detail::Socket fd = find_connection(port, req.remote_port);
      if (fd == kNoSocket) throw std::runtime_error("fake Discogs: connection not found");
      if (answer->fault == FakeAnswer::Fault::ShortBody || answer->fault == FakeAnswer::Fault::Stall) {
        send_all(fd, raw_head(*answer, answer->declared_length));
        send_all(fd, answer->body);
        // Keeps the connection open with the declared body incomplete; returning at once would
        // make this the same as ShortBody.
        if (answer->fault == FakeAnswer::Fault::Stall) wait_for_close(fd);
      } else if (answer->fault == FakeAnswer::Fault::Held) {
        const std::string head = raw_head(*answer, answer->body.size());
        std::size_t cut = hold_offset(answer->held_at, head, answer->body);
        std::size_t drip_from = cut;
        // A dripped part ends where the answer is held.
        if (answer->drip != FakeAnswer::Drip::Nothing) {
          std::tie(drip_from, cut) = drip_span(answer->drip, head, answer->body);
        }
        const std::string whole = head + answer->body;
        const std::string_view all(whole);
        // Everything before the drip goes out in one piece. Without a drip, drip_from equals cut
        // and the loop below sends nothing.
        send_all(fd, all.substr(0, drip_from));
        // The client must run in this process, because its end is looked up among the process's
        // own sockets.
        const detail::Socket client_fd = find_connection(req.remote_port, port);
        if (client_fd == kNoSocket) throw std::runtime_error("fake Discogs: the client's end not found");
        // Each byte waits until the one before it has been read: for the span [0, 8) on_drip runs
        // 8 times, then the wait below covers the last byte before on_hold.
        for (std::size_t i = drip_from; i < cut; ++i) {
          wait_until_read(fd, client_fd);
          if (answer->on_drip) answer->on_drip();
          send_all(fd, all.substr(i, 1));
        }
        wait_until_read(fd, client_fd);
        if (answer->on_hold) answer->on_hold();
        send_all(fd, all.substr(cut));
      }
      // The socket is shut down but not closed, as it still belongs to httplib. Whatever httplib
      // writes for the untouched response after this return no longer reaches the client.
      shut_down(fd);
      return;
    }

    res.status = answer->status;
    for (const auto& [k, v] : answer->headers) res.set_header(k.c_str(), v);
    res.set_content(answer->body, answer->content_type.c_str());
  }
};

FakeDiscogs::FakeDiscogs() : impl_(std::make_unique<Impl>()) {
  detail::ignore_broken_pipes();
  Impl& im = *impl_;
  // One request per connection, so a pair of ports stands for a single request when a fault looks
  // for its socket.
  im.server.set_keep_alive_max_count(1);
  im.server.Get(".*", [&im](const httplib::Request& req, httplib::Response& res) { im.handle(req, res); });
  // Bound before the thread starts, so the port is known once the constructor returns.
  im.port = im.server.bind_to_any_port("127.0.0.1");
  if (im.port <= 0) throw std::runtime_error("fake Discogs: cannot bind 127.0.0.1");
  im.thread = std::thread([&im] { im.server.listen_after_bind(); });
  // Waits at most about 1000 × 2 ms = 2 s for the listener to run, then returns either way.
  for (int i = 0; i < 1000 && !im.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakeDiscogs::~FakeDiscogs() { stop(); }

// The joinable check makes a second call do nothing, so the destructor may follow an explicit
// stop. The log and the port stay readable afterwards.
void FakeDiscogs::stop() {
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

int FakeDiscogs::port() const { return impl_->port; }

std::string FakeDiscogs::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeDiscogs::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

void FakeDiscogs::answer(std::string key, FakeAnswer answer) { answer_sequence(std::move(key), {std::move(answer)}); }

// Replaces the whole script of the key and starts again from its first answer. An empty list makes
// the key answer 404, like an unscripted path.
void FakeDiscogs::answer_sequence(std::string key, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[std::move(key)] = Script{std::move(answers), 0};
}

std::vector<RecordedRequest> FakeDiscogs::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> FakeDiscogs::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t FakeDiscogs::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

// Clears the log alone; the scripts keep their place in their sequences.
void FakeDiscogs::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// The clock is called with the mutex held, so it must not call back into members of this object
// that lock it.
void FakeDiscogs::stamp_arrivals_with(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(impl_->mutex);
  impl_->stamp = std::move(clock);
}

// n requests give n - 1 gaps, and fewer than two give none. Fractions of a millisecond are cut
// off: 1000.9 ms becomes 1000.
std::vector<std::chrono::milliseconds> arrival_gaps(const std::vector<RecordedRequest>& requests) {
  std::vector<std::chrono::milliseconds> gaps;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].arrival - requests[i - 1].arrival));
  }
  return gaps;
}

}  // namespace varnalo::test
