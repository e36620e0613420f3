#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace velmora::engine {
class VelmoraDB;
}

namespace velmora::python {

// A new number for a database: the databases of the process are numbered
// from 1 and no number is used twice (an address is, once a database is gone).
inline uint64_t next_database_serial() noexcept {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The `db` field of VelmoraDB, cloned into every Transaction, asynchronous
// query and adapter object made from it: a reference-counted handle to one
// engine database behind the handle's lock. The engine database guards its own
// state, so the lock is only ever taken in shared mode: a shared hold never
// waits, the same thread may hold it again (user code run by a conversion can
// call back into the module), and it never orders against the interpreter
// lock or the engine's locks. The engine database is dropped, and so closed,
// with the last clone.
class DatabaseHandle {
  struct State {
    explicit State(std::shared_ptr<engine::VelmoraDB> d) : db(std::move(d)) {}
    std::shared_ptr<engine::VelmoraDB> db;
    std::atomic<uint32_t> holders{0};
    const uint64_t serial = next_database_serial();
  };

 public:
  explicit DatabaseHandle(std::shared_ptr<engine::VelmoraDB> db)
      : state_(std::make_shared<State>(std::move(db))) {}

  // A shared hold of the lock for the length of a call, giving access to the
  // database. Copies of the engine pointer (for a session, a job) can be
  // taken from it.
  class SharedHold {
   public:
    explicit SharedHold(const DatabaseHandle& handle) noexcept : state_(handle.state_.get()) {
      state_->holders.fetch_add(1, std::memory_order_acquire);
    }
    ~SharedHold() { state_->holders.fetch_sub(1, std::memory_order_release); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

    engine::VelmoraDB& operator*() const noexcept { return *state_->db; }
    engine::VelmoraDB* operator->() const noexcept { return state_->db.get(); }
    const std::shared_ptr<engine::VelmoraDB>& shared() const noexcept { return state_->db; }

   private:
    State* state_;
  };

  SharedHold hold() const noexcept { return SharedHold(*this); }

  // The engine database, to tell databases apart (null for a moved-from handle).
  const engine::VelmoraDB* identity() const noexcept { return state_ ? state_->db.get() : nullptr; }

  // The database's number in this process, the same in every clone: the
  // nodes and edges it hands out carry it, so that two of them compare equal
  // only when they come from the same database (0 for a moved-from handle).
  uint64_t serial() const noexcept { return state_ ? state_->serial : 0; }

  // True when no other clone of this handle exists, so that dropping it drops
  // (and closes) the engine database.
  bool last_clone() const noexcept { return state_ && state_.use_count() == 1; }

  // Shared holds in progress, in any thread (for tests and assertions).
  uint32_t holders() const noexcept { return state_->holders.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::python
