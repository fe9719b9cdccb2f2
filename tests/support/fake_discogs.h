// A stand-in for the Discogs web API on 127.0.0.1: scripted answers per path, faults on
// demand, and a log of every request that arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnalo::test {

// One scripted answer.
struct FakeAnswer {
  enum class Fault {
    None,
    Drop,       // the connection closes before any response byte
    ShortBody,  // headers declare `declared_length`, `body` is sent, then the connection closes
    Stall,      // as ShortBody, but then nothing more until the client closes the connection
    Held,       // the whole answer, but from `held_at` on only once `on_hold` has returned
  };
  // Where a held answer stops.
  enum class HoldPoint { BeforeAnything, AfterStatusLine, AfterHeaders, InBody /* half of it sent */ };
  // The part of a held answer sent one byte at a time, the hold following right after it.
  enum class Drip { Nothing, HalfTheStatusLine, StatusLine, FirstHeaderLine, HalfTheBody };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited after arrival, before answering
  std::function<void()> on_arrival;    // run on the server's thread at arrival, before the delay
  Fault fault = Fault::None;
  std::size_t declared_length = 0;
  HoldPoint held_at = HoldPoint::BeforeAnything;
  std::function<void()> on_hold;
  Drip drip = Drip::Nothing;
  std::function<void()> on_drip;

  static FakeAnswer json(std::string body, int status = 200);
  // The file's bytes (a fixture document, an image).
  static FakeAnswer file(const std::filesystem::path& path, std::string content_type = "application/json");
  static FakeAnswer bytes(std::string body, std::string content_type = "application/octet-stream");
  static FakeAnswer status_only(int status, std::string body = {});
  static FakeAnswer dropped();
  static FakeAnswer short_body(std::string sent, std::size_t declared_length, int status = 200);
  static FakeAnswer stalled_body(std::string sent, std::size_t declared_length, int status = 200);
  static FakeAnswer redirect(std::string location, int status = 302);

  FakeAnswer& with_header(std::string name, std::string value);
  FakeAnswer& after(std::chrono::milliseconds wait);
  FakeAnswer& when_arrived(std::function<void()> hook);
  // This answer, stopped at `where` until `hook` returns. The hook runs on the server's
  // thread once the client has read every byte sent before it.
  FakeAnswer& held(HoldPoint where, std::function<void()> hook);
  // This answer with `part` sent one byte at a time, `each` run before every byte once the
  // client has read the byte before; then held as by held() until `hold` returns.
  FakeAnswer& dripped(Drip part, std::function<void()> each, std::function<void()> hold);
};

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // as sent, without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::steady_clock::time_point arrival;

  // The first value of a header, names compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// Starts listening in the constructor and stops in the destructor (or stop()). Every
// answer closes its connection, so each request arrives on a fresh one. Unscripted paths
// get 404 with a small JSON body. Safe to script and read from the test's thread while
// requests arrive.
class FakeDiscogs {
 public:
  FakeDiscogs();
  ~FakeDiscogs();
  FakeDiscogs(const FakeDiscogs&) = delete;
  FakeDiscogs& operator=(const FakeDiscogs&) = delete;

  void stop();

  int port() const;
  std::string base_url() const;                         // "http://127.0.0.1:PORT"
  std::string url(std::string_view path_and_query) const;  // base_url() + path_and_query

  // A key with a '?' matches the whole request target (path and query as sent), any other
  // key the path alone; a whole-target match wins. The same answer every time:
  void answer(std::string key, FakeAnswer answer);
  // One answer per request in order; the last one repeats:
  void answer_sequence(std::string key, std::vector<FakeAnswer> answers);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  void clear_requests();

  // Arrivals are stamped by `clock` from now on, the steady clock's time until then: a
  // client's own clock, so that gaps between arrivals are its waits alone, whatever a
  // loaded machine does to its connections.
  void stamp_arrivals_with(std::function<std::chrono::steady_clock::time_point()> clock);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Gaps between the arrivals of consecutive requests.
std::vector<std::chrono::milliseconds> arrival_gaps(const std::vector<RecordedRequest>& requests);

}  // namespace varnalo::test
