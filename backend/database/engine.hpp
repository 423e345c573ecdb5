#pragma once
// The engine of a process: the prepared database address and a pool of open
// connections. Opening a connection is costly in SQLCipher mode (the engine
// derives the page key from the passphrase) and on a server (a network round
// trip, TLS), so connections are kept and reused by any thread, one at a time.
//
// The address picks the backend: "sqlite:///{path}" opens the SQLite
// (SQLCipher) file; a PostgreSQL connection string ("postgresql://...",
// "postgres://..." or "key=value ...") opens the central server through
// libpq, with sslmode=require unless the string says otherwise.
//
// There is one engine per process, built on first use: the address is
// prepared once (see encrypted_sqlite.hpp) and every new connection gets the
// setup of the storage mode. reset_engine() tears the layer down so that the
// next use prepares again (the launcher does this after setting unreadable
// files aside); dispose_engine() closes the pool at exit.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/database/connection.hpp"

namespace tikro::db {

struct EngineConfig {
  std::string database_url;  // "sqlite:///{path}" or a PostgreSQL connection string (central mode)
  std::string key_material;  // the runtime secret that keys the file
  std::vector<std::string> legacy_key_materials;  // older keys the file may still carry
  std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout;
  std::size_t max_idle_connections = 8;
};

class Engine;

// A connection borrowed from the pool; going out of scope gives it back
// (rolled back if a transaction is still open) or closes it.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Engine> engine, std::unique_ptr<Connection> connection);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();

  Connection& operator*() const noexcept { return *connection_; }
  Connection* operator->() const noexcept { return connection_.get(); }
  // Closes the connection instead of pooling it (after a fault that may have
  // left it in an unknown state).
  void discard() noexcept;

 private:
  void give_back() noexcept;
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Connection> connection_;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;

  Engine(std::string database_url, ConnectionFactory factory, std::size_t max_idle_connections = 8,
         Dialect dialect = Dialect::kSqlite);

  // The address the connections open (the prepared one). A server address
  // may carry a password: it is never logged.
  const std::string& database_url() const noexcept { return database_url_; }
  Dialect dialect() const noexcept { return dialect_; }

  PooledConnection acquire();
  // Closes the idle connections; connections given back later are closed too.
  void dispose() noexcept;
  // Frees the caches of the idle connections (Connection::release_memory).
  void release_idle_memory() noexcept;
  std::size_t idle_connections() const;

 private:
  friend class PooledConnection;
  void give_back(std::unique_ptr<Connection> connection) noexcept;

  std::string database_url_;
  Dialect dialect_;
  ConnectionFactory factory_;
  std::size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  bool disposed_ = false;
};

// Whether the address names a PostgreSQL server rather than a SQLite file.
bool is_postgres_address(std::string_view database_url);

// Prepares the address of `config` and builds an engine on it. The process
// engine below is built with this; tests build their own.
std::shared_ptr<Engine> make_engine(const EngineConfig& config);

// The configuration the process engine is built from when it is next built.
// Without one, it comes from the settings of the process.
void configure_engine(std::optional<EngineConfig> config);

// The process engine, built on first use.
Engine& engine();
std::shared_ptr<Engine> shared_engine();

// Derives and checks the page key of the process engine's SQLCipher file
// now, so that the engine finds it ready when it is built (the launcher runs
// this on a thread of its own while it waits after stopping earlier
// instances). Nothing for a server address, with encryption off, or for a
// file that does not exist yet; never throws.
void derive_page_key_ahead() noexcept;

// Disposes the engine and forgets the preparation: the next use prepares the
// database file again.
void reset_engine();

// At exit: closes the pooled connections, then finishes the storage mode.
void dispose_engine();

// Frees the caches of the process engine's idle connections, when it has
// been built (it is not built for this).
void release_idle_engine_memory() noexcept;

}  // namespace tikro::db
