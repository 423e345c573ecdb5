#!/usr/bin/env bash
# GET /api/venue over loopback HTTP: the table list of a billiards store with
# 60 open accounts, each with 20 lines and 2 segments (by default), on
# SQLCipher and on plain SQLite.
# Usage: bench/venue_list_bench.sh [FOLDER] [TABLES] [LINES] [SEGMENTS] [REQUESTS]
exec "$(dirname "$0")/store_bench.sh" tikro_venue_list_bench "$@"
