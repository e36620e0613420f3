/*
 * Defines the Python class velmora.VelmoraDB over an engine database handle held in PyDatabase.
 * Construction and the static open turn the path and option arguments into an engine
 * configuration, open it with the interpreter lock released, then raise each note from the open as
 * a RuntimeWarning. Most methods match their arguments, take a hold on the handle and call the
 * engine, turning an engine failure into a Python exception; execute also runs its statement under
 * interrupt handling and repeats it when an interrupt raised nothing. Closing, by close(),
 * __exit__ or the destruction of the object, first stops the asynchronous queries that can no
 * longer be awaited.
 */
#include "velmora/python/database_class.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/engine/config.h"
#include "velmora/engine/database.h"
#include "velmora/engine/transaction.h"
#include "velmora/python/adapter_factories.h"
#include "velmora/python/arguments.h"
#include "velmora/python/async_query.h"
#include "velmora/python/close_reports.h"
#include "velmora/python/db_stats_class.h"
#include "velmora/python/dict_conversion.h"
#include "velmora/python/error.h"
#include "velmora/python/gil_gate.h"
#include "velmora/python/interrupts.h"
#include "velmora/python/object_box.h"
#include "velmora/python/open_options.h"
#include "velmora/python/query_builder_class.h"
#include "velmora/python/query_result_class.h"
#include "velmora/python/result_entities.h"
#include "velmora/python/text_object.h"
#include "velmora/python/transaction_class.h"
#include "velmora/python/type_builder.h"

namespace velmora::python {

namespace {

// A path argument as the os module takes one: a str (encoded with the
// file-system encoding, so that any name the operating system accepts
// works), bytes (taken as they are), or an os.PathLike giving either. Any
// other type raises TypeError naming the argument and the accepted types; a
// NUL character raises ValueError "embedded null byte".
std::optional<std::string> path_argument(PyObject* obj) {
  // On success PyUnicode_FSConverter stores a new bytes object in `converted`; on failure it has
  // set the exception, which prefix_argument_error then marks with the `path` argument.
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(obj, &converted)) {
    prefix_argument_error("path");
    return std::nullopt;
  }
  // Stealing makes `encoded` own the bytes object, so it is released on return; copying by size
  // keeps every byte of the encoded name.
  PyRef encoded = PyRef::steal(converted);
  return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.get())));
}

// A new VelmoraDB over a database opened from the defaults and `options`: in
// `path` with its log, or in memory without one. Opening (with the replay of
// the log) runs without the interpreter lock.
PyObject* open_database(std::optional<std::string> path, const OpenOptions& options) {
  engine::Config config = engine::Config::defaults();
  options.apply(config);
  // Set after the options are applied, so whether a log is kept follows only from whether a path
  // was given: no option can give an in-memory database a log.
  config.wal_enabled = path.has_value();
  config.path = std::move(path);
  // The open and the replay of the log run with the lock released; without_gil takes it back
  // before `opened` is examined, also when the open throws.
  auto opened = without_gil([&] { return engine::VelmoraDB::with_config(std::move(config)); });
  if (!opened.ok()) return raise_engine_error(std::move(opened).error(), ErrorSource::Files);
  // Taken before the handle is moved out of `opened` into the Python object, after which `opened`
  // can no longer be read.
  std::vector<wal::OpenNote> notes = (*opened)->take_open_notes();
  PyRef db = PyRef::steal(new_instance(database_type(), PyDatabase{DatabaseHandle(std::move(opened).value())}));
  // A failure to make the object returns nullptr with its exception set.
  if (!db) return nullptr;
  // What the open changed in the files (a cut tail, checkpoint.meta written
  // anew) or left out: a RuntimeWarning each, naming the file. A filter
  // that turns one into an error closes the database again.
  for (const wal::OpenNote& note : notes) {
    // Stack level 1 points the warning at the Python code that called the constructor or open. The
    // first note turned into an error ends the loop, so later notes are not warned.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, note.message.c_str(), 1) < 0) return nullptr;
  }
  // Hands the caller the reference that `db` held.
  return db.release();
}

