// Registry of the terminal views' "give the terminal back" hooks.
#include "cli/review/restore_hook.h"

#include <mutex>
#include <utility>
#include <vector>

namespace varnalo::cli::review {
namespace {

struct Entry {
  std::uint64_t id;
  std::function<void()> restore;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  // Never destroyed: a terminate handler may still run while static objects go away.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

RestoreHook::RestoreHook(std::function<void()> restore) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  id_ = r.next_id++;
  r.entries.push_back(Entry{id_, std::move(restore)});
}

RestoreHook::~RestoreHook() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  std::erase_if(r.entries, [this](const Entry& e) { return e.id == id_; });
}

void run_restore_hooks() noexcept {
  std::vector<Entry> taken;
  {
    Registry& r = registry();
    // A thread that broke an invariant while registering must not wedge the handler.
    std::unique_lock lock(r.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    taken.swap(r.entries);
  }
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    try {
      it->restore();
    } catch (...) {
    }
  }
}

}  // namespace varnalo::cli::review
