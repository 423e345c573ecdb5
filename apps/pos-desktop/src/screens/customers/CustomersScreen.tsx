export function CustomersScreen() {
  return <div>CustomersScreen</div>;
}
