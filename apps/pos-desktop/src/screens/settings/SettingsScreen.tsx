export function SettingsScreen() {
  return <div>SettingsScreen</div>;
}
