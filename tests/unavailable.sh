#!/bin/sh
# Stands in for a test whose tool or data was not found when the build was
# configured, so that no test is left out silently: ctest reports it as
# skipped (exit 77), and under CI=true, where everything must be there, as
# failed.
#   unavailable.sh WHAT-IS-MISSING
if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 (CI=true requires it)"
    exit 1
fi
echo "skipped: $1"
exit 77
