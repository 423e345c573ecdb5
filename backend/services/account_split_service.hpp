#pragma once
// The division of a table account's bill among 2 to 20 people, equally or by
// the units each one consumed. Amounts are whole multiples of the store's
// money quantum and never lose or invent a unit: the remainder of a division
// goes one unit at a time to the largest fractions (earlier people first
// among equals).
//
// preview changes nothing; settle checks what each person pays and hands the
// payment of the whole account to the checkout (VenueService::checkout),
// which stores the settled division with the sale. Refusals are
// core::ServiceError whose code is the Spanish text the screens show.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

class VenueService;
struct TableAccount;

// ---- Refusals (409) ------------------------------------------------------------

inline constexpr std::string_view kSplitNeedsPausedOpenAccount =
    "Pausa el tiempo y usa una cuenta abierta para dividir el cobro.";
inline constexpr std::string_view kSplitBulkLines = "Retira los consumos antiguos a granel antes de dividir.";
inline constexpr std::string_view kSplitUnknownCharge =
    "La división contiene un consumo que ya no pertenece a la cuenta.";
inline constexpr std::string_view kSplitEqualWithItems = "El reparto igual no admite asignaciones de productos.";
inline constexpr std::string_view kSplitChargesChanged = "Los consumos cambiaron. Actualiza la cuenta antes de dividir.";
inline constexpr std::string_view kSplitTotalMismatch = "La división no coincide con el total de la cuenta.";
inline constexpr std::string_view kSplitShareChanged = "El reparto cambió. Revisa los importes antes de confirmar.";
inline constexpr std::string_view kSplitTransferWithCash = "Una transferencia no recibe efectivo.";
// Texts with values (409, sent with their status as a hint):
//   "{charge name}: asigna exactamente {quantity} unidades; hay {assigned} asignadas."
//   "{person name}: el efectivo recibido no cubre su parte o tiene decimales no permitidos."

// Validation text of a person's quantities (422).
inline constexpr std::string_view kSplitQuantitiesRefused = "Cantidades no permitidas.";

inline constexpr std::string_view kSplitEqual = "equal";
inline constexpr std::string_view kSplitItems = "items";

// ---- Records -------------------------------------------------------------------

struct SplitPerson {
  std::string name;
  std::string payment_method = "cash";  // "cash" or "transfer"
  nlohmann::json quantities = nlohmann::json::object();  // charge key -> whole units, as sent
  std::optional<core::Decimal> cash_tendered;
  std::optional<core::Decimal> expected_amount;
};

struct SplitInput {
  std::string mode;  // "equal" or "items"
  std::vector<SplitPerson> people;
};

// How the whole account is paid once the division is settled.
struct SplitPaymentValues {
  std::string payment_method;  // "cash", "transfer" or "mixed"
  core::Decimal cash_received;
  core::Decimal transfer_received;
  std::optional<core::Decimal> cash_tendered;
};

// One share per weight, each a multiple of `quantum`, together the amount
// truncated to the quantum. Weights are non-negative; all zero gives zeros.
// Exact: no rounding happens but the final truncation of the amount.
std::vector<core::Decimal> apportion(const core::Decimal& amount, const std::vector<core::Decimal>& weights,
                                     const core::Decimal& quantum);

// The stored divisions (`breakdown`) of the accounts that have one.
std::map<std::int64_t, nlohmann::json> stored_split_payments(db::Session& session,
                                                             const std::vector<std::int64_t>& account_ids);

class AccountSplitService {
 public:
  explicit AccountSplitService(VenueService& venue) : venue_(venue) {}

  // {mode, total, service_total, discount_total, items, people: [{name,
  // payment_method, amount, quantities}]}; money as decimal text.
  nlohmann::json preview(const TableAccount& account, const SplitInput& split);
  // The settled division (the preview with each person's `received` and
  // `change`) and the payment of the whole account.
  std::pair<nlohmann::json, SplitPaymentValues> settle(const TableAccount& account, const SplitInput& split);

 private:
  struct Division;
  Division divide(const TableAccount& account, const SplitInput& split);

  VenueService& venue_;
};

}  // namespace tikro::services
