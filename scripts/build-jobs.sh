#!/usr/bin/env bash
# Prints how many jobs a build may run at once on this machine: one per core,
# but no more than one per 2 GiB of memory (a sanitizer build's links take
# about that much each), at least one.
set -euo pipefail
cores=$(nproc 2>/dev/null || echo 2)
mem_kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
by_memory=$((mem_kib / (2 * 1024 * 1024)))
jobs=$cores
((by_memory > 0 && by_memory < jobs)) && jobs=$by_memory
((jobs > 0)) || jobs=1
echo "$jobs"
