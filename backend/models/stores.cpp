// Zones, stores, users, roles, permissions and the two link tables.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns zones, then stores, which may name a zone, then users, which may name a store, then
// roles and permissions, and finally the two link tables, which come after the tables they join.
// Zone names and codes are unique, and so are store codes, usernames and emails.
std::vector<Table> store_tables() {
  using namespace tikro::db::schema;
  // A user's current_cash_register is text up to eighty characters, not a reference to
  // cash_registers. user_roles and role_permissions have no id column of their own. Their primary
  // key is the pair, so a user holds a given role only once and a role holds a given permission
  // only once, and both pass false as the last field.
  return {
      Table{"zones",
            {
                id_column(),
                varchar("name", 120).not_null().unique_key(),
                varchar("code", 40).not_null().unique_key(),
            },
            {}, {}, true},
      Table{"stores",
            {
                id_column(),
                integer("zone_id").references("zones"),
                varchar("name", 160).not_null(),
                varchar("code", 50).not_null().unique_key(),
                varchar("address", 240),
                boolean("is_active").not_null().default_value("1"),
            },
            {}, {}, true},
      Table{"users",
            {
                id_column(),
                integer("store_id").references("stores"),
                varchar("full_name", 160).not_null(),
                varchar("username", 80).not_null().unique_key(),
                varchar("email", 180).unique_key(),
                varchar("phone", 40),
                varchar("password_hash", 255).not_null(),
                varchar("password_tail", 3),
                datetime("password_changed_at"),
                varchar("security_code", 512),
                varchar("pin_hash", 255),
                varchar("integrity_signature", 128),
                datetime("last_access_at"),
                varchar("current_cash_register", 80),
                boolean("is_active").not_null().default_value("1"),
                boolean("two_factor_enabled").not_null().default_value("0"),
            },
            {}, {}, true},
      Table{"roles",
            {
                id_column(),
                varchar("name", 80).not_null().unique_key(),
                varchar("description", 240),
            },
            {}, {}, true},
      Table{"permissions",
            {
                id_column(),
                varchar("code", 120).not_null().unique_key(),
                varchar("description", 240),
            },
            {}, {}, true},
      Table{"user_roles",
            {
                integer("user_id").not_null().references("users"),
                integer("role_id").not_null().references("roles"),
            },
            {primary_key_constraint({"user_id", "role_id"})}, {}, false},
      Table{"role_permissions",
            {
                integer("role_id").not_null().references("roles"),
                integer("permission_id").not_null().references("permissions"),
            },
            {primary_key_constraint({"role_id", "permission_id"})}, {}, false},
  };
}

}  // namespace tikro::models
