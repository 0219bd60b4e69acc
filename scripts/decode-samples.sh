#!/usr/bin/env bash
# Builds the module and decodes the bundled sample emblems.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
cmake --preset dev >/dev/null
cmake --build --preset dev
./build/dev/tests/dadazava_tests --gtest_brief=1 --gtest_filter='Samples.*'
