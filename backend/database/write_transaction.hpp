#pragma once
// Schema work done straight on a connection (outside a session) runs in one
// write transaction: committed when the work returns, rolled back when it
// throws, the error then propagating.
#include "backend/database/connection.hpp"

namespace tikro::db {

template <class Work>
void in_write_transaction(Connection& connection, Work&& work) {
  connection.begin(Intent::kWrite, {});
  try {
    work();
    connection.commit();
  } catch (...) {
    connection.rollback();
    throw;
  }
}

}  // namespace tikro::db
