#!/bin/sh
# Runs the example host program against the library just built.
set -eu
build=${1:-build}
"$build/tests/capi/capi_test"
