// Failing writes into the sound server's streams, for tests that check a failed write
// reaches the player. pulse_write_faults.cpp interposes the client library's calls in
// the test executable; they pass through unless a fault is set.
#pragma once

namespace varnalo::test {

enum class PulseWriteFault { None, BeginWrite, Write };

// Makes the named call fail while it lives, then lets it pass again.
class PulseWriteFaults {
 public:
  explicit PulseWriteFaults(PulseWriteFault fault);
  ~PulseWriteFaults();
  PulseWriteFaults(const PulseWriteFaults&) = delete;
  PulseWriteFaults& operator=(const PulseWriteFaults&) = delete;

  // How many calls have failed since this was made.
  int failed() const;
};

}  // namespace varnalo::test
