// Graph images against what their work is built on, side by side in one run:
//   write    writing the image of a graph beside writing the same bytes to a
//            file (buffered writes and an fsync)
//   reopen   opening the graph from its image, with a first query, beside
//            opening it by replaying its whole log
//   churn    opening a graph after a million create_edge + delete_edge
//            cycles at one node beside opening the same graph without them
//   lookup   opening the kept shop (from write or reopen with keep) and its
//            first three anchored lookups by property, from an image that
//            lists the equality index of (User, name) beside the same
//            graph's image that lists none (whose lookups read the values
//            twice and build the index on the third)
// The graph has the shape of a shop: users, products, categories, and BOUGHT
// (with a quantity), VIEWED and FOLLOWS edges created interleaved, as events
// come, over skewed choices (a few products and users draw most edges).
//   image_bench [dir] [scale] [parts]
//     dir: where the databases go (default: ./image_bench_data)
//     scale: 1 = 200k users, 50k products, 2M BOUGHT, 3M VIEWED, 1M FOLLOWS (default)
//     parts: any of write,reopen,churn,lookup separated by commas (default:
//            write,reopen,churn); with keep, the databases stay in dir
//            afterwards (shop-image, shop-log, and shop-indexed after lookup)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velmora/engine/database.h"
#include "velmora/engine/graph_image.h"
#include "velmora/wal/file_system.h"
#include "velmora/wal/log_files.h"

namespace {

using namespace velmora;
using common::EdgeId;
using common::NodeId;
using common::Value;
using Clock = std::chrono::steady_clock;

std::string g_root;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median_of(int runs, const std::function<double()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(fn());
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

void report(const char* what, const char* a_name, double a, const char* b_name, double b, const char* unit,
            const char* goal) {
  std::printf("%-52s %-26s %9.3f %s | %-26s %9.3f %s | ratio %6.2f %s (load %.1f)\n", what, a_name, a, unit, b_name, b,
              unit, a / b, goal, load_average());
  std::fflush(stdout);
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<engine::VelmoraDB> open_db(const std::string& path, bool images = true) {
  engine::Config config = engine::Config::defaults();
  config.path = path;
  config.wal_enabled = true;
  config.durability = wal::WalDurability::flush_only();
  config.graph_images = images;
  auto db = engine::VelmoraDB::with_config(config);
  if (!db.ok()) die("open failed: " + db.error().to_string());
  return *db;
}

template <class T>
T ok_or_die(common::Result<T> r) {
  if (!r.ok()) die(r.error().to_string());
  return std::move(r).value();
}

// Zipf-like choice of 0..n-1: small numbers far more often than large ones.
struct Skewed {
  uint64_t n;
  double exponent;
  uint64_t operator()(std::mt19937_64& rng) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return std::min<uint64_t>(n - 1, uint64_t(std::pow(double(n), std::pow(u, exponent))) - 1);
  }
};

struct Shop {
  uint64_t users, products, categories, bought, viewed, follows;
};

Shop shop_of(double scale) {
  auto at = [scale](double n) { return std::max<uint64_t>(1, uint64_t(n * scale)); };
  return Shop{at(200'000), at(50'000), std::max<uint64_t>(1, at(500)), at(2'000'000), at(3'000'000), at(1'000'000)};
}

// Fills `db` with the shop through its direct calls; returns the number of creations.
uint64_t build_shop(engine::VelmoraDB& db, const Shop& s) {
  std::mt19937_64 rng(7);
  uint64_t made = 0;
  std::vector<NodeId> users, products, categories;
  const std::vector<std::string> user{"User"}, product{"Product"}, category{"Category"};
  for (uint64_t i = 0; i < s.categories; ++i) {
    categories.push_back(ok_or_die(db.create_node_with_props(category, {{"name", Value::string("c" + std::to_string(i))}})));
  }
  for (uint64_t i = 0; i < s.products; ++i) {
    const NodeId p = ok_or_die(db.create_node_with_props(
        product, {{"name", Value::string("product " + std::to_string(i))}, {"price", Value::float64(double(rng() % 10000) / 100)}}));
    products.push_back(p);
    ok_or_die(db.create_edge(p, categories[rng() % categories.size()], "IN_CATEGORY"));
  }
  for (uint64_t i = 0; i < s.users; ++i) {
    users.push_back(ok_or_die(db.create_node_with_props(user, {{"name", Value::string("user" + std::to_string(i))}})));
  }
  made += s.categories + 2 * s.products + s.users;
  const Skewed popular_product{s.products, 0.6}, celebrity{s.users, 0.4};
  uint64_t bought = s.bought, viewed = s.viewed, follows = s.follows;
  while (bought + viewed + follows > 0) {
    // The next event, in proportion to what is left of each kind.
    const uint64_t pick = rng() % (bought + viewed + follows);
    const NodeId u = users[rng() % users.size()];
    if (pick < bought) {
      ok_or_die(db.create_edge_with_props(u, products[popular_product(rng)], "BOUGHT",
                                         {{"qty", Value::int64(int64_t(1 + rng() % 5))}}));
      --bought;
    } else if (pick < bought + viewed) {
      ok_or_die(db.create_edge(u, products[popular_product(rng)], "VIEWED"));
      --viewed;
    } else {
      ok_or_die(db.create_edge(u, users[celebrity(rng)], "FOLLOWS"));
      --follows;
    }
    ++made;
  }
  return made;
}

const char* kFirstQuery = "MATCH (p:Product) WHERE p.price > 99.5 RETURN count(p) AS n";

// Opens `dir` and runs the first query: the seconds both took.
double reopen_with_query(const std::string& dir, bool images = true) {
  const auto start = Clock::now();
  auto db = open_db(dir, images);
  auto r = db->execute(kFirstQuery);
  if (!r.ok()) die(r.error().to_string());
  const double t = seconds_since(start);
  if (images) (void)db->close();
  return t;
}

uint64_t dir_bytes(const std::string& dir, std::string_view ending) {
  uint64_t n = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().string().ends_with(ending)) n += f.file_size();
  }
  return n;
}

