/*
 * Builds the connection pool and the single engine of the process. make_engine tells a PostgreSQL
 * address from a SQLite one, prepares a SQLite address first, and gives the Engine a factory that
 * opens one new connection per call. acquire hands out an idle connection or calls the factory
 * outside the lock, and PooledConnection returns it through give_back when destroyed or
 * reassigned. The process engine sits in a function-local static behind its own mutex, is built
 * lazily, and after reset_engine or dispose_engine any connection given back is closed rather than
 * pooled.
 */
#include "backend/database/engine.hpp"

#include "backend/core/settings.hpp"
#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/postgres_connection.hpp"
#include "backend/database/sqlite_connection.hpp"

namespace tikro::db {

PooledConnection::PooledConnection(std::shared_ptr<Engine> engine, std::unique_ptr<Connection> connection)
    : engine_(std::move(engine)), connection_(std::move(connection)) {}

// The connection held now goes back to its own engine before the other one is taken over, so
// reassigning never drops a live connection.
PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    engine_ = std::move(other.engine_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

// With the pointer empty, the later give_back from the destructor has nothing to return to the
// pool.
void PooledConnection::discard() noexcept { connection_.reset(); }

void PooledConnection::give_back() noexcept {
  if (connection_ && engine_) engine_->give_back(std::move(connection_));
  // Covers a connection without an engine, which is destroyed here; after a hand-over the pointer
  // is already empty.
  connection_.reset();
}

Engine::Engine(std::string database_url, ConnectionFactory factory, std::size_t max_idle_connections,
               Dialect dialect)
    : database_url_(std::move(database_url)),
      dialect_(dialect),
      factory_(std::move(factory)),
      max_idle_(max_idle_connections) {}

PooledConnection Engine::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (disposed_) throw DatabaseError(DatabaseErrorKind::kMisuse, "the database engine was disposed");
    // Last in, first out: the most recently returned connection is reused first.
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(shared_from_this(), std::move(connection));
    }
  }
  // Opening may take a while (key derivation); other threads go on meanwhile.
  return PooledConnection(shared_from_this(), factory_());
}

void Engine::give_back(std::unique_ptr<Connection> connection) noexcept {
  try {
    // Returning early destroys the connection, since the parameter owns it.
    if (!connection->usable()) return;
    // Rolling back means the next borrower never inherits an open transaction.
    connection->rollback();  // also ends what the engine ended by itself
  } catch (...) {
    return;  // a connection that cannot roll back is closed, not reused
  }
  std::lock_guard lock(mutex_);
  // Past the limit the connection is closed: with max_idle 8 and 8 already idle, a ninth one
  // returned is destroyed here.
  if (disposed_ || idle_.size() >= max_idle_) return;
  idle_.push_back(std::move(connection));
}

void Engine::dispose() noexcept {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    disposed_ = true;
    // The swapped-out connections are destroyed when the function ends, after the lock is
    // released.
    closing.swap(idle_);
  }
}

void Engine::release_idle_memory() noexcept {
  // Under the lock: no thread can take one of them meanwhile.
  std::lock_guard lock(mutex_);
  for (const auto& connection : idle_) connection->release_memory();
}

std::size_t Engine::idle_connections() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

bool is_postgres_address(std::string_view database_url) {
  if (database_url.starts_with("postgresql://") || database_url.starts_with("postgres://")) return true;
  // A key=value connection string names at least one keyword.
  return !database_url.starts_with(kSqliteAddressPrefix) && database_url.find('=') != std::string_view::npos &&
         database_url.find("://") == std::string_view::npos;
}

