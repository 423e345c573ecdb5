export function StaffScreen() {
  return <div>StaffScreen</div>;
}