std::string fresh_dir(const std::string& name) {
  const std::string dir = g_root + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The same bytes written to a new file through 1 MiB writes, then an fsync.
double plain_write(const std::string& path, const std::string& bytes) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("open " + path);
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, size_t{1} << 20));
    if (n <= 0) die("write " + path);
    at += size_t(n);
  }
  if (::fsync(fd) != 0) die("fsync " + path);
  ::close(fd);
  return seconds_since(start);
}

void write_and_reopen(double scale, bool write, bool reopen) {
  const Shop shop = shop_of(scale);
  // The shop once through the log alone (kept whole), then a copy of it
  // closed with an image.
  const std::string logged = fresh_dir("shop-log");
  uint64_t made = 0;
  {
    auto db = open_db(logged, false);
    const auto start = Clock::now();
    made = build_shop(*db, shop);
    std::printf("built the shop: %llu creations in %.1f s (load %.1f)\n", (unsigned long long)made, seconds_since(start),
                load_average());
    if (!db->close().ok()) die("close");
  }
  const std::string imaged = g_root + "/shop-image";
  std::filesystem::remove_all(imaged);
  std::filesystem::copy(logged, imaged, std::filesystem::copy_options::recursive);
  {
    auto db = open_db(imaged);
    if (!db->close().ok()) die("close");
  }
  const uint64_t image_bytes = dir_bytes(imaged + "/wal", ".img");
  const uint64_t log_bytes = dir_bytes(logged + "/wal", ".log");

  if (write) {
    auto db = open_db(imaged);
    const std::string dir = fresh_dir("image-writes");
    wal::FileSystem& fs = wal::posix_file_system();
    uint64_t length = 0;
    uint64_t sequence = 0;
    const double image_s = median_of(3, [&] {
      const auto start = Clock::now();
      length = ok_or_die(engine::write_graph_image(fs, dir, *db->store(), db->current_epoch(),
                                                   wal::LogPosition{++sequence, 0}));
      return seconds_since(start);
    });
    const std::string bytes = ok_or_die(wal::read_all(fs, dir + "/" + wal::image_file_name(sequence)));
    const double plain_s = median_of(3, [&] { return plain_write(dir + "/plain", bytes); });
    char what[160];
    std::snprintf(what, sizeof what, "write the image of %.2fM creations (%.0f MB)", double(made) / 1e6,
                  double(length) / 1e6);
    report(what, "graph image", image_s, "same bytes, write+fsync", plain_s, "s", "(no goal)");
    (void)db->close();
  }
  if (reopen) {
    const double image_s = median_of(3, [&] { return reopen_with_query(imaged); });
    const double log_s = median_of(1, [&] { return reopen_with_query(logged, false); });
    char what[160];
    std::snprintf(what, sizeof what, "reopen + first query, %.2fM creations", double(made) / 1e6);
    report(what, "from image", image_s, "from the whole log", log_s, "s", "(goal: image <= 1 s)");
    std::printf("  image %.0f MB, log %.0f MB\n", double(image_bytes) / 1e6, double(log_bytes) / 1e6);
  }
}

