// The chain of messages behind one error line: outermost context first.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnalo {

// Module errors stay typed (each with its own message()); at the front end they become
// an ErrorChain, with the contexts added as the error travels up.
class ErrorChain {
 public:
  ErrorChain() = default;
  explicit ErrorChain(std::string message) { messages_.push_back(std::move(message)); }

  // Adds an outer context line ("could not write {}", "running review").
  ErrorChain& context(std::string outer) {
    messages_.insert(messages_.begin(), std::move(outer));
    return *this;
  }
  // Adds an inner cause (an OS error text, a parser message).
  ErrorChain& cause(std::string inner) {
    messages_.push_back(std::move(inner));
    return *this;
  }

  const std::vector<std::string>& messages() const { return messages_; }

  // The text after "error: ": the chain joined by ": ".
  std::string joined() const {
    std::string out;
    for (const std::string& m : messages_) {
      if (!out.empty()) out += ": ";
      out += m;
    }
    return out;
  }

 private:
  std::vector<std::string> messages_;
};

}  // namespace varnalo