std::shared_ptr<Engine> make_engine(const EngineConfig& config) {
  if (is_postgres_address(config.database_url)) {
    // Encryption at rest is the server's business: nothing to prepare.
    std::string dsn = config.database_url;
    // The factory captures copies, so it does not depend on config outliving this call.
    auto busy_timeout = config.busy_timeout;
    return std::make_shared<Engine>(
        dsn, [dsn, busy_timeout] { return std::make_unique<PostgresConnection>(dsn, busy_timeout); },
        config.max_idle_connections, Dialect::kPostgres);
  }
  std::string address =
      prepare_sqlite_database_url(config.database_url, config.key_material, config.legacy_key_materials);
  // Preparation may return an address of another scheme; only a SQLite one can be opened here.
  if (!address.starts_with(kSqliteAddressPrefix)) {
    // The address may carry a password: it never goes into the message.
    throw DatabaseError(DatabaseErrorKind::kOther, "no database backend for this address scheme in this build");
  }
  std::string path = address.substr(kSqliteAddressPrefix.size());
  // The hook is taken once, so every connection of this engine gets the setup of the mode chosen
  // at preparation.
  auto hook = sqlite_connect_hook();
  auto busy_timeout = config.busy_timeout;
  return std::make_shared<Engine>(
      address, [path, hook, busy_timeout] { return std::make_unique<SqliteConnection>(path, hook, busy_timeout); },
      config.max_idle_connections);
}

namespace {

struct ProcessEngine {
  std::mutex mutex;
  std::optional<EngineConfig> config;
  std::shared_ptr<Engine> engine;
};

ProcessEngine& process_engine() {
  static ProcessEngine p;
  return p;
}

// The file is keyed with sqlite_encryption_key; an older installation may
// have keyed it with one of the other two secrets.
EngineConfig config_from_settings() {
  const auto& s = core::settings();
  EngineConfig c;
  c.database_url = s.database_url();
  c.key_material = s.sqlite_encryption_key;
  c.legacy_key_materials = {s.secret_encryption_key, s.jwt_secret};
  return c;
}

}  // namespace

void configure_engine(std::optional<EngineConfig> config) {
  auto& p = process_engine();
  std::lock_guard lock(p.mutex);
  p.config = std::move(config);
}

std::shared_ptr<Engine> shared_engine() {
  auto& p = process_engine();
  std::lock_guard lock(p.mutex);
  // Built under the mutex so concurrent first callers get one engine and wait for the preparation;
  // if make_engine throws, nothing is stored and the next call tries again.
  if (!p.engine) p.engine = make_engine(p.config ? *p.config : config_from_settings());
  return p.engine;
}

// The reference stays valid only while something holds the engine; after reset_engine or
// dispose_engine the process itself no longer does.
Engine& engine() { return *shared_engine(); }

void derive_page_key_ahead() noexcept {
  try {
    EngineConfig config;
    {
      auto& p = process_engine();
      std::lock_guard lock(p.mutex);
      // The configuration is copied under the lock and the slow derivation runs without it, so
      // shared_engine callers are not blocked.
      config = p.config ? *p.config : config_from_settings();
    }
    if (!sqlite_encryption_enabled() || !config.database_url.starts_with(kSqliteAddressPrefix)) return;
    warm_page_key(config.database_url.substr(kSqliteAddressPrefix.size()), config.key_material);
  } catch (...) {
    // The preparation meets the same problem and reports it.
  }
}

void reset_engine() {
  auto& p = process_engine();
  std::lock_guard lock(p.mutex);
  if (p.engine) p.engine->dispose();
  p.engine.reset();
  // Connections still borrowed keep the old engine alive and are closed when given back, as it is
  // disposed.
  reset_encrypted_sqlite_state();
}

void release_idle_engine_memory() noexcept {
  std::shared_ptr<Engine> built;
  {
    auto& p = process_engine();
    std::lock_guard lock(p.mutex);
    // Only an engine already built is touched; the process mutex is not held while caches are
    // freed.
    built = p.engine;
  }
  if (built) built->release_idle_memory();
}

void dispose_engine() {
  auto& p = process_engine();
  {
    std::lock_guard lock(p.mutex);
    if (p.engine) p.engine->dispose();
    p.engine.reset();
  }
  // Runs after the pool is closed and outside the lock.
  finalize_encrypted_sqlite();
}

}  // namespace tikro::db
