#!/bin/sh
# Runs one shard of a GoogleTest program, so that a long suite runs as several
# tests side by side:  run-shard.sh <index> <count> <program> [arguments]
# When GTEST_OUTPUT names a folder, each shard writes its own report there:
# GoogleTest picks a free file name only as a program starts, so shards that
# start together would write the same file.
set -eu
index="$1"; count="$2"; program="$3"; shift 3
export GTEST_SHARD_INDEX="${index}" GTEST_TOTAL_SHARDS="${count}"
case "${GTEST_OUTPUT:-}" in
  xml:*/) export GTEST_OUTPUT="${GTEST_OUTPUT}$(basename "${program}")-shard${index}.xml" ;;
esac
exec "${program}" "$@"