// Py_tp_new for VelmoraDB(...): `path` may be left out or None, and threads and memory_limit are
// keyword-only.
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr std::array<Param, 3> kParams = {Param{"path", false}, Param{"threads", false, true},
                                                     Param{"memory_limit", false, true}};
    PyObject* out[3];
    if (!match_tuple_arguments(Signature{"VelmoraDB", kParams}, args, kwargs, out)) return nullptr;
    std::optional<std::string> path;
    // A missing path and an explicit None both leave `path` empty, which open_database turns into
    // an in-memory database without a log.
    if (out[0] && out[0] != Py_None) {
      path = path_argument(out[0]);
      if (!path) return nullptr;
    }
    std::optional<OpenOptions> options = OpenOptions::parse(out[1], out[2]);
    if (!options) return nullptr;
    return open_database(std::move(path), *options);
  });
}

// Unlike the constructor, `path` is required and None is refused: path_argument raises TypeError
// for it, as it does for any type other than str, bytes or os.PathLike.
PyObject* open(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"path"}, Param{"threads", false, true},
                                                   Param{"memory_limit", false, true}};
  PyObject* out[3];
  if (!match_arguments(Signature{"VelmoraDB.open", kParams}, args, nargs, kwnames, out)) return nullptr;
  std::optional<std::string> path = path_argument(out[0]);
  if (!path) return nullptr;
  std::optional<OpenOptions> options = OpenOptions::parse(out[1], out[2]);
  if (!options) return nullptr;
  return open_database(std::move(path), *options);
}

// The `query` and `params` arguments of execute and execute_async.
struct QueryArguments {
  std::string_view query;  // borrowed from the argument, which the caller holds
  // Stays empty unless a params dict was given.
  std::optional<engine::QueryParams> params;
};

// Shared by execute and execute_async, so both accept the same positional and keyword names;
// params is optional.
constexpr std::array<Param, 2> kQueryParams = {Param{"query"}, Param{"params", false}};

// `function` names the method in argument errors. A conversion failure of the params dict returns
// nullopt with the exception set.
std::optional<QueryArguments> query_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames) {
  PyObject* out[2];
  if (!match_arguments(Signature{function, kQueryParams}, args, nargs, kwnames, out)) return std::nullopt;
  auto query = str_argument(out[0], "query");
  if (!query) return std::nullopt;
  auto dict = optional_dict_argument(out[1], "params");
  if (!dict) return std::nullopt;
  // The query view points into the str argument and lasts only as long as the call's arguments;
  // execute_async copies it into a std::string before the work outlives the call.
  QueryArguments parsed{*query, std::nullopt};
  if (*dict) {
    parsed.params = query_params(*dict);
    if (!parsed.params) return std::nullopt;
  }
  return parsed;
}

