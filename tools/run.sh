#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts the player (with the
# arguments given: an address or a playlist file, see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
exec build/app/tolvera "$@"
