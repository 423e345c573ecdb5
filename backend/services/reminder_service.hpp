#pragma once
// A store's reminders: due at a local wall-clock time, optionally repeating
// every month. Completing a repeating reminder moves it to the same day and
// time of the next month (counted from its due date, so one completed late
// may still be due); any other becomes "cumplido". Pending reminders due
// within five days are the staff's reminder missions. Writes commit their
// own unit of work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kReminderNotFound = "Recordatorio no encontrado";
inline constexpr std::string_view kReminderPending = "pendiente";
inline constexpr std::string_view kReminderDone = "cumplido";

struct Reminder {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::string title;
  std::string reminder_type;
  core::UtcTime due_at{};  // local wall-clock time
  std::optional<std::string> notes;
  bool repeat_monthly = false;
  std::string status;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct ReminderCreate {
  std::string title;
  std::string reminder_type;
  std::string due_at;  // checked ISO date-time; a zone is converted to local time
  std::optional<std::string> notes;
  bool repeat_monthly = false;
};

class ReminderService {
 public:
  ReminderService(db::Session& session, std::int64_t store_id) : session_(session), store_id_(store_id) {}

  // Pending reminders by due_at.
  std::vector<Reminder> list_pending();
  // Pending reminders due at most kMissionDaysAhead days from now (local),
  // overdue included, by due_at.
  std::vector<Reminder> missions();
  Reminder create(const ReminderCreate& data);
  // Refuses kReminderNotFound.
  Reminder complete(std::int64_t reminder_id);
  // The row as it was; refuses kReminderNotFound.
  Reminder remove(std::int64_t reminder_id);

 private:
  std::vector<Reminder> pending_until(std::optional<core::UtcTime> horizon);
  Reminder require(std::int64_t reminder_id);

  db::Session& session_;
  std::int64_t store_id_;
};

}  // namespace tikro::services
