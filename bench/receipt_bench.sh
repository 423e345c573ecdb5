#!/usr/bin/env bash
# Receipts per second over loopback HTTP for a sale of 30 lines (the PDF and
# the printable page), on SQLCipher and on plain SQLite.
# Usage: bench/receipt_bench.sh [FOLDER] [REQUESTS]
exec "$(dirname "$0")/store_bench.sh" tikro_receipt_bench "$@"
