// /api/personnel: operators, their sessions and the month's shifts.
import { api } from './client';

export interface StaffUser {
  id: number; full_name: string; username: string; email: string | null; phone: string | null;
  role: string; is_active: boolean; last_access: string | null; cash_register: string | null; has_pin: boolean; functions: string[];
}
export interface PersonnelPayload {
  summary: { active_users: number; connected_now: number; open_shifts: number; blocked_users: number };
  users: StaffUser[];
  roles: { name: string; label: string; description: string }[];
  shifts: { user: string; cash_register: string; started_at: string; sales_total: string; difference: string; status: string }[];
}
export interface Schedule {
  id: number; employee_id: number; employee_name: string; shift_date: string; start_time: string; end_time: string;
  break_minutes: number; role_name: string; cash_register: string | null; status: string; notes: string | null;
}
export interface ScheduleMonth { month: string; schedules: Schedule[]; summary: { scheduled_hours: number; shifts_count: number; days_without_operator: number; active_employees: number; warnings: string[] } }

export const personnel = () => api<PersonnelPayload>('GET', '/api/personnel');
export const createStaff = (body: { full_name: string; username: string; email: string | null; phone: string | null; password: string; role: string; pin: string | null }) =>
  api<StaffUser>('POST', '/api/personnel/users', { body });
export const updateStaff = (id: number, body: Partial<{ full_name: string; email: string | null; phone: string | null; password: string; role: string; is_active: boolean; pin: string }>) =>
  api<StaffUser>('PATCH', `/api/personnel/users/${id}`, { body });
export const blockStaff = (id: number, block: boolean) => api<StaffUser>('POST', `/api/personnel/users/${id}/${block ? 'block' : 'unblock'}`);
export const expelStaff = (id: number) => api<{ message: string }>('POST', `/api/personnel/sessions/${id}/expel`);
export const schedules = (month: string) => api<ScheduleMonth>('GET', '/api/personnel/schedules', { query: { month } });
export const createSchedule = (body: { employee_id: number; shift_date: string; start_time: string; end_time: string; break_minutes: number; notes: string | null }) =>
  api<Schedule>('POST', '/api/personnel/schedules', { body });
export const deleteSchedule = (id: number) => api<void>('DELETE', `/api/personnel/schedules/${id}`);