void churn(double scale) {
  const Shop shop = shop_of(scale);
  const std::string plain = fresh_dir("churn-plain");
  {
    auto db = open_db(plain);
    build_shop(*db, shop);
    if (!db->close().ok()) die("close");
  }
  const std::string churned = g_root + "/churn-cycles";
  std::filesystem::remove_all(churned);
  std::filesystem::copy(plain, churned, std::filesystem::copy_options::recursive);
  {
    auto db = open_db(churned);
    const NodeId a(0), b(1);
    const auto start = Clock::now();
    for (int i = 0; i < 1'000'000; ++i) {
      const EdgeId e = ok_or_die(db->create_edge(a, b, "CYCLE"));
      if (!ok_or_die(db->delete_edge(e))) die("delete");
    }
    std::printf("1M create_edge + delete_edge cycles in %.1f s (load %.1f)\n", seconds_since(start), load_average());
    if (!db->close().ok()) die("close");
  }
  double cycled = 0, fresh = 0;
  std::vector<double> a, b;
  for (int run = 0; run < 5; ++run) {  // alternating, so that both see the same load
    a.push_back(reopen_with_query(churned));
    b.push_back(reopen_with_query(plain));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  cycled = a[a.size() / 2];
  fresh = b[b.size() / 2];
  report("reopen + first query after 1M edge create/delete cycles", "after the cycles", cycled, "the same graph without",
         fresh, "s", "(goal <= 1.2)");
}

const char* kLookup = "MATCH (u:User)-[:BOUGHT]->(p:Product) WHERE u.name = $name RETURN count(p)";

// Opens `dir` and runs three lookups of different users: the seconds the
// open and each lookup took.
std::array<double, 4> open_and_look_up(const std::string& dir, uint64_t users, int run) {
  std::array<double, 4> t{};
  auto start = Clock::now();
  auto db = open_db(dir);
  t[0] = seconds_since(start);
  for (int i = 1; i <= 3; ++i) {
    const uint64_t user = (uint64_t(run) * 7919 + uint64_t(i) * 104729) % users;
    engine::QueryParams params{{"name", Value::string("user" + std::to_string(user))}};
    start = Clock::now();
    auto r = db->execute_with_params(kLookup, params);
    if (!r.ok()) die(r.error().to_string());
    t[i] = seconds_since(start);
  }
  return t;
}

void lookups(double scale) {
  const std::string logged = g_root + "/shop-log", plain = g_root + "/shop-image", indexed = g_root + "/shop-indexed";
  if (!std::filesystem::exists(logged) || !std::filesystem::exists(plain)) die("no kept shop: run reopen,keep first");
  if (!std::filesystem::exists(indexed)) {
    // The whole log replayed, a lookup, and close writes the image, which
    // lists the index the lookup made.
    std::filesystem::copy(logged, indexed, std::filesystem::copy_options::recursive);
    auto db = open_db(indexed);
    auto r = db->execute_with_params(kLookup, {{"name", Value::string("user1")}});
    if (!r.ok()) die(r.error().to_string());
    if (!db->close().ok()) die("close");
  }
  const uint64_t users = shop_of(scale).users;
  std::array<std::vector<double>, 4> a, b;
  for (int run = 0; run < 7; ++run) {  // alternating, so that both see the same load
    const auto x = open_and_look_up(indexed, users, run);
    const auto y = open_and_look_up(plain, users, run);
    for (int i = 0; i < 4; ++i) {
      a[i].push_back(x[i]);
      b[i].push_back(y[i]);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1e3;
  };
  const char* what[] = {"open", "first anchored lookup by name", "second anchored lookup by name",
                        "third anchored lookup by name"};
  for (int i = 0; i < 4; ++i) {
    report(what[i], "image listing (User, name)", median(a[i]), "image listing none", median(b[i]), "ms",
           i == 1 ? "(goal: first = second)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_root = argc > 1 ? argv[1] : "image_bench_data";
  const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  const std::string parts = argc > 3 ? argv[3] : "write,reopen,churn";
  auto wanted = [&](const char* p) { return parts.find(p) != std::string::npos; };
  std::filesystem::create_directories(g_root);
  if (wanted("write") || wanted("reopen")) write_and_reopen(scale, wanted("write"), wanted("reopen"));
  if (wanted("churn")) churn(scale);
  if (wanted("lookup")) lookups(scale);
  if (!wanted("keep")) std::filesystem::remove_all(g_root);
  return 0;
}
