#!/usr/bin/env bash
# The inventory spreadsheet over loopback HTTP: importing a sheet of 20,000
# rows (into an empty catalogue, the same sheet again, and with every stock,
# lot and price changed) and exporting 20,000 products with lots, on
# SQLCipher and on plain SQLite.
# Usage: bench/inventory_csv_bench.sh [FOLDER] [ROWS] [EXPORTS]
exec "$(dirname "$0")/store_bench.sh" tikro_inventory_csv_bench "$@"
