#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/query_result.h"
#include "velmora/engine/session.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::pipeline_test {

// A store and a transaction manager with a session over them, outside any
// transaction.
struct Pipeline {
  std::shared_ptr<core::LpgStore> store = core::LpgStore::with_config({});
  std::shared_ptr<engine::TransactionManager> manager = std::make_shared<engine::TransactionManager>();
  engine::Session session{store, manager};
};

// People and cities:
//   Alice (Person, age 30, email), Bob (Person, 40), Carol (Person, 25),
//   Dave (Person:Admin, 35), Paris (City), Rome (City);
//   KNOWS Alice->Bob (since 2010), Bob->Carol, Alice->Carol, Carol->Dave;
//   LIVES_IN Alice->Paris, Bob->Rome, Carol->Paris; LIKES Dave->Alice.
void load_people(core::LpgStore& store);

// Each row as its values' debug texts joined by ", ".
std::vector<std::string> row_texts(const engine::QueryResult& result);
// The column types' debug texts joined by ",".
std::string type_text(const engine::QueryResult& result);

}  // namespace velmora::pipeline_test
