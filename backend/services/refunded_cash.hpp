#pragma once
// The cash that refunds give back, counted against the register of the
// refunded sale whenever they happen: the register's expected cash (closing,
// status) and each cashier's count read it through here, so they agree.
//
// A refund gives back the sale's cash part in proportion to its amount:
// amount x the sale's cash received / the sale's total, half to even to
// cents; nothing when the sale's total or its cash part is not above 0. The
// refunds of one sale are taken in the order they were made and each takes
// the cash share of everything refunded so far less what the earlier ones
// took, so the refunds that complete a sale give back exactly its cash part.
#include <cstdint>
#include <optional>

#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

// The cash share of a refund of `amount` after `refunded_before` of the same
// sale was refunded (see above).
core::Decimal refund_cash_share(const core::Decimal& sale_total, const core::Decimal& sale_cash,
                                const core::Decimal& refunded_before, const core::Decimal& amount);

// The cash given back by every refund of the sales that name the register;
// only of the sales of `seller_id` when one is given. Reads only.
core::Decimal refunded_cash(db::Session& session, std::int64_t cash_register_id,
                            std::optional<std::int64_t> seller_id = std::nullopt);

}  // namespace tikro::services
