#include "velmora/engine/session.h"

#include <utility>

#include "velmora/core/graph/lpg_store.h"
#include "velmora/engine/transaction_manager.h"

namespace velmora::engine {

Session::Session(std::shared_ptr<core::LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
                 std::optional<common::TxId> current_tx)
    : current_tx_(current_tx), store_(std::move(store)), tx_manager_(std::move(tx_manager)) {}

common::Result<QueryResult> Session::execute(std::string_view /*query*/, std::vector<execution::Change>* /*changes*/) const {
  return common::Error::internal("Queries are not available yet");
}

common::Result<QueryResult> Session::execute_with_params(std::string_view /*query*/, QueryParams /*params*/,
                                                         std::vector<execution::Change>* /*changes*/) const {
  return common::Error::internal("Queries are not available yet");
}

}  // namespace velmora::engine