PyObject* execute(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The hold lasts the whole call, across every repeat of the statement.
  auto hold = self.db.hold();
  // Each pass parses the arguments afresh, because the previous pass moved the params into the
  // engine call.
  for (;;) {
    auto parsed = query_arguments("VelmoraDB.execute", args, nargs, kwnames);
    if (!parsed) return nullptr;
    Interrupts interrupts;
    // A failed begin leaves its exception set, and nothing runs.
    if (!interrupts.begin()) return nullptr;
    // The lambda scopes the gate, the stop watch and the snapshot sink, so all of them end before
    // the outcome is examined or raised.
    PyResult<PyQueryResult> outcome = [&]() -> PyResult<PyQueryResult> {
      // A statement whose kept plan ran short keeps the interpreter lock:
      // letting it go and taking it back costs more while other threads wait.
      GilGate gate(interrupts);
      // For the statement's run the engine watches the flag that the interrupts raise, so a signal
      // stops it.
      execution::WatchStop watch(interrupts.flag());
      // The entities come from the state the rows come from; a result naming
      // many is looked up after the gate let the interpreter lock go.
      SnapshotSink entities(self.db.serial());
      const engine::EntityLookup lookup(entities);
      // With params the converted map is moved into the engine; without, the plain execute runs
      // the text alone.
      auto result = parsed->params
                        ? hold->execute_with_params(parsed->query, std::move(*parsed->params), &gate, lookup)
                        : hold->execute(parsed->query, &gate, lookup);
      // An engine failure becomes a PyVelmoraError here, raised only after the scope of the lambda
      // ends.
      if (!result.ok()) return PyVelmoraError::from_engine(std::move(result).error());
      return query_result_data(std::move(result).value(), std::move(entities));
    }();
    // Only the Interrupted kind ends quietly or repeats; every other failure is raised below.
    if (!outcome.ok() && outcome.error().kind() == PyVelmoraError::Kind::Interrupted) {
      // When the signal handler raised, its exception is already set, and returning nullptr makes
      // it the call's result.
      if (interrupts.raised()) return nullptr;
      continue;  // the handler raised nothing: the statement (undone) runs again
    }
    // raise() sets the mapped exception and returns nullptr.
    if (!outcome.ok()) return outcome.error().raise();
    // Builds the Python QueryResult from the rows and the entities gathered by the snapshot sink.
    return make_query_result(std::move(outcome).value());
  }
}

PyObject* query(PyDatabase&, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"query"}};
  PyObject* out[1];
  if (!match_arguments(Signature{"VelmoraDB.query", kParams}, args, nargs, kwnames, out)) return nullptr;
  auto text = str_argument(out[0], "query");
  if (!text) return nullptr;
  // The text is copied into the builder, since the view of the str argument ends with the call.
  return make_query_builder(std::string(*text));
}

PyObject* execute_async(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto parsed = query_arguments("VelmoraDB.execute_async", args, nargs, kwnames);
  if (!parsed) return nullptr;
  // Argument errors raise here, at once; the query text is copied and the params moved into the
  // asynchronous work, which gets the handle itself rather than a hold.
  return python::execute_async(self.db, std::string(parsed->query), std::move(parsed->params));
}

PyObject* begin_transaction(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"VelmoraDB.begin_transaction", {}}, args, nargs, kwnames, {})) return nullptr;
  auto hold = self.db.hold();
  // A failed process check raises before any transaction is made.
  if (common::Status st = hold->check_process(); !st.ok())
    return raise_engine_error(std::move(st).error(), ErrorSource::Call);
  // A closed directory takes no writes: a transaction could only fail at each.
  if (hold->is_persistent() && !hold->is_open())
    return raise_engine_error(engine::database_closed_error(), ErrorSource::Call);
  // The handle itself goes with the engine transaction, so the Transaction object keeps its own
  // handle to the database.
  return make_transaction(self.db, hold->begin_transaction());
}

PyObject* stats(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"VelmoraDB.stats", {}}, args, nargs, kwnames, {})) return nullptr;
  auto hold = self.db.hold();
  // The four counts are copied into the Python stats object.
  engine::DbStats counts = hold->stats();
  return make_db_stats(PyDbStats{counts.node_count, counts.edge_count, counts.label_count, counts.property_count});
}

// Closes the engine database; nullptr with the mapped error set on failure.
PyObject* close_database(PyDatabase& self) {
  // Before the hold is taken, queries whose event loop is closed are stopped, as their outcome
  // could reach nobody.
  stop_unawaitable_queries(self.db);
  auto hold = self.db.hold();
  // The close may touch the files, so it runs with the interpreter lock released.
  common::Status closed = without_gil([&] { return hold->close(); });
  // A failed close raises with the Files source, as a failed open does.
  if (!closed.ok()) return raise_engine_error(std::move(closed).error(), ErrorSource::Files);
  Py_RETURN_NONE;
}

