/*
 * Brings the default zone, store, two roles, permissions and their links into place, leaving rows
 * that already exist as they are, then commits everything together. The order matters: the zone
 * comes before the store that needs its id, other roles are removed before the seeded ones are
 * inserted, and links run last because they look roles and permissions up by name and code.
 */
#include "backend/startup/seed.hpp"

#include <string>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/models/roles.hpp"

namespace tikro::startup {

using namespace db;

namespace {

using models::kOperatorRole;
using models::kStoreAdminRole;

struct Named {
  std::string_view name;
  const char* description;
};

// The only role names kept; delete_foreign_roles removes every role named otherwise.
constexpr Named kRoles[] = {
    {kStoreAdminRole, "Administrador de tienda con control operativo local."},
    {kOperatorRole, "Operador POS para ventas, caja e inventario permitido."},
};

constexpr Named kPermissions[] = {
    {"auth.login", "Iniciar sesion."},
    {"products.manage", "Gestionar productos."},
    {"inventory.manage", "Gestionar inventario."},
    {"sales.create", "Crear ventas POS."},
    {"cash.manage", "Gestionar caja."},
    {"reports.view", "Ver reportes."},
    {"sync.manage", "Administrar sincronizacion."},
    {"users.manage", "Gestionar usuarios y roles."},
    {"sales.refund", "Hacer devoluciones."},
    {"sales.delete", "Eliminar ventas."},
    {"profits.view", "Ver ganancias."},
    {"prices.edit", "Editar precios."},
    {"discounts.large", "Aplicar descuentos grandes."},
    {"audit.view", "Ver auditoria."},
};

// The operator gets just these three codes, while the store admin is linked to every code in
// kPermissions.
constexpr const char* kOperatorPermissions[] = {"auth.login", "cash.manage", "sales.create"};

// Roles whose name is neither of the two seeded ones.
constexpr const char* kForeignRoles = "SELECT id FROM roles WHERE name NOT IN (?, ?)";

// The link rows in role_permissions and user_roles go before the roles themselves, so none is left
// pointing at a removed role.
void delete_foreign_roles(Session& session) {
  const Params seeded = {kStoreAdminRole, kOperatorRole};
  session.execute(std::string("DELETE FROM role_permissions WHERE role_id IN (") + kForeignRoles + ")", seeded);
  session.execute(std::string("DELETE FROM user_roles WHERE role_id IN (") + kForeignRoles + ")", seeded);
  session.execute("DELETE FROM roles WHERE name NOT IN (?, ?)", seeded);
}

// The join finds nothing when either the role or the code is absent, so nothing is inserted then,
// and NOT EXISTS keeps repeat runs from adding a pair twice.
void link(Session& session, std::string_view role, std::string_view permission) {
  session.execute(R"sql(INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id FROM roles r, permissions p
WHERE r.name = ? AND p.code = ?
  AND NOT EXISTS (SELECT 1 FROM role_permissions rp WHERE rp.role_id = r.id AND rp.permission_id = p.id))sql",
                  {role, permission});
}

}  // namespace

void seed_initial_data(Session& session) {
  const std::string now = core::format_utc_storage(core::utc_now());

  // An existing zone's id is reused, so the store insert below always has a zone id.
  auto zone_id = session.scalar_int("SELECT id FROM zones WHERE code = ?", {kDefaultZoneCode});
  if (!zone_id) {
    zone_id = session.insert_returning_id("INSERT INTO zones (name, code, created_at, updated_at) VALUES (?, ?, ?, ?)",
                                          {"Zona Central", kDefaultZoneCode, now, now});
  }

  // An existing store with this code is left untouched, even if it belongs to another zone.
  if (!session.scalar_int("SELECT id FROM stores WHERE code = ?", {kDefaultStoreCode})) {
    session.execute(R"sql(INSERT INTO stores (zone_id, name, code, address, is_active, created_at, updated_at)
VALUES (?, ?, ?, NULL, TRUE, ?, ?))sql",
                    {*zone_id, "Tienda Principal", kDefaultStoreCode, now, now});
  }

  delete_foreign_roles(session);

  // A role that already exists keeps its old description; only missing names are inserted.
  for (const Named& role : kRoles) {
    session.execute(R"sql(INSERT INTO roles (name, description, created_at, updated_at)
SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM roles WHERE name = ?))sql",
                    {role.name, role.description, now, now, role.name});
  }
  for (const Named& permission : kPermissions) {
    session.execute(R"sql(INSERT INTO permissions (code, description, created_at, updated_at)
SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM permissions WHERE code = ?))sql",
                    {permission.name, permission.description, now, now, permission.name});
  }

  for (const Named& permission : kPermissions) link(session, kStoreAdminRole, permission.name);
  for (const char* code : kOperatorPermissions) link(session, kOperatorRole, code);

  // Nothing above is committed until this call, so a failure earlier leaves the session's changes
  // uncommitted.
  session.commit();
}

}  // namespace tikro::startup
