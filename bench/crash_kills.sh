#!/usr/bin/env bash
# The long crash-safety run: the kill loop of tests/e2e/run-crash-safety with KILLS kills (default 1,000),
# each kill's outcome printed as it happens. Prints the kills, how many saves reached the disk, the torn
# files (0 expected) and the temporary copies left after the next start (0 expected).
root=$(cd "$(dirname "$0")/.." && pwd)
KILLS=${KILLS:-1000} CRASH_PROGRESS=1 exec "$root/tests/e2e/run-crash-safety"
