#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "velmora/wal/wal_manager.h"

namespace velmora::wal {
namespace {

// The child appends commit groups {CreateNode g, TxCommit g} from `first` on
// and reports each acknowledged g on the pipe; it never returns.
[[noreturn]] void run_child(const std::string& dir, uint64_t first, int ack_fd) {
  auto opened = WalManager::open(dir);
  if (!opened.ok()) _exit(3);
  for (uint64_t g = first;; ++g) {
    const WalRecord group[] = {CreateNode{NodeId(g), {"Crash"}}, TxCommit{TxId(g)}};
    if (!opened->writer->log_group(group).ok()) _exit(4);
    if (::write(ack_fd, &g, sizeof g) != sizeof g) _exit(5);
  }
}

// Reads every complete ack the pipe holds until it is closed.
std::vector<uint64_t> drain(int fd) {
  std::vector<uint64_t> acks;
  uint64_t g;
  size_t have = 0;
  char* p = reinterpret_cast<char*>(&g);
  for (;;) {
    const ssize_t n = ::read(fd, p + have, sizeof g - have);
    if (n <= 0) break;
    have += size_t(n);
    if (have == sizeof g) {
      acks.push_back(g);
      have = 0;
    }
  }
  return acks;
}

// A real process killed with SIGKILL at random moments: every group it
// acknowledged is found again, in order, after reopening.
TEST(WalCrash, KilledWriterLosesNoAcknowledgedGroup) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_wal_crash_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::mt19937_64 rng(std::random_device{}());
  std::vector<uint64_t> acked_total;
  uint64_t next = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int round = 0; round < 12 && std::chrono::steady_clock::now() < deadline; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_child(dir.string(), next, fds[1]);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::vector<uint64_t> acks = drain(fds[0]);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    acked_total.insert(acked_total.end(), acks.begin(), acks.end());

    auto opened = WalManager::open(dir.string());
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    std::vector<uint64_t> found;
    for (size_t i = 0; i + 1 < opened->records.size(); i += 2) {
      const auto& node = std::get<CreateNode>(opened->records[i]);
      EXPECT_EQ(std::get<TxCommit>(opened->records[i + 1]).tx_id.value, node.id.value);
      found.push_back(node.id.value);
    }
    ASSERT_EQ(opened->records.size() % 2, 0u);
    // Every acknowledged group, and at most the one in flight besides.
    ASSERT_GE(found.size(), acked_total.size());
    ASSERT_LE(found.size(), acked_total.size() + 1);
    EXPECT_TRUE(std::equal(acked_total.begin(), acked_total.end(), found.begin()));
    acked_total = found;
    next = found.empty() ? 0 : found.back() + 1;
  }
  EXPECT_FALSE(acked_total.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::wal
