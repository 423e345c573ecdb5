/*
 * Reads and writes one store's reminders; every query filters by the store id the service was
 * built with, so a reminder of another store reads as missing and is never changed or removed.
 * pending_until builds the single listing query, and list_pending and missions differ only in its
 * due-time bound. create, complete and remove each run inside own_unit_of_work, read the row back
 * or first through require, and commit only after that read succeeds.
 */
#include "backend/services/reminder_service.hpp"

#include <chrono>

#include "backend/core/error.hpp"
#include "backend/services/business_calendar.hpp"
#include "backend/services/expense_service.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Shared by both SELECTs so reminder_from_row always finds every column it reads by name.
constexpr const char* kReminderColumns =
    "id, store_id, title, reminder_type, due_at, notes, repeat_monthly, status, created_at, updated_at";

// Columns are read by name, so their order in kReminderColumns does not matter; notes is the only
// column read as optional.
Reminder reminder_from_row(const db::Row& row) {
  return {row.get_int("id"),           row.get_int("store_id"),        row.get_text("title"),
          row.get_text("reminder_type"), row.get_datetime("due_at"),   row.optional_text("notes"),
          row.get_bool("repeat_monthly"), row.get_text("status"),      row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

}  // namespace

// Without a horizon every pending reminder is listed; with one, due_at is bounded inclusively from
// above only, so overdue reminders stay in. The id tie-break keeps the order stable for reminders
// due at the same time.
std::vector<Reminder> ReminderService::pending_until(std::optional<core::UtcTime> horizon) {
  db::Params params{store_id_, kReminderPending};
  std::string sql = std::string("SELECT ") + kReminderColumns + " FROM reminders WHERE store_id = ? AND status = ?";
  if (horizon) {
    sql += " AND due_at <= ?";
    params.push_back(*horizon);
  }
  std::vector<Reminder> out;
  for (const auto& row : session_.query(sql + " ORDER BY due_at, id", params)) out.push_back(reminder_from_row(row));
  return out;
}

std::vector<Reminder> ReminderService::list_pending() { return pending_until(std::nullopt); }

std::vector<Reminder> ReminderService::missions() {
  // The horizon is taken on the local wall clock because due_at holds local wall-clock times; at
  // 10:00 on the 1st with kMissionDaysAhead 5 it is 10:00 on the 6th.
  return pending_until(local_wall_clock_now() + std::chrono::days(kMissionDaysAhead));
}

// The store filter makes another store's id refuse kReminderNotFound exactly like an unknown one.
Reminder ReminderService::require(std::int64_t reminder_id) {
  auto row = session_.query_one(
      std::string("SELECT ") + kReminderColumns + " FROM reminders WHERE id = ? AND store_id = ?",
      {reminder_id, store_id_});
  if (!row) refuse(kReminderNotFound);
  return reminder_from_row(*row);
}

Reminder ReminderService::create(const ReminderCreate& data) {
  return own_unit_of_work(session_, [&] {
    const auto due_at = wall_clock_of_iso(data.due_at);
    // The request's due_at is expected to have been checked already, so failing to read it here
    // throws instead of refusing.
    if (!due_at) throw std::invalid_argument("a checked date-time did not read");
    const core::UtcTime now = core::utc_now();
    const std::int64_t id = session_.insert_returning_id(
        "INSERT INTO reminders (store_id, title, reminder_type, due_at, notes, repeat_monthly, status, created_at,"
        " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {store_id_, data.title, data.reminder_type, *due_at, data.notes, data.repeat_monthly, kReminderPending, now,
         now});
    // Reading back returns the row as stored, with the pending status and both timestamps set to
    // now.
    Reminder reminder = require(id);
    session_.commit();
    return reminder;
  });
}

Reminder ReminderService::complete(std::int64_t reminder_id) {
  return own_unit_of_work(session_, [&] {
    const Reminder current = require(reminder_id);
    const core::UtcTime now = core::utc_now();
    // Only from the due time read: two completions that read the same due
    // time move it once.
    if (current.repeat_monthly) {
      session_.execute(
          "UPDATE reminders SET due_at = ?, updated_at = ? WHERE id = ? AND store_id = ? AND due_at = ?",
          {next_monthly_time(current.due_at), now, reminder_id, store_id_, current.due_at});
    } else {
      // A one-off reminder keeps its row but leaves the pending lists once its status changes.
      session_.execute("UPDATE reminders SET status = ?, updated_at = ? WHERE id = ? AND store_id = ?",
                       {kReminderDone, now, reminder_id, store_id_});
    }
    // Read after the update, so the caller sees the moved due time or the new status; if another
    // completion already moved the due time, the UPDATE above matched nothing and this shows it
    // moved once.
    Reminder reminder = require(reminder_id);
    session_.commit();
    return reminder;
  });
}

Reminder ReminderService::remove(std::int64_t reminder_id) {
  return own_unit_of_work(session_, [&] {
    // Reading first refuses an unknown id before anything is deleted and keeps the row to return.
    Reminder reminder = require(reminder_id);
    session_.execute("DELETE FROM reminders WHERE id = ? AND store_id = ?", {reminder_id, store_id_});
    session_.commit();
    return reminder;
  });
}

}  // namespace tikro::services
