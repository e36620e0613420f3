#pragma once

#include <new>

namespace velmora::common {

// The id of the calling process, kept current across fork(): the at-fork
// handler below sets it anew in the child, so that reading it costs no
// system call.
int current_process_id() noexcept;

// fork() copies only the thread that calls it. A lock that another thread
// holds at that moment would stay held for ever in the child, and what it
// guards could be half changed there. So the locks that work in a forked
// child can reach carry a ForkGuard: before fork() the forking thread takes
// every one of them, lowest order first, waiting for the threads inside to
// finish what they do under them; afterwards it lets them go again, in the
// parent and in the child. The child starts from the state between two
// critical sections, with every such lock free and no thread it lacks to
// wait for.
//
// Rules for the locks so guarded:
// - A thread holding one waits only for guarded locks of a higher order
//   (RwLock ranks are orders; the other orders are in ForkOrder), and never
//   for the interpreter lock, which the forking thread may hold.
// - No ForkGuard is made or destroyed by a thread holding a guarded lock:
//   the list is locked for the whole fork.
// A lock that guards no state, only a turn (one thread at a time does some
// work), is instead made anew in the child (`reset_in_child`): the work of a
// thread that the child lacks is simply not done there.
enum ForkOrder : int {
  kForkOrderStatementCache = -60,
  kForkOrderTransactions = -50,
  kForkOrderKeptTrees = -40,
  kForkOrderStoreAttachment = -36,
  kForkOrderSnapshotCache = -34,
  kForkOrderReclaimQueue = -30,
  // -1 is RwLock::kUnranked; the store's lock ranks run from 0 up.
  kForkOrderUnranked = 1000,  // unranked RwLocks nest inside nothing known
  // The readers' pins take nothing while held, and are read under the store's
  // locks (a value column's prune and its writers read them under its lock).
  kForkOrderReaderPins = 1500,
  kForkOrderDirectoryLocks = 2000,
  kForkOrderDiagnostics = 3000,
};

class ForkGuard {
 public:
  struct Hooks {
    void (*prepare)(void* target);  // in the parent, before fork(); may be null
    void (*parent)(void* target);   // in the parent, after fork(); may be null
    void (*child)(void* target);    // in the child; may be null
  };

  // Listed from construction to destruction: declare it after what the hooks
  // reach, so that it is made after them and goes before them.
  ForkGuard(int order, void* target, const Hooks& hooks) noexcept;
  ~ForkGuard();
  ForkGuard(const ForkGuard&) = delete;
  ForkGuard& operator=(const ForkGuard&) = delete;

  // Hooks for a standard lock: taken before the fork and let go after it in
  // the parent; made anew in the child, where the thread that took it has
  // another id (a reader-writer lock would take its unlock for a reader's).
  template <class Lock>
  static Hooks lock_hooks() noexcept {
    return Hooks{[](void* p) { static_cast<Lock*>(p)->lock(); }, [](void* p) { static_cast<Lock*>(p)->unlock(); },
                 [](void* p) { new (p) Lock(); }};
  }

 private:
  friend struct ForkGuardList;
  int order_;
  void* target_;
  Hooks hooks_;
  ForkGuard* prev_ = nullptr;
  ForkGuard* next_ = nullptr;
};

// A standard mutex (std::mutex, std::shared_mutex) that forks find free.
template <class Mutex>
class ForkGuardedMutex : public Mutex {
 public:
  explicit ForkGuardedMutex(int order) noexcept
      : guard_(order, static_cast<Mutex*>(this), ForkGuard::lock_hooks<Mutex>()) {}

 private:
  ForkGuard guard_;
};

// A standard mutex that only keeps a turn: made anew in a forked child, where
// the thread holding it does not exist.
template <class Mutex>
class ChildResetMutex : public Mutex {
 public:
  ChildResetMutex() noexcept
      : guard_(kForkOrderUnranked, static_cast<Mutex*>(this),
               ForkGuard::Hooks{nullptr, nullptr, [](void* p) { new (p) Mutex(); }}) {}

 private:
  ForkGuard guard_;
};

}  // namespace velmora::common
