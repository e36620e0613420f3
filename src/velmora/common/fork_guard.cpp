#include "velmora/common/fork_guard.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace velmora::common {

namespace {

std::atomic<int> g_pid{static_cast<int>(::getpid())};

}  // namespace

// The guards, ascending by order (equal orders in the order they came). Made
// on first use and never destroyed, so that guards of static objects can
// leave it at any point of the process's exit.
struct ForkGuardList {
  std::mutex mutex;
  ForkGuard* first = nullptr;
  ForkGuard* last = nullptr;

  static ForkGuardList& get() {
    static ForkGuardList* list = [] {
      auto* made = new ForkGuardList();
      ::pthread_atfork(&prepare, &parent, &child);
      return made;
    }();
    return *list;
  }

  void insert(ForkGuard* g) {
    std::lock_guard lock(mutex);
    ForkGuard* after = last;
    while (after && after->order_ > g->order_) after = after->prev_;
    g->prev_ = after;
    g->next_ = after ? after->next_ : first;
    (g->next_ ? g->next_->prev_ : last) = g;
    (after ? after->next_ : first) = g;
  }

  void remove(ForkGuard* g) {
    std::lock_guard lock(mutex);
    (g->prev_ ? g->prev_->next_ : first) = g->next_;
    (g->next_ ? g->next_->prev_ : last) = g->prev_;
  }

  // The list stays locked from before the fork to after it, in both processes.
  static void prepare() {
    ForkGuardList& l = get();
    l.mutex.lock();
    for (ForkGuard* g = l.first; g; g = g->next_) {
      if (g->hooks_.prepare) g->hooks_.prepare(g->target_);
    }
  }
  static void parent() {
    ForkGuardList& l = get();
    for (ForkGuard* g = l.last; g; g = g->prev_) {
      if (g->hooks_.parent) g->hooks_.parent(g->target_);
    }
    l.mutex.unlock();
  }
  static void child() {
    g_pid.store(static_cast<int>(::getpid()), std::memory_order_relaxed);
    ForkGuardList& l = get();
    for (ForkGuard* g = l.last; g; g = g->prev_) {
      if (g->hooks_.child) g->hooks_.child(g->target_);
    }
    l.mutex.unlock();
  }
};

namespace {

// Registered when the library is loaded, before any database can be opened.
const bool g_handlers_registered = (ForkGuardList::get(), true);

}  // namespace

int current_process_id() noexcept {
  (void)g_handlers_registered;
  return g_pid.load(std::memory_order_relaxed);
}

ForkGuard::ForkGuard(int order, void* target, const Hooks& hooks) noexcept
    : order_(order), target_(target), hooks_(hooks) {
  ForkGuardList::get().insert(this);
}

ForkGuard::~ForkGuard() { ForkGuardList::get().remove(this); }

}  // namespace velmora::common