PyObject* close(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"VelmoraDB.close", {}}, args, nargs, kwnames, {})) return nullptr;
  return close_database(self);
}

// Property getter: an Algorithms object over the shared handle is made on each access.
PyObject* algorithms(PyDatabase& self) { return make_algorithms(self.db); }

PyObject* as_networkx(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 1> kParams = {Param{"directed", false}};
  PyObject* out[1];
  if (!match_arguments(Signature{"VelmoraDB.as_networkx", kParams}, args, nargs, kwnames, out)) return nullptr;
  // True when `directed` is not given; a given value must pass bool_argument, which raises
  // otherwise.
  bool directed = true;
  if (out[0]) {
    auto given = bool_argument(out[0], "directed");
    if (!given) return nullptr;
    directed = *given;
  }
  // The adapter gets the handle, so it keeps its own handle to the database.
  return make_networkx_adapter(self.db, directed);
}

PyObject* as_quarix(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!match_arguments(Signature{"VelmoraDB.as_quarix", {}}, args, nargs, kwnames, {})) return nullptr;
  return make_quarix_adapter(self.db);
}

PyObject* node_count(PyDatabase& self) {
  auto hold = self.db.hold();
  // The engine count is converted to a Python int; PyLong_FromSize_t returns nullptr with an
  // exception set when it fails.
  return PyLong_FromSize_t(hold->node_count());
}

PyObject* edge_count(PyDatabase& self) {
  auto hold = self.db.hold();
  return PyLong_FromSize_t(hold->edge_count());
}

// Closes on leaving a with block whether or not the block raised. Returning False never suppresses
// the block's exception; a failed close makes __exit__ raise its own error instead.
PyObject* exit_block(PyDatabase& self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr std::array<Param, 3> kParams = {Param{"_exc_type"}, Param{"_exc_val"}, Param{"_exc_tb"}};
  PyObject* out[3];
  if (!match_arguments(Signature{"VelmoraDB.__exit__", kParams}, args, nargs, kwnames, out)) return nullptr;
  // Stealing the returned None reference releases it; only a null result, a failed close, matters
  // here.
  PyRef closed = PyRef::steal(close_database(self));
  if (!closed) return nullptr;
  Py_RETURN_FALSE;
}

// The repr is the same fixed text for every database.
PyObject* repr(PyDatabase&) { return text_object("VelmoraDB()"); }

// __enter__ returns the object itself, which the body cannot see: this entry
// point takes the object.
PyObject* enter_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    // A shared borrow is held for the call; it is refused, with RuntimeError set, while the object
    // is borrowed exclusively.
    SharedBorrow borrow(Box<PyDatabase>::of(self)->borrow);
    if (!borrow) return nullptr;
    if (!match_arguments(Signature{"VelmoraDB.__enter__", {}}, args, nargs, kwnames, {})) return nullptr;
    // The result is a new reference to the object itself, which the with statement binds to its
    // target.
    return Py_NewRef(self);
  });
}

