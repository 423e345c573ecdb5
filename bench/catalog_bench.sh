#!/usr/bin/env bash
# The catalogue's hot paths: GET /api/products over loopback HTTP with
# 20,000 products (prices, category, stock), and repair_existing_stock over
# 50,000 stock rows with 100,000 lots (clean, and with rows to mend), on
# SQLCipher and on plain SQLite.
# Usage: bench/catalog_bench.sh [FOLDER] [PRODUCTS] [STOCK_ROWS] [MENDED] [REQUESTS]
exec "$(dirname "$0")/store_bench.sh" tikro_catalog_bench "$@"