// Method table of the class: open is a static method (METH_STATIC) and takes no instance,
// __enter__ is bound directly to take the object, and every other method goes through
// shared_method with PyDatabase.
PyMethodDef kMethods[] = {
    {"open", as_method(static_method<open>), kMethodFlags | METH_STATIC,
     "open(path, *, threads=None, memory_limit=None)\n--\n\nOpen an existing database."},
    {"execute", as_method(shared_method<PyDatabase, execute>), kMethodFlags,
     "execute($self, query, params=None)\n--\n\nExecute a GQL query."},
    {"query", as_method(shared_method<PyDatabase, query>), kMethodFlags,
     "query($self, query)\n--\n\nExecute a query and return a query builder."},
    {"execute_async", as_method(shared_method<PyDatabase, execute_async>), kMethodFlags,
     "execute_async($self, query, params=None)\n--\n\nExecute a GQL query asynchronously.\n\n"
     "Returns an awaitable for use with asyncio:\n\n"
     "    async def main():\n"
     "        db = VelmoraDB()\n"
     "        result = await db.execute_async(\"MATCH (n:Person) RETURN n.name\")\n"
     "        for row in result:\n"
     "            print(row)\n\n"
     "    asyncio.run(main())"},
    {"create_node", as_method(shared_method<PyDatabase, create_node>), kMethodFlags,
     "create_node($self, labels, properties=None)\n--\n\nCreate a node."},
    {"create_edge", as_method(shared_method<PyDatabase, create_edge>), kMethodFlags,
     "create_edge($self, source_id, target_id, edge_type, properties=None)\n--\n\nCreate an edge between two nodes."},
    {"get_node", as_method(shared_method<PyDatabase, get_node>), kMethodFlags,
     "get_node($self, id)\n--\n\nGet a node by ID."},
    {"get_edge", as_method(shared_method<PyDatabase, get_edge>), kMethodFlags,
     "get_edge($self, id)\n--\n\nGet an edge by ID."},
    {"delete_node", as_method(shared_method<PyDatabase, delete_node>), kMethodFlags,
     "delete_node($self, id)\n--\n\nDelete a node by ID.\n\nEvery edge at the node is deleted with it."},
    {"delete_edge", as_method(shared_method<PyDatabase, delete_edge>), kMethodFlags,
     "delete_edge($self, id)\n--\n\nDelete an edge by ID."},
    {"set_node_property", as_method(shared_method<PyDatabase, set_node_property>), kMethodFlags,
     "set_node_property($self, node_id, key, value)\n--\n\nSet a property on a node.\n\n"
     "Raises NotFoundError when no such node exists.\n\n"
     "Example:\n"
     "    db.set_node_property(node_id, \"name\", \"Alice\")\n"
     "    db.set_node_property(node_id, \"age\", 30)"},
    {"set_edge_property", as_method(shared_method<PyDatabase, set_edge_property>), kMethodFlags,
     "set_edge_property($self, edge_id, key, value)\n--\n\nSet a property on an edge.\n\n"
     "Raises NotFoundError when no such edge exists.\n\n"
     "Example:\n"
     "    db.set_edge_property(edge_id, \"weight\", 1.5)\n"
     "    db.set_edge_property(edge_id, \"since\", \"2024-01-01\")"},
    {"remove_node_property", as_method(shared_method<PyDatabase, remove_node_property>), kMethodFlags,
     "remove_node_property($self, node_id, key)\n--\n\nRemove a property from a node.\n\n"
     "Returns True if the property existed and was removed, False otherwise.\n\n"
     "Example:\n"
     "    if db.remove_node_property(node_id, \"deprecated_field\"):\n"
     "        print(\"Property removed\")"},
    {"remove_edge_property", as_method(shared_method<PyDatabase, remove_edge_property>), kMethodFlags,
     "remove_edge_property($self, edge_id, key)\n--\n\nRemove a property from an edge.\n\n"
     "Returns True if the property existed and was removed, False otherwise.\n\n"
     "Example:\n"
     "    if db.remove_edge_property(edge_id, \"temporary\"):\n"
     "        print(\"Property removed\")"},
    {"begin_transaction", as_method(shared_method<PyDatabase, begin_transaction>), kMethodFlags,
     "begin_transaction($self)\n--\n\nBegin a transaction.\n\n"
     "The returned Transaction can be used as a context manager and gives\n"
     "snapshot isolation:\n\n"
     "    with db.begin_transaction() as tx:\n"
     "        tx.execute(\"INSERT (:Person {name: 'Alice'})\")\n"
     "        tx.execute(\"INSERT (:Person {name: 'Bob'})\")\n"
     "        tx.commit()\n\n"
     "Its queries read the graph as committed when it began, with its own\n"
     "changes; no other reader sees those changes before commit, and then\n"
     "all at once. While it is active, the nodes and\n"
     "edges it created, deleted or changed are its own: any other writer\n"
     "that would change one of them, or create an edge at a node it created\n"
     "or deleted, fails with WriteConflictError \"Write conflict: ...\" and changes\n"
     "nothing; so does a query of the transaction that would change what\n"
     "another writer changed after it began. Commit and rollback release them."},
    {"stats", as_method(shared_method<PyDatabase, stats>), kMethodFlags,
     "stats($self)\n--\n\nGet database statistics."},
    {"close", as_method(shared_method<PyDatabase, close>), kMethodFlags, "close($self)\n--\n\nClose the database."},
    {"as_networkx", as_method(shared_method<PyDatabase, as_networkx>), kMethodFlags,
     "as_networkx($self, directed=True)\n--\n\nGet a NetworkX-compatible view of the graph.\n\n"
     "Args:\n"
     "    directed: whether to treat the graph as directed (default True)\n\n"
     "Returns:\n"
     "    NetworkXAdapter: usable with NetworkX algorithms, or converted to a\n"
     "    NetworkX graph with to_networkx().\n\n"
     "Example:\n"
     "    nx_graph = db.as_networkx().to_networkx()\n"
     "    pr = networkx.pagerank(nx_graph)"},
    {"as_quarix", as_method(shared_method<PyDatabase, as_quarix>), kMethodFlags,
     "as_quarix($self)\n--\n\nGet a quarix-compatible adapter for OR-style algorithms.\n\n"
     "Returns a QuarixAdapter with operations-research style algorithms.\n\n"
     "Example:\n"
     "    qx = db.as_quarix()\n"
     "    path = qx.shortest_path(1, 5)\n"
     "    flow = qx.max_flow(source=1, sink=10)"},
    {"__enter__", as_method(enter_entry), kMethodFlags, "__enter__($self)\n--\n\n"},
    {"__exit__", as_method(shared_method<PyDatabase, exit_block>), kMethodFlags,
     "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Read-only properties: none of them has a setter.
PyGetSetDef kGetters[] = {
    {"algorithms", shared_getter<PyDatabase, algorithms>, nullptr,
     "Get the algorithms interface.\n\n"
     "Returns an Algorithms object giving access to all graph algorithms.\n\n"
     "Example:\n"
     "    pr = db.algorithms.pagerank()\n"
     "    path = db.algorithms.dijkstra(1, 5)",
     nullptr},
    {"node_count", shared_getter<PyDatabase, node_count>, nullptr, "Get number of nodes.", nullptr},
    {"edge_count", shared_getter<PyDatabase, edge_count>, nullptr, "Get number of edges.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Type slots: construction through construct, repr through a shared slot, plus the method and
// property tables above.
const PyType_Slot kSlots[] = {
    slot(Py_tp_new, construct),
    slot(Py_tp_repr, shared_slot<PyDatabase, repr>),
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
};

// The docstring's first line, ending in "--", serves as the constructor's text signature.
const ClassSpec kClass{"velmora.VelmoraDB",
                       "VelmoraDB(path=None, *, threads=None, memory_limit=None)\n--\n\n"
                       "Python wrapper for VelmoraDB.",
                       true, kSlots};

}  // namespace

// Runs for every VelmoraDB object that goes, stopping the queries that can no longer be awaited
// before anything else.
PyDatabase::~PyDatabase() {
  stop_unawaitable_queries(db);
  // When this is not the last clone, the database stays open for its other handles, and nothing is
  // closed or reported here.
  if (!db.last_clone()) return;
  // Moving the handle into a local inside the lambda drops it there, so the close runs with the
  // interpreter lock released.
  without_gil([&] { DatabaseHandle dropped = std::move(db); });
  // A failure of that close reaches sys.unraisablehook at once, with the interpreter lock held
  // again.
  report_close_failures();
}

PyTypeObject* database_type() { return boxed_class<PyDatabase>(kClass); }

}  // namespace velmora::python
